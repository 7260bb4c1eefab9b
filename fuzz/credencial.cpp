// The credential's plain form: an accepted text gives a record whose own plain form reads
// back as the same record.

#include "config/credencial.hpp"
#include "fuzz/verifica.hpp"
#include "parse/texto.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sms;
    auto c = config::credential_from_plain(fuzz::as_text(data, size));
    if (!c) {
        SMS_FUZZ_CHECK(!c.error().message.empty());
        SMS_FUZZ_CHECK(parse::is_valid_utf8(c.error().message));
        SMS_FUZZ_CHECK(c.error().message.size() <= 2000);
        return 0;
    }
    const auto plain = config::credential_to_plain(*c);
    auto again = config::credential_from_plain(plain);
    SMS_FUZZ_CHECK(again.has_value() && *again == *c);
    SMS_FUZZ_CHECK(config::credential_to_plain(*again) == plain);
    return 0;
}
