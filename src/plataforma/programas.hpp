#pragma once
// The OS programs the agent starts, always by full path: Windows looks in the executable's own
// folder and the working folder before System32 for a bare name, and a standard user can put
// files in both.

#include <filesystem>
#include <string>

namespace sms::os {

enum class Programa {
    PowerShell, // System32\WindowsPowerShell\v1.0\powershell.exe
    Explorer,   // explorer.exe in the Windows folder
};

// Windows: the full path, from GetSystemDirectoryW / GetWindowsDirectoryW (never from a
// variable a user can set). POSIX: the bare name; these programs exist only on Windows and
// starting one there fails.
std::string system_program(Programa p);

// Windows: the System32 folder (GetSystemDirectoryW). POSIX: /usr/bin.
std::filesystem::path system_dir();

// Windows: DLLs are looked for in System32 only, for every later LoadLibrary and delay-loaded
// import of the process (SetDefaultDllDirectories). Called first thing in the entry point.
// POSIX: nothing to do.
void restrict_dll_search();

} // namespace sms::os
