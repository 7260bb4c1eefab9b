#include "parse/pdu.hpp"
#include "parse/texto.hpp"
#include "support/pdu_montagem.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sms::parse {
namespace {

// --- helpers to build PDUs where no published one covers a case ----------------------------

using test::hex_of;
using test::pack7;

std::string byte_hex(unsigned b) {
    return hex_of({static_cast<std::uint8_t>(b)});
}

// ASCII text whose characters sit at their own code in the default alphabet.
std::vector<std::uint8_t> septets(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// UDL and user data of a 7-bit message: header octets (UDHL included) then the septets.
std::string ud7(const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& text) {
    const std::size_t header_septets = (header.size() * 8 + 6) / 7;
    const unsigned fill = static_cast<unsigned>(header_septets * 7 - header.size() * 8);
    std::vector<std::uint8_t> ud = header;
    const auto packed = pack7(text, fill); // the header ends on an octet boundary
    ud.insert(ud.end(), packed.begin(), packed.end());
    return byte_hex(static_cast<unsigned>(header_septets + text.size())) + hex_of(ud);
}

// An SMS-DELIVER without service-centre address from +5511987654321, PID 0, the given first
// octet, coding scheme and user data (UDL included), time stamp 24/05/01,12:34:56-12.
std::string deliver(unsigned fo, unsigned dcs, const std::string& udl_ud) {
    return "00" + byte_hex(fo) + "0D91551189674523F1" + "00" + byte_hex(dcs) + "42501021436529" +
           udl_ud;
}

SmsRecebido must_deliver(const std::string& hex) {
    auto r = decode_pdu(hex);
    EXPECT_TRUE(r.has_value()) << hex << ": " << (r ? "" : r.error());
    if (!r || !std::holds_alternative<SmsRecebido>(*r)) {
        ADD_FAILURE() << "not an SMS-DELIVER: " << hex;
        return {};
    }
    return std::get<SmsRecebido>(*r);
}

// --- published PDUs ------------------------------------------------------------------------

struct CasoDeliver {
    const char* fonte;
    const char* pdu;
    const char* de;
    const char* data;
    const char* texto;
    Alfabeto alfabeto;
    std::optional<ParteConcatenada> parte;
};

TEST(DecodePdu, PublishedDeliverPdus) {
    const std::vector<CasoDeliver> cases = {
        {"oFono unit/test-sms.c simple_deliver (negative zone)",
         "07911326040000F0040B911346610089F60000208062917314480CC8F71D14969741F977FD07",
         "+31641600986", "02/08/26,19:37:41-04", "How are you?", Alfabeto::Gsm7, std::nullopt},
        {"oFono unit/test-sms.c alnum_sender",
         "0791447758100650040DD0F334FC1CA6970100008080312170224008D4F29CDE0EA7D9", "sipgate",
         "08/08/13,12:07:22+04", "Testmail", Alfabeto::Gsm7, std::nullopt},
        {"GSM 03.40 tutorial 'hellohello' (national type of number)",
         "07917238010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37", "27838890001",
         "99/03/29,15:16:59+08", "hellohello", Alfabeto::Gsm7, std::nullopt},
        {"python-gsmmodem test_pdu.py 'Test2'",
         "06917228195339040B917228214365F700003130805120618005D4F29C2E03", "+27821234567",
         "13/03/08,15:02:16+08", "Test2", Alfabeto::Gsm7, std::nullopt},
        {"python-gsmmodem test_pdu.py (+8 hours)",
         "07915892000000F0040B915892214365F700007040213252242331493A283D0795C3F33C88FE06C9CB61"
         "32885EC6D341EDF27C1E3E97E7207B3A0C0A5241E377BB1D7693E72E",
         "+85291234567", "07/04/12,23:25:42+32",
         "It is easy to read text messages via AT commands.", Alfabeto::Gsm7, std::nullopt},
        {"python-gsmmodem test_pdu.py (extension table and é)",
         "06917228195339040B917228214365F70000313062315352800A800D8A5E98D337A910", "+27821234567",
         "13/03/26,13:35:25+08", "@{tést}!", Alfabeto::Gsm7, std::nullopt},
        {"python-gsmmodem test_pdu.py (8-bit reference, trailing space kept)",
         "0591721891F1400781721881F800003160526104848059050003C30101916536FB1DCABEEB2074D85E06"
         "4941B19CAB060319A5C522289C96D3D3ED32286C0FA7D96131BBEC024941B19CAB0603DDD36C36A88C87"
         "A7E565D0DB0D82C55EB0DB4B068BCD5C20",
         "2781188", "13/06/25,16:40:48+08",
         "Hello!You have R 19.50 FREE airtime available. R 19.50 will expire on 01/07/2013. ",
         Alfabeto::Gsm7, ParteConcatenada{0xC3, false, 1, 1}},
        {"jsmppmodem PduServiceTest (alphanumeric sender, zone +00)",
         "0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB5DE3771B", "diafaan",
         "11/01/11,13:25:41+00", "diafaan.com", Alfabeto::Gsm7, std::nullopt},
        {"oFono unit/test-sms.c assembly_pdu3 (UCS2, class 1, zone +10 hours)",
         "038121F350048155550119906041001222044A0500031E0303043C043D043004420443002C00200"
         "43F043E043704300431044B0432000A0434043004360435002C002004470442043E0020002"
         "00431044B043B0020043D04300433002E",
         "5555", "09/06/14,00:21:22+40", "мнату, позабыв\nдаже, что  был наг.", Alfabeto::Ucs2,
         ParteConcatenada{0x1E, false, 3, 3}},
        // oFono's header_test (a SUBMIT) carries five text-formatting elements the decoder does
        // not use; its user data is put in a DELIVER here.
        {"oFono unit/test-sms.c header_test user data (unknown header elements skipped)",
         ("00"
          "44"
          "0B915121551532F4"
          "0000"
          "42501021436529"
          "63"
          "1A0A031906200A032104100A032705040A032E05080A043807002B8ACD29A85D9ECFC3E7F21C340EBB41E"
          "3B79B1E4EBB41697A989D1EB340E2379BCC02B1C3F27399059AB7C36C3628EC2683C66FF65B5E2683E8"
          "653C1D"),
         "+15125551234", "24/05/01,12:34:56-12",
         "EMS messages can contain italic, bold, large, small and colored text", Alfabeto::Gsm7,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fonte);
        const SmsRecebido s = must_deliver(c.pdu);
        EXPECT_EQ(s.de, c.de);
        EXPECT_EQ(s.data, c.data);
        EXPECT_EQ(s.texto, c.texto);
        EXPECT_EQ(s.alfabeto, c.alfabeto);
        EXPECT_EQ(s.parte, c.parte);
    }
}

TEST(DecodePdu, TpduIsThePduWithoutTheServiceCentreAddress) {
    // The same message relayed by two service centres has one identity.
    const SmsRecebido a = must_deliver(
        "07911326040000F0040B911346610089F60000208062917314480CC8F71D14969741F977FD07");
    const SmsRecebido b =
        must_deliver("00040B911346610089F60000208062917314480CC8F71D14969741F977FD07");
    EXPECT_EQ(a.tpdu, b.tpdu);
    ASSERT_EQ(a.tpdu.size(), 30u); // oFono's test decodes it as a 30-octet TPDU
    EXPECT_EQ(a.tpdu.front(), 0x04);
    EXPECT_EQ(a.tpdu.back(), 0x07);
    // Hex digits of either case.
    EXPECT_EQ(must_deliver("00040b911346610089f60000208062917314480cc8f71d14969741f977fd07").texto,
              "How are you?");
}

// --- data coding scheme groups (3GPP TS 23.038 section 4) ------------------------------------

struct CasoDcs {
    unsigned dcs;
    Alfabeto alfabeto;
    std::optional<std::uint8_t> classe;
};

TEST(DecodePdu, EveryCodingGroup) {
    const std::string texto7 = ud7({}, septets("Seu codigo 4821"));
    const std::string texto8 = "0C48656C6C6F20776F726C6421"; // "Hello world!" (python-gsmmodem)
    const std::string texto16 = "0800E90020D83DDE00";        // "é 😀"
    const std::vector<CasoDcs> cases = {
        // general data coding: alphabet in bits 3-2, class in bits 1-0 when bit 4 is set
        {0x00, Alfabeto::Gsm7, std::nullopt},
        {0x01, Alfabeto::Gsm7, std::nullopt}, // class bits without bit 4 mean nothing
        {0x10, Alfabeto::Gsm7, 0},
        {0x11, Alfabeto::Gsm7, 1},
        {0x12, Alfabeto::Gsm7, 2},
        {0x13, Alfabeto::Gsm7, 3},
        {0x0C, Alfabeto::Gsm7, std::nullopt}, // reserved alphabet: default alphabet
        {0x04, Alfabeto::Oito, std::nullopt},
        {0x15, Alfabeto::Oito, 1},
        {0x08, Alfabeto::Ucs2, std::nullopt},
        {0x18, Alfabeto::Ucs2, 0},
        {0x1A, Alfabeto::Ucs2, 2},
        // marked for automatic deletion: the same bits
        {0x40, Alfabeto::Gsm7, std::nullopt},
        {0x52, Alfabeto::Gsm7, 2},
        {0x44, Alfabeto::Oito, std::nullopt},
        {0x48, Alfabeto::Ucs2, std::nullopt},
        {0x59, Alfabeto::Ucs2, 1},
        // reserved groups: default alphabet
        {0x80, Alfabeto::Gsm7, std::nullopt},
        {0x94, Alfabeto::Gsm7, std::nullopt},
        {0xA8, Alfabeto::Gsm7, std::nullopt},
        {0xBF, Alfabeto::Gsm7, std::nullopt},
        // message waiting indication: discard / store (default alphabet), store (UCS2)
        {0xC0, Alfabeto::Gsm7, std::nullopt},
        {0xCB, Alfabeto::Gsm7, std::nullopt},
        {0xD0, Alfabeto::Gsm7, std::nullopt},
        {0xD8, Alfabeto::Gsm7, std::nullopt},
        {0xE0, Alfabeto::Ucs2, std::nullopt},
        {0xEB, Alfabeto::Ucs2, std::nullopt},
        // data coding / message class
        {0xF0, Alfabeto::Gsm7, 0},
        {0xF1, Alfabeto::Gsm7, 1},
        {0xF3, Alfabeto::Gsm7, 3},
        {0xF4, Alfabeto::Oito, 0},
        {0xF6, Alfabeto::Oito, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "DCS 0x" << std::hex << c.dcs);
        const std::string& ud = c.alfabeto == Alfabeto::Gsm7   ? texto7
                                : c.alfabeto == Alfabeto::Oito ? texto8
                                                               : texto16;
        const SmsRecebido s = must_deliver(deliver(0x04, c.dcs, ud));
        EXPECT_EQ(s.alfabeto, c.alfabeto);
        EXPECT_EQ(s.classe, c.classe);
        EXPECT_EQ(s.dcs, c.dcs);
        const char* esperado = c.alfabeto == Alfabeto::Gsm7   ? "Seu codigo 4821"
                               : c.alfabeto == Alfabeto::Oito ? "Hello world!"
                                                              : "é 😀";
        EXPECT_EQ(s.texto, esperado);
    }
}

TEST(DecodePdu, CompressedTextIsAnError) {
    for (unsigned dcs : {0x20u, 0x30u, 0x68u}) {
        EXPECT_FALSE(decode_pdu(deliver(0x04, dcs, "0548656C6C6F")).has_value()) << dcs;
    }
}

TEST(DecodePdu, EightBitIsLatin1) {
    EXPECT_EQ(must_deliver(deliver(0x04, 0x04, "04E9A3FF80")).texto, "é£ÿ\u0080");
}

// --- 7-bit alphabets -----------------------------------------------------------------------

struct CasoTexto {
    const char* fonte;
    std::string ud; // UDL and user data
    unsigned fo;
    const char* texto;
};

std::vector<std::uint8_t> with(std::vector<std::uint8_t> a, std::initializer_list<std::uint8_t> b) {
    a.insert(a.end(), b);
    return a;
}

TEST(DecodePdu, DefaultAlphabetAndShiftTables) {
    const std::vector<std::uint8_t> nls_travamento = {0x03, 0x25, 0x01, 0x03};
    const std::vector<std::uint8_t> nls_simples = {0x03, 0x24, 0x01, 0x03};
    const std::vector<std::uint8_t> nls_ambos = {0x06, 0x24, 0x01, 0x03, 0x25, 0x01, 0x03};
    const std::vector<CasoTexto> cases = {
        // python-gsmmodem test_pdu.py TestGsm7: packed septets
        {"python-gsmmodem '[{abc}]~'", "0D1BDE0615168F37A98D6FD303", 0x04, "[{abc}]~"},
        {"python-gsmmodem 'a[]{}€'", "0BE10D6FE3DBA036A94D19", 0x04, "a[]{}€"},
        {"python-gsmmodem '{åΦΓΛΩΠΨΣΘ€}'", "0F1BD44332A1542C174C6653DEA400", 0x04, "{åΦΓΛΩΠΨΣΘ€}"},
        {"23.038 extension table, the rest of it",
         ud7({}, {0x1B, 0x14, 0x1B, 0x2F, 0x1B, 0x40, 0x1B, 0x0A, 0x1B, 0x3C, 0x1B, 0x3E}), 0x04,
         "^\\|\f[]"},
        {"23.038 default table: the codes that are not ASCII",
         ud7({}, with(septets("Compra R"),
                      {0x02, 0x20, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x20, 0x05, 0x20, 0x00,
                       0x20, 0x11, 0x01, 0x03, 0x7F, 0x1F, 0x09, 0x60, 0x40, 0x24, 0x5F})),
         0x04, "Compra R$ 123456 é @ _£¥àÉÇ¿¡¤§"},
        {"escape escape shows a space, an escape the extension table lacks the main table's "
         "character (23.038 6.2.1.1), a final escape a space (23.038 6.2.1 note 1)",
         ud7({}, {0x41, 0x1B, 0x1B, 0x42, 0x1B, 0x41, 0x43, 0x1B}), 0x04, "A BAC "},
        {"23.038 A.3.3 Portuguese locking shift table",
         ud7(nls_travamento, {0x04, 0x09, 0x0B, 0x12, 0x24, 0x5B, 0x7B, 0x7C, 0x7F, 0x15,
                              0x60, 0x40, 0x5C, 0x5D, 0x1E, 0x00, 0x1B, 0x65, 0x1B, 0x05}),
         0x44, "êçÔªºÃãõà∞~ÍÕÚÊ@€é"},
        {"23.038 A.2.3 Portuguese single shift table (locking stays default)",
         ud7(nls_simples, {0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x5B, 0x1B, 0x7B, 0x1B, 0x65, 0x1B, 0x15,
                           0x1B, 0x40, 0x1B, 0x7F, 0x1B, 0x1F, 0x1B, 0x3C, 0x04, 0x41, 0x1B, 0x42}),
         0x44, "êçÃã€Ω|âÊ[èAB"},
        {"both Portuguese tables", ud7(nls_ambos, {0x04, 0x1B, 0x04, 0x0E, 0x1B, 0x0E}), 0x44,
         "êêÁÁ"},
        {"unknown languages read as the default tables",
         ud7({0x06, 0x24, 0x01, 0x0E, 0x25, 0x01, 0xFF}, {0x04, 0x1B, 0x65, 0x1B, 0x04}), 0x44,
         "è€è"},
        {"text exactly as sent: blank line, leading and trailing spaces, OK/ERROR lines",
         ud7({}, septets("  Telegram code: 51234\n\nYou can\r\nOK\nERROR\n+CMS ERROR: 1  ")), 0x04,
         "  Telegram code: 51234\n\nYou can\r\nOK\nERROR\n+CMS ERROR: 1  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fonte);
        EXPECT_EQ(must_deliver(deliver(c.fo, 0x00, c.ud)).texto, c.texto);
    }
}

TEST(DecodePdu, EscapeToACodeTheSingleShiftTableLacks) {
    // 3GPP TS 23.038 6.2.1.1: such a code shows the character of the main table, or of the
    // national locking shift table in use; escape escape shows a space (6.2.1.1 note 1), and an
    // escape with nothing after it a space, as an escape not understood (6.2.1 note 1).
    struct Caso {
        const char* fonte;
        std::uint8_t travamento;
        std::uint8_t simples;
        std::vector<std::uint8_t> septetos;
        const char* texto;
    };
    const std::vector<Caso> cases = {
        {"'Code: <ESC>4821' keeps its digit", 0, 0,
         with(septets("Code: "), {0x1B, 0x34, 0x38, 0x32, 0x31}), "Code: 4821"},
        {"the main table's edges and CR2",
         0,
         0,
         {0x1B, 0x00, 0x1B, 0x7F, 0x1B, 0x0D, 0x1B, 0x20},
         "@à\r "},
        {"escape escape, then an extension character", 0, 0, {0x1B, 0x1B, 0x1B, 0x65, 0x21}, " €!"},
        {"a final escape", 0, 0, {0x4F, 0x4B, 0x1B}, "OK "},
        {"a lone escape", 0, 0, {0x1B}, " "},
        {"Turkish locking, default single shift: the Turkish character",
         1,
         0,
         {0x1B, 0x07, 0x1B, 0x0B, 0x1B, 0x65},
         "ıĞ€"},
        {"Portuguese locking with the Spanish single shift table",
         3,
         2,
         {0x1B, 0x04, 0x1B, 0x09, 0x1B, 0x41, 0x1B, 0x5C},
         "êçÁÕ"},
        {"Kannada: neither table has 0x5B",
         7,
         7,
         {0x1B, 0x5B, 0x1B, 0x60, 0x1B, 0x00},
         "\uFFFD\u0CD5@"},
        {"escape escape in a national single shift table",
         0,
         6,
         {0x1B, 0x1B, 0x1B, 0x19},
         " \u0964"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fonte);
        std::vector<std::uint8_t> cab = {0x00};
        if (c.travamento != 0) {
            cab.insert(cab.end(), {0x25, 0x01, c.travamento});
        }
        if (c.simples != 0) {
            cab.insert(cab.end(), {0x24, 0x01, c.simples});
        }
        cab[0] = static_cast<std::uint8_t>(cab.size() - 1);
        const unsigned fo = cab.size() > 1 ? 0x44 : 0x04;
        EXPECT_EQ(must_deliver(
                      deliver(fo, 0x00,
                              ud7(cab.size() > 1 ? cab : std::vector<std::uint8_t>{}, c.septetos)))
                      .texto,
                  c.texto);
    }
}

TEST(DecodePdu, EveryNationalLanguageTable) {
    // Each table of 3GPP TS 23.038 Annex A (A.3 locking, A.2 single shift) through its header
    // element (3GPP TS 23.040 9.2.3.24.15/16: 0x24 single shift, 0x25 locking shift), at its
    // edges and at the codes where it differs from the default alphabet. Codes a single shift
    // table lacks show the default alphabet's character; codes a locking table lacks, U+FFFD.
    struct Caso {
        const char* fonte;
        std::uint8_t travamento;
        std::uint8_t simples;
        std::vector<std::uint8_t> septetos;
        const char* texto;
    };
    const std::vector<Caso> cases = {
        {"3GPP TS 23.038 A.3.1 Turkish locking shift table",
         1,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "@\u00A3\u20AC\u0131\u011E\u011F\u00C5\u03A6\u015E\u00C9\u00A4,<"
         "\u0130\u00C4\u00A7\u00E7\u00E4\u00E0"},
        {"3GPP TS 23.038 A.2.1 Turkish single shift table",
         0,
         1,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0A, 0x1B, 0x0F, 0x1B, 0x12, 0x1B,
          0x19, 0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A, 0x1B,
          0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x73, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\u00E9\u00C7\f\u00E5\u03A6\u0398\u00C6 "
         "\u00A4&*0:?A\u011EOZ\u00C4\u20AC\u0131o\u015F\u00E4\u00E0"},
        {"3GPP TS 23.038 A.2.2 Spanish single shift table",
         0,
         2,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19, 0x1B,
          0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30, 0x1B, 0x3A,
          0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A, 0x1B, 0x5B, 0x1B,
          0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x75, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\u00E9\u00E7\u00E5\u03A6\u0398\u00C6 "
         "\u00A4&*0:?\u00C1G\u00D3Z\u00C4\u20AC\u00ED\u00F3\u00FA\u00E4\u00E0"},
        {"3GPP TS 23.038 A.3.3 Portuguese locking shift table",
         3,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "@\u00A3\u00EA\u00ED\u00D4\u00F4\u00C1\u00AA\u00C2\u00C9\u00BA,<\u00CD\u00C3\u00A7~"
         "\u00E3\u00E0"},
        {"3GPP TS 23.038 A.2.3 Portuguese single shift table",
         0,
         3,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\u00EA\u00E7\u00E1\u03A6\u0398\u00C6 "
         "\u00A4&*0:?\u00C0G\u00D3Z\u00C3\u20AC\u00ED\u00F3\u00E3\u00E2"},
        {"3GPP TS 23.038 A.3.4 Bengali locking shift table",
         4,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "\u0981\u0982\u0986\u0989\u098C\uFFFD\uFFFD\uFFFD\u099B\u099E\u09A1,"
         "\uFFFD\u09AC\uFFFD\u09CD\u09CE\u09D7\u09F1"},
        {"3GPP TS 23.038 A.2.4 Bengali single shift table",
         0,
         4,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\"'/>\u09E6\u09E8\u09EC\u09DF\u09E1\u09E3\u09F6:?AGOZ\u00C4\u20ACio\u00E4\u00E0"},
        {"3GPP TS 23.038 A.3.5 Gujarati locking shift table",
         5,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "\u0A81\u0A82\u0A86\u0A89\u0A8C\u0A8D\uFFFD\uFFFD\u0A9B\u0A9E\u0AA1,"
         "\uFFFD\u0AAC\u0AC9\u0ACD\u0AD0\u0AE0\u0AF1"},
        {"3GPP TS 23.038 A.2.5 Gujarati single shift table",
         0,
         5,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\"'/>\u0964\u0AE6\u0AEA\u0AEE&*0:?AGOZ\u00C4\u20ACio\u00E4\u00E0"},
        {"3GPP TS 23.038 A.3.6 Hindi locking shift table",
         6,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "\u0901\u0902\u0906\u0909\u090C\u090D\u090E\u0912\u091B\u091E\u0921,"
         "\u0929\u092C\u0949\u094D\u0950\u0972\u097F"},
        {"3GPP TS 23.038 A.2.6 Hindi single shift table",
         0,
         6,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\"'/>\u0964\u0966\u096A\u096E\u0951\u0953\u095B\u0971?AGOZ\u00C4\u20ACio\u00E4\u00E0"},
        {"3GPP TS 23.038 A.3.7 Kannada locking shift table",
         7,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "\uFFFD\u0C82\u0C86\u0C89\u0C8C\uFFFD\u0C8E\u0C92\u0C9B\u0C9E\u0CA1,"
         "\uFFFD\u0CAC\uFFFD\u0CCD\u0CD5\u0CD6\u0CE3"},
        {"3GPP TS 23.038 A.2.7 Kannada single shift table",
         0,
         7,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\"'/>\u0964\u0CE6\u0CEA\u0CEE\u0CDE\u0CF20:?AGOZ\u00C4\u20ACio\u00E4\u00E0"},
        {"3GPP TS 23.038 A.3.8 Malayalam locking shift table",
         8,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "\uFFFD\u0D02\u0D06\u0D09\u0D0C\uFFFD\u0D0E\u0D12\u0D1B\u0D1E\u0D21,"
         "\uFFFD\u0D2C\uFFFD\u0D4D\u0D57\u0D60\u0D79"},
        {"3GPP TS 23.038 A.2.8 Malayalam single shift table",
         0,
         8,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\"'/>\u0964\u0D66\u0D6A\u0D6E\u0D70\u0D72\u0D7B:?AGOZ\u00C4\u20ACio\u00E4\u00E0"},
        {"3GPP TS 23.038 A.3.9 Oriya locking shift table",
         9,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "\u0B01\u0B02\u0B06\u0B09\u0B0C\uFFFD\uFFFD\uFFFD\u0B1B\u0B1E\u0B21,"
         "\uFFFD\u0B2C\uFFFD\u0B4D\u0B56\u0B57\u0B63"},
        {"3GPP TS 23.038 A.2.9 Oriya single shift table",
         0,
         9,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\"'/>\u0964\u0B66\u0B6A\u0B6E\u0B5C\u0B5F0:?AGOZ\u00C4\u20ACio\u00E4\u00E0"},
        {"3GPP TS 23.038 A.3.10 Punjabi locking shift table",
         10,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "\u0A01\u0A02\u0A06\u0A09\uFFFD\uFFFD\uFFFD\uFFFD\u0A1B\u0A1E\u0A21,"
         "\uFFFD\u0A2C\uFFFD\u0A4D\u0A51\u0A70\u0A74"},
        {"3GPP TS 23.038 A.2.10 Punjabi single shift table",
         0,
         10,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\"'/>\u0964\u0A66\u0A6A\u0A6E\u0A59\u0A5B0:?AGOZ\u00C4\u20ACio\u00E4\u00E0"},
        {"3GPP TS 23.038 A.3.11 Tamil locking shift table",
         11,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "\uFFFD\u0B82\u0B86\u0B89\uFFFD\uFFFD\u0B8E\u0B92\uFFFD\u0B9E\uFFFD,"
         "\u0BA9\uFFFD\uFFFD\u0BCD\u0BD0\u0BD7\u0BF9"},
        {"3GPP TS 23.038 A.2.11 Tamil single shift table",
         0,
         11,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\"'/>\u0964\u0BE6\u0BEA\u0BEE\u0BF3\u0BF50:?AGOZ\u00C4\u20ACio\u00E4\u00E0"},
        {"3GPP TS 23.038 A.3.12 Telugu locking shift table",
         12,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "\u0C01\u0C02\u0C06\u0C09\u0C0C\uFFFD\u0C0E\u0C12\u0C1B\u0C1E\u0C21,"
         "\uFFFD\u0C2C\uFFFD\u0C4D\u0C55\u0C56\u0C63"},
        {"3GPP TS 23.038 A.2.12 Telugu single shift table",
         0,
         12,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\"'/>\u0398\u0C66\u0C6A\u0C6E\u0C58\u0C78\u0C7D:?AGOZ\u00C4\u20ACio\u00E4\u00E0"},
        {"3GPP TS 23.038 A.3.13 Urdu locking shift table",
         13,
         0,
         {0x00, 0x01, 0x04, 0x07, 0x0B, 0x0C, 0x0E, 0x12, 0x1C, 0x1F, 0x24, 0x2C, 0x3C, 0x40, 0x5B,
          0x5F, 0x60, 0x7B, 0x7F},
         "\u0627\u0622\u0680\u062A\u0679\u067D\u067A\u0681\u068C\u068A\u0630,"
         "\u069A\u0635\u06D2\u0657\u0654\u0655\u0670"},
        {"3GPP TS 23.038 A.2.13 Urdu single shift table",
         0,
         13,
         {0x1B, 0x00, 0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x0F, 0x1B, 0x12, 0x1B, 0x19,
          0x1B, 0x1C, 0x1B, 0x20, 0x1B, 0x24, 0x1B, 0x26, 0x1B, 0x2A, 0x1B, 0x30,
          0x1B, 0x3A, 0x1B, 0x3F, 0x1B, 0x41, 0x1B, 0x47, 0x1B, 0x4F, 0x1B, 0x5A,
          0x1B, 0x5B, 0x1B, 0x65, 0x1B, 0x69, 0x1B, 0x6F, 0x1B, 0x7B, 0x1B, 0x7F},
         "@\"'/"
         ">\u0600\u06F0\u06F4\u06F8\u060C\u060E\u0613\u0673\u06D4AGOZ\u00C4\u20ACio\u00E4\u00E0"},

    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fonte);
        const std::uint8_t iei = c.travamento != 0 ? 0x25 : 0x24;
        const std::uint8_t id = c.travamento != 0 ? c.travamento : c.simples;
        EXPECT_EQ(must_deliver(deliver(0x44, 0x00, ud7({0x03, iei, 0x01, id}, c.septetos))).texto,
                  c.texto);
    }
}

TEST(DecodePdu, AlphanumericSenders) {
    // python-gsmmodem test_pdu.py TestSmsPduAddressFields (TON 5, packed 7-bit)
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"06D061F118", "abc"},
        {"0ED04669D0397C26A7", "FRANCOIS"},
        {"14D0E10D6FE3DBA036A94D19", "a[]{}€"},
        {"0AA11092997856", "0129998765"}, // national number
        {"0A918967452301", "+9876543210"},
        {"099189674523F1", "+987654321"}, // odd length: filler F dropped
        {"0081", ""},                     // empty address
    };
    for (const auto& [campo, de] : cases) {
        const std::string pdu = "0004" + campo + "0000" + "42501021436529" + "00";
        EXPECT_EQ(must_deliver(pdu).de, de) << campo;
    }
}

