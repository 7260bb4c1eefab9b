#pragma once
// Small OS facilities: error texts, environment, standard output and the command line.

#include "plataforma/erro.hpp"
#include "plataforma/saida_console.hpp" // write_stdout, write_stderr

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sms::os {

// The OS's own description of the calling thread's last error (errno / GetLastError).
std::string last_error_text();
// The OS's own description of an error code of the platform (errno value / Win32 code).
std::string error_text(unsigned long code);
// The last error as an Error value whose message is the OS's text, with its code.
Error last_error();
// The same for a code of the platform.
Error os_error(unsigned long code);

// Environment variable as UTF-8; nullopt when it is not set.
std::optional<std::string> get_env(const char* name);
// Sets (or with nullopt removes) a variable of this process; for tests and child processes.
void set_env(const char* name, const std::optional<std::string>& value);

// Windows: the process's whole command line (GetCommandLineW) as UTF-8, to be split by the
// Windows rules. POSIX: nullopt, argv is already split by the caller's shell.
std::optional<std::string> raw_command_line();

// Windows: attach to the parent's console unless the standard handles already lead somewhere
// (a pipe or a file). Elsewhere: nothing to do.
void attach_parent_console();

} // namespace sms::os
