// Windows command lines: quoting any arguments and splitting the line gives them back, and
// a split line written out again splits the same way.

#include "parse/linha_comando.hpp"
#include "fuzz/verifica.hpp"
#include "plataforma/processo.hpp"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sms;
    const auto input = fuzz::as_text(data, size);

    // As a line: split, write back, split again.
    const auto split = parse::split_windows_command_line(input);
    SMS_FUZZ_CHECK(!split.empty());
    if (split[0].find('"') == std::string::npos) {
        const std::vector<std::string> args(split.begin() + 1, split.end());
        const auto line = os::windows_command_line(split[0], args);
        SMS_FUZZ_CHECK(parse::split_windows_command_line(line) == split);
    }

    // As arguments: NUL-separated, the first one the program (which cannot hold quotes).
    std::vector<std::string> items;
    std::size_t from = 0;
    for (;;) {
        auto nul = input.find('\0', from);
        items.emplace_back(input.substr(from, nul == std::string_view::npos ? nul : nul - from));
        if (nul == std::string_view::npos) {
            break;
        }
        from = nul + 1;
    }
    std::erase(items[0], '"');
    for (std::size_t i = 1; i < items.size(); ++i) {
        const auto quoted = os::quote_windows_argument(items[i]);
        SMS_FUZZ_CHECK(parse::split_windows_command_line("p " + quoted) ==
                       (std::vector<std::string>{"p", items[i]}));
    }
    const std::vector<std::string> args(items.begin() + 1, items.end());
    SMS_FUZZ_CHECK(parse::split_windows_command_line(os::windows_command_line(items[0], args)) ==
                   items);
    return 0;
}