TEST(DecodePdu, UcsTwoText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"06304253F68449", "あ叶葉"}, // python-gsmmodem test_pdu.py TestUcs2
        {"04306F3044", "はい"},
        {"080041D83DDE000042", "A😀B"}, // surrogate pair
        {"04D8000041", "\uFFFDA"},     // high surrogate without its low one
        {"04DC000041", "\uFFFDA"},     // low surrogate alone
        {"040041D83D", "A\uFFFD"},     // high surrogate at the end
        {"050041004200", "AB\uFFFD"},  // odd byte count: the last byte alone
        {"0400000041", std::string("\0A", 2)},
        {"00", ""},
    };
    for (const auto& [ud, texto] : cases) {
        const SmsRecebido s = must_deliver(deliver(0x04, 0x08, ud));
        EXPECT_EQ(s.texto, texto) << ud;
        EXPECT_EQ(hex_of(s.dados_ucs2), ud.substr(2)) << ud;
    }
}

// --- user-data header ----------------------------------------------------------------------

struct CasoCabecalho {
    const char* fonte;
    std::string pdu;
    std::optional<ParteConcatenada> parte;
    std::string texto;
};

TEST(DecodePdu, ConcatenationHeaders) {
    const auto texto = septets("parte");
    const std::vector<CasoCabecalho> cases = {
        {"8-bit reference (python-gsmmodem TestUdhConcatenation), 1 fill bit",
         deliver(0x44, 0x00, ud7({0x05, 0x00, 0x03, 0x17, 0x03, 0x01}, texto)),
         ParteConcatenada{23, false, 3, 1}, "parte"},
        {"16-bit reference (python-gsmmodem TestUdhConcatenation), no fill bits",
         deliver(0x44, 0x00, ud7({0x06, 0x08, 0x04, 0x01, 0x80, 0x04, 0x02}, texto)),
         ParteConcatenada{384, true, 4, 2}, "parte"},
        {"16-bit reference in UCS2", deliver(0x44, 0x08, "0D060804ABCD0202004F006C00E1"),
         ParteConcatenada{0xABCD, true, 2, 2}, "Olá"},
        {"8-bit reference in 8-bit data", deliver(0x44, 0x04, "09050003FF0201414243"),
         ParteConcatenada{0xFF, false, 2, 1}, "ABC"},
        {"port addressing and an unknown element before the concatenation",
         deliver(0x44, 0x00,
                 ud7({0x0E, 0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0, 0x70, 0x01, 0xAA, 0x00, 0x03, 0x09,
                      0x02, 0x02},
                     texto)),
         ParteConcatenada{9, false, 2, 2}, "parte"},
        {"an element of length 0 and a concatenation of the wrong length are skipped",
         deliver(0x44, 0x00, ud7({0x06, 0x70, 0x00, 0x00, 0x02, 0x01, 0x02}, texto)), std::nullopt,
         "parte"},
        {"sequence 0 ignores the element (23.040 9.2.3.24.1)",
         deliver(0x44, 0x00, ud7({0x05, 0x00, 0x03, 0x01, 0x02, 0x00}, texto)), std::nullopt,
         "parte"},
        {"sequence past the count ignores the element",
         deliver(0x44, 0x00, ud7({0x05, 0x00, 0x03, 0x01, 0x02, 0x03}, texto)), std::nullopt,
         "parte"},
        {"count 0 ignores the element",
         deliver(0x44, 0x00, ud7({0x05, 0x00, 0x03, 0x01, 0x00, 0x00}, texto)), std::nullopt,
         "parte"},
        {"an empty header", deliver(0x44, 0x00, ud7({0x00}, texto)), std::nullopt, "parte"},
        {"a header and no text", deliver(0x44, 0x00, ud7({0x05, 0x00, 0x03, 0x01, 0x02, 0x01}, {})),
         ParteConcatenada{1, false, 2, 1}, ""},
        {"without UDHI the same octets are text", deliver(0x04, 0x04, "0705000301020141"),
         std::nullopt,
         std::string("\x05\x00\x03\x01\x02\x01"
                     "A",
                     7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fonte);
        const SmsRecebido s = must_deliver(c.pdu);
        EXPECT_EQ(s.parte, c.parte);
        EXPECT_EQ(s.texto, c.texto);
    }
}

TEST(DecodePdu, HeaderWhoseLastElementRunsPastItsLength) {
    // 3GPP TS 23.040 9.2.3.24: "If the length of the User Data Header is such that there are too
    // few or too many octets in the final Information Element then the whole User Data Header
    // shall be ignored." Every element goes, the good ones before it included; the text still
    // starts where UDHL puts it (after the fill bits, for 7-bit text).
    const auto texto = septets("parte");
    const std::vector<CasoCabecalho> cases = {
        {"a concatenation element longer than the header",
         deliver(0x44, 0x00, ud7({0x05, 0x00, 0x04, 0x01, 0x02, 0x01}, texto)), std::nullopt,
         "parte"},
        {"a good concatenation, then an element past the end: both ignored",
         deliver(0x44, 0x00, ud7({0x08, 0x00, 0x03, 0x01, 0x02, 0x01, 0x70, 0x05, 0x00}, texto)),
         std::nullopt, "parte"},
        {"an identifier without its length octet",
         deliver(0x44, 0x00, ud7({0x06, 0x00, 0x03, 0x01, 0x02, 0x01, 0x70}, texto)), std::nullopt,
         "parte"},
        {"a national locking shift in an ignored header is not applied",
         deliver(0x44, 0x00, ud7({0x05, 0x25, 0x01, 0x03, 0x24, 0x05}, {0x04, 0x09, 0x1B, 0x65})),
         std::nullopt, "èÇ€"},
        {"UCS2: the text right after UDHL", deliver(0x44, 0x08, "0B0400050102004F006C00E1"),
         std::nullopt, "Olá"},
        {"8-bit, a lone octet after an empty element", deliver(0x44, 0x04, "080302000141424344"),
         std::nullopt, "ABCD"},
        {"the header is the whole user data", deliver(0x44, 0x04, "0403000501"), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fonte);
        const SmsRecebido s = must_deliver(c.pdu);
        EXPECT_EQ(s.parte, c.parte);
        EXPECT_EQ(s.texto, c.texto);
    }
}

// --- other message types -------------------------------------------------------------------

TEST(DecodePdu, StatusReports) {
    struct Caso {
        const char* fonte;
        const char* pdu;
        RelatorioEstado esperado;
    };
    const std::vector<Caso> cases = {
        {"python-gsmmodem test_pdu.py status report",
         "0006D60B911326880736F4111011719551401110117195714000",
         {"+31628870634", 214, 0}},
        {"python-gsmmodem test_pdu.py ZTE capture (0xB digit is '#')",
         "0297F1061C0F910B487228297020F5317062419272803170624192138000",
         {"+#08427829207025", 28, 0}},
        {"delivery failed, status 0x46, with parameter indicator after it",
         "0006070B915511896745F3425010214365294250102143652946"
         "00",
         {"+55119876543", 7, 0x46}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fonte);
        auto r = decode_pdu(c.pdu);
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_TRUE(std::holds_alternative<RelatorioEstado>(*r));
        EXPECT_EQ(std::get<RelatorioEstado>(*r), c.esperado);
    }
}

TEST(DecodePdu, StoredSubmitsAreNotReceivedMessages) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"oFono simple_submit (relative validity)",
         "0011000B916407281553F80000AA0AE8329BFD4697D9EC37"},
        {"python-gsmmodem (relative validity)",
         "07911326040000F0310D0B911326880736F40000A90FF7FBDD454E87CDE1B0DB357EB701"},
        {"python-gsmmodem (absolute validity)",
         "0019000B917228001011F100003170013193008017D474BB3CA787DB70903DCC4E93D3F43C885E9ED301"},
        {"python-gsmmodem (UCS2)", "07914346466554F601000B914316565811F9000806304253F68449"},
        {"python-gsmmodem (8-bit)",
         "0591721891F101000B917228214365F700040C48656C6C6F20776F726C6421"},
        {"oFono header_test (unknown header elements)",
         "0041000B915121551532F40000631A0A031906200A032104100A032705040A032E05080A043807002B8ACD"
         "29A85D9ECFC3E7F21C340EBB41E3B79B1E4EBB41697A989D1EB340E2379BCC02B1C3F27399059AB7C36C"
         "3628EC2683C66FF65B5E2683E8653C1D"},
    };
    for (const auto& [fonte, pdu] : cases) {
        SCOPED_TRACE(fonte);
        auto r = decode_pdu(pdu);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(std::holds_alternative<SmsEnviado>(*r));
    }
}

