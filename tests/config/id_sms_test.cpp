#include "config/id_sms.hpp"
#include "parse/pdu.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace sms::config {
namespace {

OrigemSms origem(std::string chipeira, std::optional<std::string> imsi, std::string porta) {
    OrigemSms o;
    o.chipeira = std::move(chipeira);
    o.slot = 3;
    o.porta = std::move(porta);
    o.imsi = std::move(imsi);
    o.numero = "+5511999990000";
    return o;
}

std::vector<std::uint8_t> tpdu_of(const std::string& hex) {
    auto r = parse::decode_pdu(hex);
    EXPECT_TRUE(r.has_value());
    return std::get<parse::SmsRecebido>(*r).tpdu;
}

// oFono unit/test-sms.c simple_deliver.
const std::string kPdu =
    "07911326040000F0040B911346610089F60000208062917314480CC8F71D14969741F977FD07";

bool looks_like_uuid_v4(const std::string& id) {
    if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return false;
    }
    return id[12] == '4' && std::string("89ab").find(id[16]) != std::string::npos;
}

// The ids of messages already queued or uploaded must never change between versions: these
// values pin the encoding (length-prefixed fields, see id_sms.hpp), computed independently.
TEST(IdSms, PinnedValues) {
    const auto tpdu = tpdu_of(kPdu);
    EXPECT_EQ(sms_id_tpdu(origem("USB\\VID_04E2&PID_1414\\5&2a", "724051234567890", "COM7"), tpdu),
              "942fe8026de743bbb95e1fb50e8c8302");
    EXPECT_EQ(sms_id_tpdu(origem("chip", std::nullopt, "COM7"), tpdu),
              "da8a248acc4c4b66b87a481f343041a8");
    EXPECT_EQ(sms_id_longo(origem("chip", "724051234567890", "COM9"), "+5511987654321",
                           {384, true, 3, 2}, "24/05/01,12:34:56-12"),
              "1362ff0e74364d48ba325d52347a252a");
    EXPECT_EQ(sms_id_bruto(origem("chip", std::nullopt, "COM7"), "00zz"),
              "fdbc4113988443ea9ee6c98d526a99ac");
}

TEST(IdSms, SameMessageSameIdAcrossReads) {
    const auto o = origem("chip", "724051234567890", "COM7");
    // Read again (after a failed delete, a restart), through another service centre, by another
    // slot or with the SIM's own number unknown: the same id.
    auto other = o;
    other.slot = 9;
    other.numero.reset();
    const auto via_outro_centro =
        tpdu_of("00040B911346610089F60000208062917314480CC8F71D14969741F977FD07");
    EXPECT_EQ(sms_id_tpdu(o, tpdu_of(kPdu)), sms_id_tpdu(other, via_outro_centro));
    // A part's sequence is not part of the joined message's identity.
    EXPECT_EQ(sms_id_longo(o, "+55", {7, false, 3, 1}, "24/05/01,12:34:56-12"),
              sms_id_longo(o, "+55", {7, false, 3, 3}, "24/05/01,12:34:56-12"));
    // The hex of an undecodable PDU, in either case.
    EXPECT_EQ(sms_id_bruto(o, "0a1B"), sms_id_bruto(o, "0A1b"));
    // With the IMSI known, the port does not matter (a module moved to another COM port).
    EXPECT_EQ(sms_id_tpdu(o, tpdu_of(kPdu)),
              sms_id_tpdu(origem("chip", "724051234567890", "COM12"), tpdu_of(kPdu)));
}

TEST(IdSms, EveryIdentifyingFieldChangesTheId) {
    const auto tpdu = tpdu_of(kPdu);
    auto outro_tpdu = tpdu;
    outro_tpdu.back() ^= 0x01;
    const auto o = origem("chip", "724051234567890", "COM7");
    const parse::ParteConcatenada p{7, false, 3, 1};
    const std::vector<std::string> ids = {
        sms_id_tpdu(o, tpdu),
        sms_id_tpdu(o, outro_tpdu),
        sms_id_tpdu(origem("chip2", "724051234567890", "COM7"), tpdu),
        sms_id_tpdu(origem("chip", "724051234567891", "COM7"), tpdu),
        sms_id_tpdu(origem("chip", std::nullopt, "COM7"), tpdu),
        sms_id_tpdu(origem("chip", std::nullopt, "COM8"), tpdu),
        // length prefixes: moving bytes between neighbouring fields changes the id
        sms_id_tpdu(origem("chi", "p724051234567890", "COM7"), tpdu),
        // a port named like an IMSI is still not that IMSI
        sms_id_tpdu(origem("chip", std::nullopt, "724051234567890"), tpdu),
        sms_id_longo(o, "+55", p, "24/05/01,12:34:56-12"),
        sms_id_longo(o, "+56", p, "24/05/01,12:34:56-12"),
        sms_id_longo(o, "+55", {8, false, 3, 1}, "24/05/01,12:34:56-12"),
        sms_id_longo(o, "+55", {7, true, 3, 1}, "24/05/01,12:34:56-12"),
        sms_id_longo(o, "+55", {7, false, 4, 1}, "24/05/01,12:34:56-12"),
        sms_id_longo(o, "+55", p, "24/05/01,12:34:57-12"),
        sms_id_longo(o, "+55", {0x0100 | 7, true, 3, 1}, "24/05/01,12:34:56-12"),
        sms_id_bruto(o, "0A1B"),
        sms_id_bruto(o, "0A1C"),
    };
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    for (const auto& id : ids) {
        EXPECT_TRUE(looks_like_uuid_v4(id)) << id;
    }
}

} // namespace
} // namespace sms::config
