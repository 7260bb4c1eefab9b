#include "parse/codigo_vinculo.hpp"

namespace sms::parse {

std::string normalize_linking_code(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 'a' && c <= 'z') {
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace sms::parse