// --- malformed input -----------------------------------------------------------------------

TEST(DecodePdu, MalformedInputIsAnError) {
    const std::string bom =
        "07911326040000F0040B911346610089F60000208062917314480CC8F71D14969741F977FD07";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"odd number of hex digits", bom.substr(0, bom.size() - 1)},
        {"not hex", "00040B911346610089F60000208062917314480CC8F71D14969741F977FDZ7"},
        {"not hex in the service-centre address", "07911326040000G0040B91"},
        {"blank inside", "00 04"},
        {"only a service-centre address", "07911326040000F0"},
        {"service-centre address longer than the PDU", "0791132604"},
        {"service-centre address longer than 11 octets", "0C91" + std::string(22, '1') + "04"},
        {"truncated inside the originating address", "00040B9113466100"},
        {"originating address over 20 digits", "0004159155118967452301234567890000"},
        {"truncated time stamp", "00040B911346610089F6000020806291"},
        {"no UDL", "00040B911346610089F6000020806291731448"},
        {"UDL past the end (one octet cut)", bom.substr(0, bom.size() - 2)},
        {"UDL past the end (python-gsmmodem's invalid UCS2 SUBMIT)",
         "0041010C910661345542F60008A0050003000301306F3044"},
        {"UDL past the end, 8-bit", deliver(0x04, 0x04, "05414243")},
        {"UDHI without user data", deliver(0x44, 0x00, "00")},
        {"UDHL past UDL, 8-bit", deliver(0x44, 0x04, "030500030102")},
        {"UDHL past UDL, 7-bit (header septets beyond UDL)", deliver(0x44, 0x00,
                                                                     "06"
                                                                     "050003010201")},
        {"reserved message type", "0003"},
        {"compressed", deliver(0x04, 0x24, "0548656C6C6F")},
        {"status report cut before its status", "0006D60B911326880736F411101171955140111011719571"},
        {"submit cut inside its validity period", "0019000B917228001011F10000317001"},
        {"submit with UDL past the end", "0011000B916407281553F80000AA0BE8329BFD4697D9EC37"},
    };
    for (const auto& [fonte, pdu] : cases) {
        SCOPED_TRACE(fonte);
        auto r = decode_pdu(pdu);
        ASSERT_FALSE(r.has_value());
        EXPECT_FALSE(r.error().empty());
        EXPECT_TRUE(is_valid_utf8(r.error()));
    }
}

