#pragma once
// SMS ids derived from what identifies the message, so a message read again (after a failed
// delete, a crash between queueing and deleting, a restart) gets the same id and the panel keeps
// one document.
//
// The id is SHA-256 over a sequence of fields, each written as its length (4 bytes, big-endian)
// followed by its bytes, so no two different field lists give the same input:
//   kind, chipeira key, SIM, then per kind:
//   "tpdu":  the TPDU bytes (service-centre address removed: it can differ between reads)
//   "longo": sender, reference (2 bytes, big-endian), reference size (1 byte: 8 or 16),
//            part count (1 byte), first part's time stamp as in `data`
//   "bruto": the PDU's hexadecimal text in upper case (a PDU that could not be decoded)
// SIM is "imsi:" and the IMSI, or "porta:" and the port name when the IMSI is unknown.
// The first 16 bytes of the digest are written as a version-4 UUID (32 lowercase hex digits,
// version and variant bits set), the form every queue file and panel document already has.

#include "config/fila.hpp"
#include "parse/pdu.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sms::config {

// A single-part SMS-DELIVER (or one part kept as it is).
std::string sms_id_tpdu(const OrigemSms& origem, std::span<const std::uint8_t> tpdu);

// A long SMS joined from its parts (or queued incomplete): sequence of `parte` is ignored.
std::string sms_id_longo(const OrigemSms& origem, std::string_view de,
                         const parse::ParteConcatenada& parte, std::string_view data_primeira);

// A PDU that could not be decoded, queued with its hexadecimal as the text.
std::string sms_id_bruto(const OrigemSms& origem, std::string_view pdu_hex);

} // namespace sms::config
