#include "main/cli/programa.hpp"

#include "main/cli/comandos.hpp"
#include "parse/linha_comando.hpp"
#include "plataforma/sistema.hpp"

namespace sms::cli {

namespace {
std::vector<std::string> arguments(int argc, char** argv) {
    if (auto raw = os::raw_command_line()) {
        auto all = parse::split_windows_command_line(*raw);
        all.erase(all.begin()); // program name
        return all;
    }
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
} // namespace

int run_program(int argc, char** argv) {
    auto args = arguments(argc, argv);
    if (!args.empty()) {
        os::attach_parent_console();
    }
    Terminal t{[](std::string_view s) { os::write_stdout(s); },
               [](std::string_view s) { os::write_stderr(s); }};
    return dispatch(args, t);
}

} // namespace sms::cli
