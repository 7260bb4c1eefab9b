// The simulator's PDU encoder against published example PDUs and the standard's tables.
#include "pdu.hpp"

#include <gtest/gtest.h>

namespace sms::sim::pdu {
namespace {

std::string hex_of(std::string_view utf8) {
    auto s = gsm7_septets(utf8);
    return s ? hex(*s) : "(fora do alfabeto)";
}

TEST(PduEncoder, DefaultAlphabetAndExtensionTableSeptets) {
    // TS 23.038 6.2.1 (default alphabet) and 6.2.1.1 (extension table behind ESC 0x1B).
    struct Caso {
        const char* texto;
        const char* septetos;
    } casos[] = {
        {"@£$¥èéùìòÇ", "00010203040506070809"},
        {"\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ", "0A0B0C0D0E0F101112131415161718191A"},
        {"ÆæßÉ ¤¡Ä§¿äà", "1C1D1E1F202440"
                         "5B5F607B7F"},
        {"€[]{}~\\^|", "1B651B3C1B3E1B281B291B3D1B2F1B141B40"},
        {"\f", "1B0A"},
        {"R$ 10", "5202203130"},
    };
    for (auto& c : casos) {
        EXPECT_EQ(hex_of(c.texto), c.septetos) << c.texto;
    }
    // Not in the default alphabet: the text goes as UCS2.
    for (const char* texto : {"á", "ç", "ã", "õ", "ê", "`", "😀"}) {
        EXPECT_FALSE(gsm7_septets(texto)) << texto;
    }
    EXPECT_EQ(corpo_automatico("código").alfabeto, Alfabeto::ucs2);
    EXPECT_EQ(corpo_automatico("Código é 1").alfabeto, Alfabeto::ucs2); // ó
    EXPECT_EQ(corpo_automatico("É é à Ç").alfabeto, Alfabeto::gsm7);
}

TEST(PduEncoder, PacksSeptetsAsThePublishedExamples) {
    // "hellohello" packs to E8329BFD4697D9EC37 ("SMS messages and the PDU format", the
    // SMS-DELIVER and SMS-SUBMIT walk-through republished by many modem vendors).
    EXPECT_EQ(hex(pack7(*gsm7_septets("hellohello"))), "E8329BFD4697D9EC37");
    // "hello" -> E8329BFD06 (a published PDU-mode length worked example: UDL 05).
    EXPECT_EQ(hex(pack7(*gsm7_septets("hello"))), "E8329BFD06");
    // Eight septets fill seven octets exactly.
    EXPECT_EQ(pack7(*gsm7_septets("abcdefgh")).size(), 7u);
}

TEST(PduEncoder, DeliverMatchesThePublishedExample) {
    // 07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37: service centre
    // +27381000015, sender 27838890001 with type C8, 99/03/29 15:16:59 at +2 h (8 quarters).
    Entrega e;
    e.smsc = "+27381000015";
    e.remetente = Endereco{"27838890001", std::uint8_t{0xC8}};
    e.scts = "99/03/29,15:16:59+08";
    e.corpo = corpo_automatico("hellohello");
    EXPECT_EQ(hex(encode(e)),
              "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37");
    EXPECT_EQ(tpdu_length(encode(e)), 28u);
    EXPECT_EQ(tipo_mensagem(encode(e)), 0);
}

TEST(PduEncoder, SubmitMatchesThePublishedExample) {
    // 0011000B916407281553F80000AA0AE8329BFD4697D9EC37 (same walk-through): no service centre,
    // TP-VPF relative, destination +46708251358, validity AA (4 days).
    Submissao s;
    s.destino.valor = "+46708251358";
    s.validade = 0xAA;
    s.corpo = corpo_automatico("hellohello");
    EXPECT_EQ(hex(encode(s)), "0011000B916407281553F80000AA0AE8329BFD4697D9EC37");
    EXPECT_EQ(tipo_mensagem(encode(s)), 1);
}

TEST(PduEncoder, AlphanumericAddressMatchesThePublishedExample) {
    // Originating address 14D032584C4683DD7239580C = alphanumeric "20124079901", 20 useful
    // semi-octets (a decoding worked through on the alt.cellular.gsm newsgroup; TS 23.040
    // 9.1.2.5).
    EXPECT_EQ(hex(endereco(Endereco{"20124079901", std::uint8_t{0xD0}})),
              "14D032584C4683DD7239580C");
    // A name is alphanumeric by itself; numbers are international or unknown type.
    EXPECT_EQ(hex(endereco(Endereco{"Banco", std::nullopt})).substr(0, 4), "09D0");
    EXPECT_EQ(hex(endereco(Endereco{"+5511987654321", std::nullopt})), "0D91551189674523F1");
    EXPECT_EQ(hex(endereco(Endereco{"29090", std::nullopt})), "05819290F0");
    EXPECT_EQ(hex(endereco(Endereco{"11987654321", std::uint8_t{0xA1}})), "0BA11189674523F1");
}

TEST(PduEncoder, HeaderFillBitsMatchThePublishedExample) {
    // UDL/UD 190A22080B912143658709F180B2CBE17919242FC3D979: a 10-octet header (reply address
    // element 0x22) then "Please reply" from septet 13, one fill bit (alt.cellular.gsm).
    ElementoCabecalho ie{0x22, *from_hex("0B912143658709F1")};
    EXPECT_EQ(hex(dados_usuario({ie}, corpo_automatico("Please reply"))),
              "190A22080B912143658709F180B2CBE17919242FC3D979");
}

TEST(PduEncoder, TimestampCarriesQuarterHoursWithSign) {
    // TS 23.040 9.2.3.11: swapped semi-octets; the time zone in quarter hours, its sign in
    // bit 3 of the last octet.
    EXPECT_EQ(hex(carimbo("24/05/01,12:34:56-12")), "42501021436529");
    EXPECT_EQ(hex(carimbo("24/05/01,12:34:56+12")), "42501021436521");
    EXPECT_EQ(hex(carimbo("24/12/31,23:59:59-03")), "422113329595"
                                                    "38");
    EXPECT_EQ(hex(carimbo("24/12/31,23:59:59+00")), "42211332959500");
    EXPECT_THROW(carimbo("24/12/31 23:59:59"), std::invalid_argument);
}

TEST(PduEncoder, Ucs2UsesSurrogatePairs) {
    // RFC 2781 2.1: U+12345 is D808 DF45; U+1F600 (😀) D83D DE00.
    EXPECT_EQ(hex(ucs2_octets("\U00012345")), "D808DF45");
    EXPECT_EQ(hex(ucs2_octets("é😀")), "00E9D83DDE00");
    EXPECT_EQ(hex(latin1_octets("aé€")), "61E93F");
}

TEST(PduEncoder, ConcatenatedPartsCarryTheirHeaderAndSplitSafely) {
    struct Caso {
        const char* nome;
        Referencia ref;
        Corpo corpo;
        std::size_t partes;
        const char* cabecalho_parte2; // UDHL and the concatenation element of part 2
        std::size_t udl_parte1;
    };
    std::string longo7(400, 'a');                        // 153 + 153 + 94 septets (8-bit ref)
    std::string com_euro = std::string(152, 'b') + "€c"; // € would straddle septets 153/154
    std::string ucs2_longo;
    for (int i = 0; i < 65; ++i) {
        ucs2_longo += "ã";
    }
    ucs2_longo += "😀fim"; // the pair straddles code units 66/67 (16-bit ref: 66 per part)
    Caso casos[] = {
        {"7 bits, ref 8", {false, 0xA7}, corpo_automatico(longo7), 3, "050003A70302", 160},
        {"7 bits, ref 16", {true, 0x1234}, corpo_automatico(longo7), 3, "06080412340302", 160},
        {"escape kept whole", {false, 1}, corpo_automatico(com_euro), 2, "050003010202", 159},
        {"UCS2, ref 16", {true, 0xBEEF}, corpo_automatico(ucs2_longo), 2, "0608", 139},
        {"8-bit, ref 8",
         {false, 9},
         Corpo{Alfabeto::dados8, Bytes(200, 0x41)},
         2,
         "0500030902",
         140},
    };
    for (auto& c : casos) {
        Entrega base;
        base.corpo = c.corpo;
        auto partes = encode_partes(base, c.ref);
        ASSERT_EQ(partes.size(), c.partes) << c.nome;
        // Service centre (9 octets) + FO + OA (9) + PID + DCS + SCTS (7): UDL at octet 28.
        const std::size_t udl_at = 9 + 1 + 9 + 1 + 1 + 7;
        EXPECT_EQ(partes[0][9] & 0x40, 0x40) << c.nome << ": TP-UDHI";
        EXPECT_EQ(partes[0][9] & 0x04, 0x00) << c.nome << ": more messages follow";
        EXPECT_EQ(partes.back()[9] & 0x04, 0x04) << c.nome << ": the last part";
        EXPECT_EQ(partes[0][udl_at], c.udl_parte1) << c.nome;
        std::string h2 = hex(partes[1]).substr((udl_at + 1) * 2);
        EXPECT_TRUE(h2.starts_with(c.cabecalho_parte2)) << c.nome << ": " << h2;
    }
    // The UCS2 part 1 ends with the high surrogate; part 2 starts with the low one.
    Entrega base;
    base.corpo = corpo_automatico(ucs2_longo);
    auto partes = encode_partes(base, {true, 0xBEEF});
    EXPECT_TRUE(hex(partes[0]).ends_with("D83D"));
    EXPECT_TRUE(hex(partes[1]).substr(29 * 2 + 14).starts_with("DE00"));
}

TEST(PduEncoder, StatusReportLayout) {
    // TS 23.040 9.2.2.3: FO (MTI 10), MR, RA, SCTS, DT, ST.
    Relatorio r;
    r.smsc = "";
    r.mr = 0x2A;
    r.destinatario.valor = "+5511912345678";
    r.scts = "24/05/01,12:34:56-12";
    r.descarga = "24/05/01,12:35:02-12";
    r.status = 0;
    EXPECT_EQ(hex(encode(r)), "00062A0D91551119325476F8"
                              "42501021436529"
                              "42501021532029"
                              "00");
    EXPECT_EQ(tipo_mensagem(encode(r)), 2);
}

} // namespace
} // namespace sms::sim::pdu