TEST(DecodePdu, OnlyHexDigitsOfEitherCaseAreRead) {
    // Every character value at every position of a PDU: refused unless it is a hex digit.
    const std::string pdu = "0004039121F300004250102143652903414243";
    const std::string digitos = "0123456789ABCDEFabcdef";
    for (std::size_t at = 0; at < pdu.size(); ++at) {
        for (int c = 0; c < 256; ++c) {
            std::string changed = pdu;
            changed[at] = static_cast<char>(c);
            const bool hex = digitos.find(static_cast<char>(c)) != std::string::npos;
            auto r = decode_pdu(changed);
            if (!hex) {
                ASSERT_FALSE(r.has_value()) << at << " " << c;
            } else if (at >= 36) { // inside the text: still the same message
                ASSERT_TRUE(r.has_value()) << at << " " << c;
            }
        }
    }
}

TEST(DecodePdu, EveryPrefixAndEveryOctetChangeIsDecodedOrRefused) {
    // Totality on real inputs: each prefix and each single-octet change gives a result or an
    // error, and every text is valid UTF-8 (the sanitizer builds catch any read past the end).
    const std::vector<std::string> pdus = {
        "07911326040000F0040B911346610089F60000208062917314480CC8F71D14969741F977FD07",
        "0591721891F1400781721881F800003160526104848059050003C30101916536FB1DCABEEB2074D85E06",
        "038121F350048155550119906041001222044A0500031E0303043C043D043004420443002C00200"
        "43F043E043704300431044B0432000A0434043004360435002C002004470442043E0020002"
        "00431044B043B0020043D04300433002E",
        "0006D60B911326880736F4111011719551401110117195714000",
        "0019000B917228001011F100003170013193008017D474BB3CA787DB70903DCC4E93D3F43C885E9ED301",
    };
    auto check = [](const std::string& hex) {
        auto r = decode_pdu(hex);
        if (!r) {
            EXPECT_TRUE(is_valid_utf8(r.error())) << hex;
            return;
        }
        if (auto* s = std::get_if<SmsRecebido>(&*r)) {
            EXPECT_TRUE(is_valid_utf8(s->de)) << hex;
            EXPECT_TRUE(is_valid_utf8(s->data)) << hex;
            EXPECT_TRUE(is_valid_utf8(s->texto)) << hex;
        } else if (auto* rel = std::get_if<RelatorioEstado>(&*r)) {
            EXPECT_TRUE(is_valid_utf8(rel->destinatario)) << hex;
        }
    };
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const auto& pdu : pdus) {
        for (std::size_t n = 0; n <= pdu.size(); n += 2) {
            check(pdu.substr(0, n));
        }
        for (std::size_t at = 0; at < pdu.size(); at += 2) {
            for (unsigned v = 0; v < 256; v += 17) {
                std::string changed = pdu;
                changed[at] = kHex[v >> 4];
                changed[at + 1] = kHex[v & 0x0F];
                check(changed);
            }
        }
    }
}

