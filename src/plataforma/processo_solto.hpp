#pragma once
// Starting a program and leaving it running: the file manager and the browser.

#include "plataforma/erro.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sms::os {

struct CommandLine {
    std::string program;
    std::vector<std::string> args;
    bool no_window = false; // CREATE_NO_WINDOW (Windows)
};

// Starts `command` without waiting for it; its handles are closed at once, its standard
// streams lead to the null device. Windows: the program must be a full path, nothing is
// searched. The error (the OS's text) is only for a start that failed.
Result<> start_detached(const CommandLine& command);

// Windows: explorer (full path) with "/select," and the file, so its folder opens with it
// selected. Elsewhere: xdg-open on the file's folder.
CommandLine show_in_file_manager(const std::filesystem::path& file);

// Opens a web address in the default browser. Windows: as the logged-on user, through the
// desktop shell's IShellDispatch2::ShellExecute (so an elevated window opens an unelevated
// browser); without that shell, ShellExecuteExW ("open") from this process. No command
// interpreter in between. Elsewhere: xdg-open.
Result<> open_address(std::string_view address);

} // namespace sms::os
