#pragma once
// Damaged versions of a data-folder file: what a crash mid-write, a full disk, an editor
// saving in another encoding or a bad copy leaves in place of a good file. Each is made
// when asked (the 100 MB ones too): nothing large is kept or committed.
// Header only: used by the config and cli suites.

#include "parse/texto.hpp"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace sms::test {

struct ArquivoRuim {
    const char* name;
    std::function<std::string()> bytes;
};

// How GoogleTest shows the case (not as a dump of its bytes).
inline void PrintTo(const ArquivoRuim& a, std::ostream* os) {
    *os << a.name;
}

inline constexpr std::size_t kArquivoEnorme = 100u * 1024 * 1024;

// valid: a good file (JSON with at least one string value); repeated: the same with a key
// given twice.
inline std::vector<ArquivoRuim> arquivos_ruins(std::string valid, std::string repeated) {
    // Just inside the first string value: where damage to text turns up.
    const auto value_at = [valid] {
        auto colon = valid.find(':');
        auto quote = valid.find('"', colon == std::string::npos ? 0 : colon);
        return quote == std::string::npos ? valid.size() / 2 : quote + 1;
    };
    return {
        {"empty", [] { return std::string(); }},
        {"truncated", [valid] { return valid.substr(0, valid.size() / 2); }},
        {"zero_block", [] { return std::string(4096, '\0'); }}, // blocks never written
        {"latin1_text",
         [valid, value_at] {
             auto s = valid;
             return s.insert(value_at(), "Configura\xe7\xe3o");
         }},
        {"utf16_with_bom",
         [valid] {
             std::string s = "\xff\xfe";
             for (char c : valid) {
                 s += c;
                 s += '\0';
             }
             return s;
         }},
        {"repeated_key", [repeated] { return repeated; }},
        {"huge_unterminated_string",
         [valid, value_at] {
             auto s = valid.substr(0, value_at());
             s.append(kArquivoEnorme, 'A');
             return s;
         }},
        {"huge_zeros", [] { return std::string(kArquivoEnorme, '\0'); }},
    };
}

// What a user can be shown: something, valid UTF-8, a few lines at most.
inline bool mensagem_clara(const std::string& message) {
    return !message.empty() && message.size() <= 1000 && parse::is_valid_utf8(message);
}

} // namespace sms::test