// --- options and the message type ----------------------------------------------------------

TEST(DecodePdu, WithoutServiceCentreField) {
    // oFono unit/test-sms.c simple_deliver with its service-centre field removed, as modules
    // that omit it list the PDU.
    const std::string tpdu = "040B911346610089F60000208062917314480CC8F71D14969741F977FD07";
    auto r = decode_pdu(tpdu, {.sem_smsc = true});
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto& s = std::get<SmsRecebido>(*r);
    EXPECT_EQ(s.de, "+31641600986");
    EXPECT_EQ(s.texto, "How are you?");
    EXPECT_EQ(s.tpdu, must_deliver("00" + tpdu).tpdu);
    // Read with a service-centre field, its first octet is taken as that field's length.
    auto com = decode_pdu(tpdu);
    EXPECT_FALSE(com && std::holds_alternative<SmsRecebido>(*com) &&
                 std::get<SmsRecebido>(*com).texto == "How are you?");
    // A SUBMIT and a status report without the field (python-gsmmodem test_pdu.py).
    auto sub = decode_pdu("19000B917228001011F100003170013193008017D474BB3CA787DB70903DCC4E93D3F43"
                          "C885E9ED301",
                          {.sem_smsc = true});
    ASSERT_TRUE(sub.has_value()) << sub.error();
    EXPECT_TRUE(std::holds_alternative<SmsEnviado>(*sub));
    auto rel = decode_pdu("06D60B911326880736F4111011719551401110117195714000", {.sem_smsc = true});
    ASSERT_TRUE(rel.has_value()) << rel.error();
    EXPECT_EQ(std::get<RelatorioEstado>(*rel), (RelatorioEstado{"+31628870634", 214, 0}));
    // Errors are still errors.
    for (const char* ruim : {"", "0", "04G0", "040B9113466100"}) {
        EXPECT_FALSE(decode_pdu(ruim, {.sem_smsc = true}).has_value()) << ruim;
    }
}

