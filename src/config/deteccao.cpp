#include "config/deteccao.hpp"

#include "parse/texto.hpp"
#include "plataforma/portas_usb.hpp"
#include "plataforma/registro.hpp"

#include <algorithm>
#include <array>

namespace sms::config {

namespace {

using Line = std::array<std::string, 4>;

} // namespace

std::string fnv1a64_hex(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<size_t>(i)] = digits[h & 15];
        h >>= 4;
    }
    return out;
}

std::vector<ChipeiraDetectada> parse_port_lines(std::string_view output) {
    const std::string text = parse::to_valid_utf8(output);
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + pos, end - pos);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = parse::trim(line);
        Line fields;
        size_t count = 0;
        size_t from = 0;
        for (;;) {
            size_t bar = line.find('|', from);
            std::string_view field = line.substr(
                from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
            if (count < 4) {
                fields[count] = std::string(field);
            }
            ++count;
            if (bar == std::string_view::npos) {
                break;
            }
            from = bar + 1;
        }
        if (count == 4 && fields[3].starts_with("COM")) {
            lines.push_back(std::move(fields));
        }
        if (end == text.size()) {
            break;
        }
        pos = end + 1;
    }
    // std::string compares as unsigned bytes, a prefix first; stable for equal lines.
    std::stable_sort(lines.begin(), lines.end());

    std::vector<ChipeiraDetectada> out;
    const std::string* hub = nullptr;
    for (const auto& l : lines) {
        if (hub == nullptr || *hub != l[0]) {
            out.push_back(ChipeiraDetectada{fnv1a64_hex(l[0]), {}});
            hub = &l[0];
        }
        out.back().portas.push_back(l[3]);
    }
    return out;
}

std::vector<ChipeiraDetectada> detect_chipeiras(std::stop_token stop) {
    auto output = os::list_chipeira_ports(std::move(stop));
    if (!output) {
        log::config().warn("detecção de portas falhou: {}", output.error().message);
        return {};
    }
    return parse_port_lines(*output);
}

} // namespace sms::config

namespace sms::config {

std::optional<NomeEstavel> stable_port_name(const std::filesystem::path& sysfs_root,
                                            std::string_view tty_name) {
    auto porta = os::usb_serial_port_sysfs(sysfs_root, tty_name);
    if (!porta || porta->chip.empty()) {
        return std::nullopt;
    }
    // The chip's USB path ends in its hub port: "1-2.4" is port 4 of the hub at "1-2", and
    // "1-4" port 4 of the root hub.
    const std::string_view chip = porta->chip;
    const auto cut = chip.find_last_of(".-");
    if (cut == std::string_view::npos || cut + 1 == chip.size()) {
        return std::nullopt;
    }
    unsigned slot = 0;
    for (char c : chip.substr(cut + 1)) {
        if (c < '0' || c > '9' || slot > 1000) {
            return std::nullopt;
        }
        slot = slot * 10 + static_cast<unsigned>(c - '0');
    }
    return NomeEstavel{fnv1a64_hex(porta->hub), slot};
}

} // namespace sms::config
