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
        {"escape escape shows a space; unmapped escape and a final escape give U+FFFD",
         ud7({}, {0x41, 0x1B, 0x1B, 0x42, 0x1B, 0x41, 0x43, 0x1B}), 0x04, "A B\uFFFDC\uFFFD"},
        {"23.038 A.3.3 Portuguese locking shift table",
         ud7(nls_travamento, {0x04, 0x09, 0x0B, 0x12, 0x24, 0x5B, 0x7B, 0x7C, 0x7F, 0x15,
                              0x60, 0x40, 0x5C, 0x5D, 0x1E, 0x00, 0x1B, 0x65, 0x1B, 0x05}),
         0x44, "êçÔªºÃãõà∞~ÍÕÚÊ@€\uFFFD"},
        {"23.038 A.2.3 Portuguese single shift table (locking stays default)",
         ud7(nls_simples, {0x1B, 0x05, 0x1B, 0x09, 0x1B, 0x5B, 0x1B, 0x7B, 0x1B, 0x65, 0x1B, 0x15,
                           0x1B, 0x40, 0x1B, 0x7F, 0x1B, 0x1F, 0x1B, 0x3C, 0x04, 0x41, 0x1B, 0x42}),
         0x44, "êçÃã€Ω|âÊ[èA\uFFFD"},
        {"both Portuguese tables", ud7(nls_ambos, {0x04, 0x1B, 0x04, 0x0E, 0x1B, 0x0E}), 0x44,
         "ê\uFFFDÁÁ"},
        {"an unknown language reads as the default tables",
         ud7({0x06, 0x24, 0x01, 0x0D, 0x25, 0x01, 0x0D}, {0x04, 0x1B, 0x65}), 0x44, "è€"},
        {"text exactly as sent: blank line, leading and trailing spaces, OK/ERROR lines",
         ud7({}, septets("  Telegram code: 51234\n\nYou can\r\nOK\nERROR\n+CMS ERROR: 1  ")), 0x04,
         "  Telegram code: 51234\n\nYou can\r\nOK\nERROR\n+CMS ERROR: 1  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fonte);
        EXPECT_EQ(must_deliver(deliver(c.fo, 0x00, c.ud)).texto, c.texto);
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
        {"header element past the header's end", deliver(0x44, 0x04, "0403000501")},
        {"header element's length octet missing", deliver(0x44, 0x04, "03020001")},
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