TEST(DecodePdu, UserDataLengthPastTheEnd) {
    struct Caso {
        const char* fonte;
        std::string pdu;
        const char* texto; // with ate_onde_houver
    };
    const std::string bom =
        "07911326040000F0040B911346610089F60000208062917314480CC8F71D14969741F977FD07";
    const std::vector<Caso> cases = {
        // 12 septets claimed, 10 octets there: 80 bits hold 11 whole septets.
        {"oFono simple_deliver, last octet cut", bom.substr(0, bom.size() - 2), "How are you"},
        {"oFono simple_deliver, cut after 3 octets", bom.substr(0, bom.size() - 16), "How"},
        {"oFono simple_deliver, no user data at all", bom.substr(0, bom.size() - 22), ""},
        {"8-bit", deliver(0x04, 0x04, "05414243"), "ABC"},
        {"UCS2 cut inside a character", deliver(0x04, 0x08, "0A004F006C00E100"), "Olá\uFFFD"},
        {"concatenation header, then text cut",
         deliver(0x44, 0x00, ud7({0x05, 0x00, 0x03, 0x01, 0x02, 0x01}, septets("parte")))
             .substr(0, 2 * (21 + 6 + 3)), // 21 octets up to the UDL, a 6-octet header
         "par"},
        {"cut right after the header (before its fill bit)",
         deliver(0x44, 0x00, ud7({0x05, 0x00, 0x03, 0x01, 0x02, 0x01}, septets("parte")))
             .substr(0, 2 * (21 + 6)),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fonte);
        auto inteiro = decode_pdu(c.pdu);
        ASSERT_FALSE(inteiro.has_value());
        EXPECT_NE(inteiro.error().find("UDL"), std::string::npos) << inteiro.error();
        auto r = decode_pdu(c.pdu, {.ate_onde_houver = true});
        ASSERT_TRUE(r.has_value()) << r.error();
        const auto& s = std::get<SmsRecebido>(*r);
        EXPECT_EQ(s.texto, c.texto);
        EXPECT_TRUE(s.truncado);
    }
    // A whole PDU is not marked; a header that itself runs past the end is still refused.
    auto r = decode_pdu(bom, {.ate_onde_houver = true});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(std::get<SmsRecebido>(*r).truncado);
    EXPECT_EQ(std::get<SmsRecebido>(*r).texto, "How are you?");
    for (const std::string& ruim : {deliver(0x44, 0x04, "09050003FF02"), deliver(0x44, 0x04, "09"),
                                    deliver(0x44, 0x04, "")}) {
        EXPECT_FALSE(decode_pdu(ruim, {.ate_onde_houver = true}).has_value()) << ruim;
    }
    // Both options at once: a module without the service-centre field, the last octet lost.
    auto ambos = decode_pdu("040B911346610089F60000208062917314480CC8F71D14969741F977FD",
                            {.sem_smsc = true, .ate_onde_houver = true});
    ASSERT_TRUE(ambos.has_value()) << ambos.error();
    EXPECT_EQ(std::get<SmsRecebido>(*ambos).texto, "How are you");
}

