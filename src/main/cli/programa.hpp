#pragma once

namespace sms::cli {
// The whole process: split the command line, dispatch, report, exit status.
int run_program(int argc, char** argv);
} // namespace sms::cli
