#include "parse/pdu.hpp"

namespace sms::parse {

std::expected<PduLido, std::string> decode_pdu(std::string_view) {
    return std::unexpected(std::string("decodificador de PDU ainda não implementado"));
}

std::string join_parts(std::uint8_t, std::vector<ParteLida>) {
    return {};
}

} // namespace sms::parse