TEST(PduType, MessageTypeBitsOnly) {
    struct Caso {
        const char* fonte;
        std::string pdu;
        bool sem_smsc;
        std::optional<TipoPdu> tipo;
    };
    const std::vector<Caso> cases = {
        {"oFono simple_deliver",
         "07911326040000F0040B911346610089F60000208062917314480CC8F71D14969741F977FD07", false,
         TipoPdu::Deliver},
        {"python-gsmmodem deliver with UDHI and reply path", "0591721891F1400781721881F8", false,
         TipoPdu::Deliver},
        {"oFono simple_submit", "0011000B916407281553F80000AA0AE8329BFD4697D9EC37", false,
         TipoPdu::Submit},
        {"python-gsmmodem submit with a service centre",
         "07911326040000F0310D0B911326880736F40000A90FF7FBDD454E87CDE1B0DB357EB701", false,
         TipoPdu::Submit},
        {"python-gsmmodem status report", "0006D60B911326880736F4111011719551401110117195714000",
         false, TipoPdu::RelatorioEstado},
        {"reserved type", "0003", false, TipoPdu::Reservado},
        {"reserved type, other bits set", "00FF", false, TipoPdu::Reservado},
        // The body is broken after the first octet: the type is still known.
        {"submit whose body is not hex", "0011000B91ZZ", false, TipoPdu::Submit},
        {"submit cut after its first octet", "0011", false, TipoPdu::Submit},
        {"submit, odd number of digits after the first octet", "00110", false, TipoPdu::Submit},
        {"deliver whose body is cut", "07911326040000F0040B91", false, TipoPdu::Deliver},
        {"without the service-centre field", "11000B916407281553F8", true, TipoPdu::Submit},
        {"without the field, status report", "06D6", true, TipoPdu::RelatorioEstado},
        {"without the field, deliver in lower case", "4c", true, TipoPdu::Deliver},
        // Too short or not hex up to the first octet.
        {"empty", "", false, std::nullopt},
        {"empty, without the field", "", true, std::nullopt},
        {"one digit", "0", false, std::nullopt},
        {"service-centre field only", "07911326040000F0", false, std::nullopt},
        {"service-centre field cut", "0791132604", false, std::nullopt},
        {"first octet cut in half", "001", false, std::nullopt},
        {"not hex in the length", "G011", false, std::nullopt},
        {"not hex in the service-centre field", "0791132604000GF011", false, std::nullopt},
        {"not hex in the first octet", "001X", false, std::nullopt},
        {"without the field, not hex", "X1", true, std::nullopt},
        {"without the field, one digit", "1", true, std::nullopt},
        {"service-centre length over 11", "0C" + std::string(24, '1') + "11", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fonte);
        EXPECT_EQ(pdu_type(c.pdu, c.sem_smsc), c.tipo);
    }
}

