#include "parse/codigo.hpp"

#include "parse/texto.hpp"

#include <pcre2.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace sms::parse {

namespace {

// Match data per call: thread_local objects with destructors are not safe in the static
// MinGW runtime (they crash at thread exit).
class Correspondencia {
public:
    Correspondencia() : data_(pcre2_match_data_create(4, nullptr)) {}
    ~Correspondencia() { pcre2_match_data_free(data_); }
    Correspondencia(const Correspondencia&) = delete;
    Correspondencia& operator=(const Correspondencia&) = delete;
    pcre2_match_data* get() const { return data_; }

private:
    pcre2_match_data* data_;
};

// Compiled once, shared by every thread (compiled patterns are read-only while matching).
class Padrao {
public:
    explicit Padrao(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        if (code_ == nullptr) {
            std::abort(); // a fixed pattern of ours: a build fault, not an input fault
        }
        // Where the library has no JIT this fails and matching stays interpreted.
        (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    }
    ~Padrao() { pcre2_code_free(code_); }
    Padrao(const Padrao&) = delete;
    Padrao& operator=(const Padrao&) = delete;

    // Next match at or after offset in valid UTF-8 text: {start, end}, or false.
    bool find(const Correspondencia& m, std::string_view text, std::size_t offset,
              std::size_t& start, std::size_t& end, std::uint32_t options = 0) const {
        if (m.get() == nullptr) {
            return false;
        }
        const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   offset, options | PCRE2_NO_UTF_CHECK, m.get(), nullptr);
        if (rc < 0) {
            return false; // no match, or a match limit reached: treated alike
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.get());
        start = ov[0];
        end = ov[1];
        return true;
    }

    // Every match, left to right, without overlaps.
    template <class F> void for_each(const Correspondencia& m, std::string_view text, F&& f) const {
        std::size_t offset = 0, start = 0, end = 0;
        while (offset <= text.size() && find(m, text, offset, start, end)) {
            f(start, end);
            if (end == start) { // never with our patterns; step over one character
                if (end == text.size()) {
                    break;
                }
                end += decode_at(text, end).len;
            }
            offset = end;
        }
    }

    bool matches_at(const Correspondencia& m, std::string_view text, std::size_t offset) const {
        std::size_t s = 0, e = 0;
        return find(m, text, offset, s, e, PCRE2_ANCHORED);
    }

private:
    pcre2_code* code_ = nullptr;
};

struct Padroes {
    Padrao letter{R"(\b[A-Z]-\d{4,8}\b)"};
    Padrao web{R"((?i)(https?://|www\.)\S+|\b\S+\.[a-z]{2,}/\S*)"};
    Padrao keyword{
        R"((?i)c[oó]d(igo|e)|senha|token|\bpin\b|verifica|verification|\botp\b|passcode|chave de acesso)"};
    Padrao number{R"(\d{3}[-\s]\d{3}|\d{4,8})"};
    // Alphabetic or numeric (letters, letter numbers, other alphabetic marks, any number).
    Padrao alnum{R"([\p{Alphabetic}\p{N}])"};
};

const Padroes& padroes() {
    static const Padroes p;
    return p;
}

bool is_letter_or_digit(const Correspondencia& m, std::string_view text, std::size_t at,
                        char32_t cp) {
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    }
    return padroes().alnum.matches_at(m, text, at);
}

bool is_one_of(char32_t cp, std::string_view set) {
    return cp < 0x80 && set.find(static_cast<char>(cp)) != std::string_view::npos;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

struct Candidato {
    std::size_t start;
    std::string_view text;
};

bool passes(const Correspondencia& m, std::string_view copy, std::size_t start, std::size_t end) {
    if (start > 0) {
        const auto before = decode_before(copy, start);
        if (is_letter_or_digit(m, copy, start - before.len, before.cp) ||
            is_one_of(before.cp, "+*#/:%$.,-")) {
            return false;
        }
    }
    if (end < copy.size()) {
        const auto after = decode_at(copy, end);
        if (is_letter_or_digit(m, copy, end, after.cp) || is_one_of(after.cp, "+*#/:%")) {
            return false;
        }
        // 1234,56 / 1234.56 / 1234-5: part of a larger number
        const char next = copy[end];
        if ((next == ',' || next == '-' || next == '.') && end + 1 < copy.size() &&
            is_ascii_digit(copy[end + 1])) {
            return false;
        }
    }
    // R$ 5000: an amount of money
    return !trim_end(copy.substr(0, start)).ends_with("R$");
}

std::optional<std::string> find_code_valid(std::string_view text) {
    const Padroes& p = padroes();
    const Correspondencia m;
    std::size_t start = 0, end = 0;
    if (p.letter.find(m, text, 0, start, end)) {
        return std::string(text.substr(start, end - start));
    }

    // Addresses are blanked byte for byte so offsets stay those of the text. Every address
    // holds a '.' or a '/', so texts without either skip the scan.
    std::string copy(text);
    if (text.find_first_of("./") != std::string_view::npos) {
        p.web.for_each(m, text, [&](std::size_t s, std::size_t e) {
            std::fill(copy.begin() + static_cast<std::ptrdiff_t>(s),
                      copy.begin() + static_cast<std::ptrdiff_t>(e), ' ');
        });
    }
    const std::string_view view(copy);

    std::vector<Candidato> candidates;
    p.number.for_each(m, view, [&](std::size_t s, std::size_t e) {
        if (passes(m, view, s, e)) {
            candidates.push_back({s, view.substr(s, e - s)});
        }
    });
    std::vector<std::size_t> keywords;
    p.keyword.for_each(m, view, [&](std::size_t s, std::size_t) { keywords.push_back(s); });

    if (!keywords.empty()) {
        const Candidato* best = nullptr;
        std::size_t best_distance = 0;
        for (const auto& c : candidates) {
            for (std::size_t k : keywords) {
                const std::size_t d = c.start > k ? c.start - k : k - c.start;
                if (best == nullptr || d < best_distance) {
                    best = &c;
                    best_distance = d;
                }
            }
        }
        if (best == nullptr) {
            return std::nullopt;
        }
        return std::string(best->text);
    }
    for (const auto& c : candidates) {
        std::size_t digits = 0;
        for (char ch : c.text) {
            digits += is_ascii_digit(ch) ? 1 : 0;
        }
        if (digits >= 6) {
            return std::string(c.text);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> find_code(std::string_view text) {
    if (is_valid_utf8(text)) {
        return find_code_valid(text);
    }
    return find_code_valid(to_valid_utf8(text));
}

} // namespace sms::parse
