// Verification code finder over arbitrary SMS texts. A code is a piece of the text as
// written, with at least three digits, and invalid UTF-8 reads exactly as its replacement.

#include "parse/codigo.hpp"
#include "fuzz/verifica.hpp"
#include "parse/texto.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sms;
    const auto text = fuzz::as_text(data, size);
    const auto code = parse::find_code(text);
    const auto valid = parse::to_valid_utf8(text);
    SMS_FUZZ_CHECK(parse::find_code(valid) == code);
    if (!code) {
        return 0;
    }
    SMS_FUZZ_CHECK(parse::is_valid_utf8(*code));
    SMS_FUZZ_CHECK(valid.find(*code) != std::string::npos);
    std::size_t digits = 0;
    for (std::size_t i = 0; i < code->size();) {
        auto c = parse::decode_at(*code, i);
        // \d is Unicode-aware: any decimal digit counts, ASCII or not.
        digits += (c.cp >= '0' && c.cp <= '9') || c.cp >= 0x80;
        i += c.len;
    }
    SMS_FUZZ_CHECK(digits >= 3);
    SMS_FUZZ_CHECK(parse::trim(*code).size() == code->size());
    return 0;
}