// --- joining long SMS ----------------------------------------------------------------------

ParteLida gsm(std::uint8_t seq, std::string texto) {
    return {seq, Alfabeto::Gsm7, std::move(texto), {}};
}

ParteLida ucs2(std::uint8_t seq, std::vector<std::uint8_t> bytes) {
    return {seq, Alfabeto::Ucs2, "", std::move(bytes)};
}

TEST(JoinParts, Cases) {
    struct Caso {
        const char* nome;
        std::uint8_t total;
        std::vector<ParteLida> partes;
        std::string esperado;
    };
    const std::vector<Caso> cases = {
        {"in order", 3, {gsm(1, "Seu "), gsm(2, "código é "), gsm(3, "4821")}, "Seu código é 4821"},
        {"out of order",
         3,
         {gsm(3, "4821"), gsm(1, "Seu "), gsm(2, "código é ")},
         "Seu código é 4821"},
        {"a part seen twice counts once", 2, {gsm(1, "A"), gsm(2, "B"), gsm(1, "A")}, "AB"},
        {"the middle part missing", 3, {gsm(1, "A"), gsm(3, "C")}, "A[…]C"},
        {"the first part missing", 3, {gsm(2, "B"), gsm(3, "C")}, "[…]BC"},
        {"the last two parts missing", 3, {gsm(1, "A")}, "A[…][…]"},
        {"nothing there", 2, {}, "[…][…]"},
        {"sequences outside 1..total are ignored",
         2,
         {gsm(0, "x"), gsm(1, "A"), gsm(3, "y"), gsm(2, "B")},
         "AB"},
        {"blank lines and spaces at the joins kept",
         2,
         {gsm(1, "linha\n\n "), gsm(2, " fim ")},
         "linha\n\n  fim "},
        {"a surrogate pair split across two UCS2 parts survives",
         2,
         {ucs2(2, {0xDE, 0x00, 0x00, 0x42}), ucs2(1, {0x00, 0x41, 0xD8, 0x3D})},
         "A😀B"},
        {"a split pair with the second part missing",
         3,
         {ucs2(1, {0x00, 0x41, 0xD8, 0x3D}), ucs2(3, {0xDE, 0x00})},
         "A\uFFFD[…]\uFFFD"},
        {"UCS2 next to 7-bit parts", 3, {gsm(1, "A"), ucs2(2, {0x00, 0xE9}), gsm(3, "C")}, "AéC"},
        {"an odd UCS2 part does not shift the next one",
         2,
         {ucs2(1, {0x00, 0x41, 0x00}), ucs2(2, {0x00, 0x42})},
         "A\uFFFDB"},
        {"invalid UTF-8 in a stored part is repaired",
         2,
         {gsm(1, "a\xFF"), gsm(2, "b")},
         "a\uFFFDb"},
        {"total 0", 0, {gsm(1, "A")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(join_parts(c.total, c.partes), c.esperado);
    }
}

TEST(JoinParts, DecodedPartsOfAPublishedLongMessage) {
    // oFono unit/test-sms.c assembly_pdu1..3: three UCS2 parts, reference 0x1E, read out of order.
    const std::vector<std::string> pdus = {
        "038121F350048155550119906041001222044A0500031E0303043C043D043004420443002C00200"
        "43F043E043704300431044B0432000A0434043004360435002C002004470442043E0020002"
        "00431044B043B0020043D04300433002E",
        "038121F350048155550119906041001222048C0500031E0301041804420430043A002C002004100"
        "43B0435043A04410430043D04340440002000200441043B044304480430043B00200437043"
        "000200434043204350440044C044E0020002004380020002004320441043500200431043E0"
        "43B044C044804350020043F0440043504380441043F043E043B043D044F043B0441044F002"
        "000200433043D0435",
        "038121F350048155550119906041001222048C0500031E03020432043E043C002E000A041D04300"
        "43A043E043D04350446002C0020043D043500200432002004410438043B043004450020043"
        "40430043B043504350020044204350440043F04350442044C002C0020043E043D002004410"
        "44204400435043C043804420435043B044C043D043E002004320431043504360430043B002"
        "004320020043A043E",
    };
    std::vector<ParteLida> partes;
    for (const auto& pdu : pdus) {
        const SmsRecebido s = must_deliver(pdu);
        ASSERT_TRUE(s.parte.has_value());
        EXPECT_EQ(s.parte->referencia, 0x1E);
        EXPECT_EQ(s.parte->total, 3);
        partes.push_back({s.parte->sequencia, s.alfabeto, s.texto, s.dados_ucs2});
    }
    EXPECT_EQ(join_parts(3, partes),
              "Итак, Александр  слушал за дверью  и  все больше преисполнялся  гне"
              "вом.\nНаконец, не в силах далее терпеть, он стремительно вбежал в ко"
              "мнату, позабыв\nдаже, что  был наг.");
}

} // namespace
} // namespace sms::parse
