#pragma once
// Running a helper program to completion and taking what it prints.

#include "plataforma/erro.hpp"

#include <chrono>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace sms::os {

struct ProcessResult {
    std::string output; // standard output, bytes as printed
    int exit_code = 0;  // POSIX: 128 + the signal when killed by one
};

// How long a run may take: past `limit` (zero: no limit) or once `stop` is requested, the
// program and everything it started are ended and the run fails.
struct RunLimits {
    std::chrono::milliseconds limit{0};
    std::stop_token stop;
};

// Starts `program` with `args`, no window, standard input from the null device, standard
// error discarded; reads standard output to its end and waits for the process. Windows: the
// program must be a full path (see programas.hpp), nothing is searched. POSIX: looked up on
// the PATH. The error is the OS's text for a program that could not be started, or says the
// run was ended by its limits; the exit code is the caller's to judge.
Result<ProcessResult> run_process(std::string_view program, std::span<const std::string> args);
Result<ProcessResult> run_process_limited(std::string_view program,
                                          std::span<const std::string> args,
                                          const RunLimits& limits);

// The errors of a run ended by its limits.
std::string run_timed_out_text(std::chrono::milliseconds limit);
inline constexpr const char* kRunStoppedText = "interrompido: o agente está parando";

// One argument quoted so that the Windows C runtime's splitting gives it back unchanged:
// as is when it has no blank, tab, line break or double quote (and is not empty); otherwise
// in double quotes, with backslashes doubled before a quote or the closing quote and each
// quote escaped.
std::string quote_windows_argument(std::string_view arg);

// A whole Windows command line: the program (quoted only when it has blanks; it cannot hold
// quotes) followed by each argument quoted as above, separated by one blank.
std::string windows_command_line(std::string_view program, std::span<const std::string> args);

} // namespace sms::os
