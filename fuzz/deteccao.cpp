// The port lister's output parser: one group per hub, keyed by a 16-digit hash, holding every
// well-formed line's COM name and nothing else.

#include "config/deteccao.hpp"
#include "fuzz/verifica.hpp"
#include "parse/texto.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

namespace {

std::size_t reference_port_count(const std::string& text) {
    std::size_t n = 0;
    std::size_t pos = 0;
    for (;;) {
        auto end = text.find('\n', pos);
        std::string_view line(text);
        line = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = sms::parse::trim(line);
        if (std::count(line.begin(), line.end(), '|') == 3 &&
            line.substr(line.rfind('|') + 1).starts_with("COM")) {
            ++n;
        }
        if (end == std::string::npos) {
            return n;
        }
        pos = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sms;
    const auto output = fuzz::as_text(data, size);
    const auto groups = config::parse_port_lines(output);
    const auto text = parse::to_valid_utf8(output);

    std::set<std::string> keys;
    std::size_t ports = 0;
    for (const auto& g : groups) {
        SMS_FUZZ_CHECK(g.chave.size() == 16);
        SMS_FUZZ_CHECK(g.chave.find_first_not_of("0123456789abcdef") == std::string::npos);
        SMS_FUZZ_CHECK(keys.insert(g.chave).second);
        SMS_FUZZ_CHECK(!g.portas.empty());
        for (const auto& p : g.portas) {
            SMS_FUZZ_CHECK(p.starts_with("COM"));
            SMS_FUZZ_CHECK(p.find_first_of("|\n") == std::string::npos);
            SMS_FUZZ_CHECK(parse::is_valid_utf8(p));
            SMS_FUZZ_CHECK(text.find(p) != std::string::npos);
        }
        ports += g.portas.size();
    }
    SMS_FUZZ_CHECK(ports == reference_port_count(text));
    return 0;
}
