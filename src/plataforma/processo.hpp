#pragma once
// Running a helper program to completion and taking what it prints.

#include "plataforma/erro.hpp"

#include <span>
#include <string>
#include <string_view>

namespace sms::os {

struct ProcessResult {
    std::string output; // standard output, bytes as printed
    int exit_code = 0;  // POSIX: 128 + the signal when killed by one
};

// Starts `program` (looked up on the PATH; on Windows ".exe" is implied) with `args`, no
// window, standard input from the null device, standard error discarded; reads standard
// output to its end and waits for the process. The error (the OS's text) is only for a
// program that could not be started; the exit code is the caller's to judge.
Result<ProcessResult> run_process(std::string_view program, std::span<const std::string> args);

// One argument quoted so that the Windows C runtime's splitting gives it back unchanged:
// as is when it has no blank, tab, line break or double quote (and is not empty); otherwise
// in double quotes, with backslashes doubled before a quote or the closing quote and each
// quote escaped.
std::string quote_windows_argument(std::string_view arg);

// A whole Windows command line: the program (quoted only when it has blanks; it cannot hold
// quotes) followed by each argument quoted as above, separated by one blank.
std::string windows_command_line(std::string_view program, std::span<const std::string> args);

} // namespace sms::os
