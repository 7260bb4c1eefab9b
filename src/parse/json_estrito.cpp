#include "parse/json_estrito.hpp"

#include <set>
#include <string>
#include <vector>

namespace sms::parse {

namespace {
struct RepeatedKey {
    std::string key;
};
} // namespace

std::string json_error_text(const std::exception& e) {
    std::string text = e.what();
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string::npos) {
            text.erase(0, end + 2);
        }
    }
    return text;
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
        return fail("chave repetida: \"" + r.key + "\"");
    } catch (const nlohmann::json::exception& e) {
        return fail(json_error_text(e));
    }
}

} // namespace sms::parse
