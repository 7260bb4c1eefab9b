// config.json's reader: a text it accepts gives settings that read back the same from the
// file we would write for them; errors are never empty.

#include "config/configuracao.hpp"
#include "fuzz/verifica.hpp"
#include "parse/texto.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sms;
    auto cfg = config::parse_config(fuzz::as_text(data, size));
    if (!cfg) {
        SMS_FUZZ_CHECK(!cfg.error().message.empty());
        SMS_FUZZ_CHECK(parse::is_valid_utf8(cfg.error().message));
        SMS_FUZZ_CHECK(cfg.error().message.size() <= 2000);
        return 0;
    }
    nlohmann::json j;
    j["ports"] = cfg->ports;
    j["baudRate"] = cfg->baudRate;
    j["pollSeconds"] = cfg->pollSeconds;
    auto again = config::parse_config(j.dump(2));
    SMS_FUZZ_CHECK(again.has_value() && *again == *cfg);
    return 0;
}
