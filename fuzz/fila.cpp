// A queue entry's reader: an accepted file gives a record whose own file reads back as the
// same record.

#include "config/fila.hpp"
#include "fuzz/verifica.hpp"
#include "parse/texto.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sms;
    auto sms = config::sms_from_json(fuzz::as_text(data, size));
    if (!sms) {
        SMS_FUZZ_CHECK(!sms.error().message.empty());
        SMS_FUZZ_CHECK(parse::is_valid_utf8(sms.error().message));
        SMS_FUZZ_CHECK(sms.error().message.size() <= 2000);
        return 0;
    }
    const auto json = config::sms_to_json(*sms);
    auto again = config::sms_from_json(json);
    SMS_FUZZ_CHECK(again.has_value() && *again == *sms);
    SMS_FUZZ_CHECK(config::sms_to_json(*again) == json);
    return 0;
}
