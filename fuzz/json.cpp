// Strict JSON reader: what it accepts, the ordinary reader accepts as the same value, and a
// value written back out reads again the same; its errors carry no library tag.

#include "fuzz/verifica.hpp"
#include "parse/json_estrito.hpp"
#include "parse/texto.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sms;
    const auto text = fuzz::as_text(data, size);
    auto doc = parse::parse_json_strict(text);
    if (!doc) {
        SMS_FUZZ_CHECK(!doc.error().message.empty());
        SMS_FUZZ_CHECK(!doc.error().message.starts_with("[json.exception"));
        // Shown to users and logged: valid UTF-8 and short, whatever the input was.
        SMS_FUZZ_CHECK(parse::is_valid_utf8(doc.error().message));
        SMS_FUZZ_CHECK(doc.error().message.size() <= 4 * 400 + 3);
        return 0;
    }
    const auto loose = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    SMS_FUZZ_CHECK(!loose.is_discarded());
    SMS_FUZZ_CHECK(loose == *doc);
    const auto again = parse::parse_json_strict(doc->dump());
    SMS_FUZZ_CHECK(again.has_value() && *again == *doc);
    return 0;
}
