#include "parse/json_estrito.hpp"

#include "parse/texto.hpp"

#include <set>
#include <string>
#include <vector>

namespace sms::parse {

namespace {
struct RepeatedKey {
    std::string key;
};
} // namespace

std::string shorten(std::string_view valid, std::size_t max_code_points, bool keep_end) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < valid.size(); i += decode_at(valid, i).len) {
        ++count;
    }
    if (count <= max_code_points) {
        return std::string(valid);
    }
    std::size_t cut = 0;
    for (std::size_t n = keep_end ? count - max_code_points : max_code_points; n > 0; --n) {
        cut += decode_at(valid, cut).len;
    }
    return keep_end ? "\u2026" + std::string(valid.substr(cut))
                    : std::string(valid.substr(0, cut)) + "\u2026";
}

std::string json_error_text(const std::exception& e) {
    std::string text = e.what();
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string::npos) {
            text.erase(0, end + 2);
        }
    }
    // The reader quotes the token it stopped in, raw: from a damaged file that may be invalid
    // UTF-8 or the rest of a 100 MB string. Keep the message valid and the token's end only
    // (the line and column already say where).
    static constexpr std::string_view kLastRead = "; last read: '";
    if (auto at = text.find(kLastRead); at != std::string::npos) {
        const auto from = at + kLastRead.size();
        auto to = text.rfind("'; expected ");
        if (to == std::string::npos || to < from) {
            to = text.ends_with('\'') ? text.size() - 1 : text.size();
        }
        auto token = std::string_view(text).substr(from, to - from);
        // Cut the raw bytes first (at most 4 a code point), on a lead byte: the token may be
        // the whole file.
        const bool cut = token.size() > 4 * kMaxQuoted;
        if (cut) {
            token.remove_prefix(token.size() - 4 * kMaxQuoted);
            while (!token.empty() && (static_cast<unsigned char>(token.front()) & 0xC0) == 0x80) {
                token.remove_prefix(1);
            }
        }
        auto kept = shorten(to_valid_utf8(token), kMaxQuoted, true);
        if (cut && !kept.starts_with("\u2026")) {
            kept.insert(0, "\u2026");
        }
        text = text.substr(0, from) + kept + text.substr(to);
    }
    return shorten(to_valid_utf8(text), 400, false);
}

Result<nlohmann::json> parse_json_strict(std::string_view text) {
    std::vector<std::set<std::string>> seen;
    auto check = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            seen.emplace_back();
        } else if (event == E::object_end) {
            if (!seen.empty()) {
                seen.pop_back();
            }
        } else if (event == E::key && !seen.empty()) {
            auto key = parsed.get<std::string>();
            if (!seen.back().insert(key).second) {
                throw RepeatedKey{key};
            }
        }
        return true;
    };
    try {
        // nlohmann itself refuses anything but white space after the value.
        return nlohmann::json::parse(text.begin(), text.end(), check);
    } catch (const RepeatedKey& r) {
        return fail("chave repetida: \"" + shorten(r.key, kMaxQuoted, false) + "\"");
    } catch (const nlohmann::json::exception& e) {
        return fail(json_error_text(e));
    }
}

} // namespace sms::parse
