#include "parse/respostas.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sms::parse {
namespace {

using Lines = std::vector<std::string>;
using U32 = std::optional<std::uint32_t>;
using Text = std::optional<std::string>;

TEST(ParseU32, UnsignedIntegerRule) {
    const std::vector<std::pair<std::string, U32>> cases = {
        {"0", 0},
        {"20", 20},
        {"+7", 7},
        {"  31 ", 31},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-0", std::nullopt},
        {"-5", std::nullopt},
        {"++5", std::nullopt},
        {"+-5", std::nullopt},
        {"1 2", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"1.0", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // Arabic-Indic three: digits are ASCII only
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_u32(text), expected);
    }
}

TEST(FindLine, FirstLineWithExactPrefixTrimmed) {
    const Lines lines = {"+CSQ", "+csq: 1,1", "+CSQ:   17,99  ", "+CSQ: 5,5"};
    EXPECT_EQ(find_line(lines, "+CSQ:"), "17,99");
    EXPECT_EQ(find_line(lines, "+CREG:"), std::nullopt);
    EXPECT_EQ(find_line({"+CSQ:"}, "+CSQ:"), "");
    EXPECT_EQ(find_line({}, "+CSQ:"), std::nullopt);
}

TEST(SplitFields, QuotesGroupAndAreDropped) {
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"", {""}},
        {"a", {"a"}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {" a , b ", {"a", "b"}},
        {"\"REC UNREAD\",\"+5511999990000\",,\"24/05/01,12:34:56-12\"",
         {"REC UNREAD", "+5511999990000", "", "24/05/01,12:34:56-12"}},
        {"\"a\"\"b\"", {"ab"}},
        {"\"unterminated,still one", {"unterminated,still one"}},
        {"x\"y,z\"w,v", {"xy,zw", "v"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(split_fields(text), expected);
    }
    // The header of a text-mode message with details: 11 fields, the time stamp's comma kept.
    auto header = split_fields("\"REC UNREAD\",\"+5511987654321\",\"\",\"24/05/01,12:34:56-12\","
                               "145,4,0,0,\"+551199999999\",145,12");
    ASSERT_EQ(header.size(), 11u);
    EXPECT_EQ(header[3], "24/05/01,12:34:56-12");
    EXPECT_EQ(header[10], "12");
}

TEST(ParseCsq, SignalQuality) {
    const std::vector<std::pair<Lines, U32>> cases = {
        {{"+CSQ: 20,99"}, 20},
        {{"+CSQ: 99,99"}, 99},
        {{"+CSQ:31,0"}, 31},
        {{"+CSQ: 12"}, 12},
        {{"+CSQ: 45,99"}, 45}, // out of the usual range: kept as given
        {{"+CSQ: ,99"}, std::nullopt},
        {{"+CSQ: x,99"}, std::nullopt},
        {{"+CSQ: -1,99"}, std::nullopt},
        {{"+CSQ: 18 ,99"}, 18},
        {{"AT+CSQ", "+CSQ: 7,3"}, 7},
        {{"OK"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [lines, expected] : cases) {
        SCOPED_TRACE(lines.empty() ? "<none>" : lines.back());
        EXPECT_EQ(parse_csq(lines), expected);
    }
}

TEST(ParseCreg, SecondPieceOfPlainSplit) {
    const std::vector<std::pair<Lines, U32>> cases = {
        {{"+CREG: 0,1"}, 1},
        {{"+CREG: 2,5,\"1A2B\",\"0C3D\""}, 5},
        {{"+CREG: 2,1,\"00C3\",\"0F1A\",7"}, 1},
        {{"+CREG:0,3"}, 3},
        {{"+CREG: 0, 2"}, 2},
        {{"+CREG: 1"}, std::nullopt},
        {{"+CREG: 0,"}, std::nullopt},
        {{"+CREG: 0,\"1\""}, std::nullopt}, // no quote handling
        {{"+CGREG: 0,1"}, std::nullopt},
    };
    for (const auto& [lines, expected] : cases) {
        SCOPED_TRACE(lines.back());
        EXPECT_EQ(parse_creg(lines), expected);
    }
}

TEST(ParseCops, OperatorDisplayName) {
    const std::vector<std::pair<Lines, Text>> cases = {
        {{"+COPS: 0,0,\"TIM BRASIL\",7"}, "Tim"},
        {{"+COPS: 0,0,\"VIVO\",2"}, "Vivo"},
        {{"+COPS: 0,0,\"Vivo Brasil\""}, "Vivo"},
        {{"+COPS: 0,0,\"CLARO BR\",7"}, "Claro"},
        {{"+COPS: 0,0,\"Oi\",0"}, "Oi"},
        {{"+COPS: 0,0,\"Oi Movel\""}, "Oi"},
        {{"+COPS: 0,0,\"Voice Telecom\""}, "Oi"},
        {{"+COPS: 0,0,\"TIMOI\""}, "Tim"}, // table order
        {{"+COPS: 0,0,\"ALGAR\",7"}, "ALGAR"},
        {{"+COPS: 0,0,\"Nextel Br\""}, "Nextel Br"},
        {{"+COPS: 0,2,\"72406\",7"}, "72406"},
        {{"+COPS:0,0,CLARO,7"}, "Claro"}, // unquoted
        {{"+COPS: 0"}, std::nullopt},
        {{"+COPS: 0,0"}, std::nullopt},
        {{"+COPS: 0,0,\"\",7"}, std::nullopt},
        {{"+COPS: 0,0,\"Operadora, Ltda\",7"}, "Operadora, Ltda"},
        {{}, std::nullopt},
    };
    for (const auto& [lines, expected] : cases) {
        SCOPED_TRACE(lines.empty() ? "<none>" : lines.back());
        EXPECT_EQ(parse_cops(lines), expected);
    }
}

TEST(ParseCnum, SecondField) {
    const std::vector<std::pair<Lines, Text>> cases = {
        {{"+CNUM: \"\",\"+5511987654321\",145"}, "+5511987654321"},
        {{"+CNUM: \"Meu numero\",\"11987654321\",129"}, "11987654321"},
        {{"+CNUM:,\"+5521900000000\",145,7,4"}, "+5521900000000"},
        {{"+CNUM: \"Linha 1\""}, std::nullopt},
        {{"+CNUM: \"\",\"\",145"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [lines, expected] : cases) {
        SCOPED_TRACE(lines.empty() ? "<none>" : lines.back());
        EXPECT_EQ(parse_cnum(lines), expected);
    }
}

TEST(ParseCimi, FourteenOrFifteenAsciiDigits) {
    const std::vector<std::pair<Lines, Text>> cases = {
        {{"724051234567890"}, "724051234567890"},
        {{"72405123456789"}, "72405123456789"},
        {{"AT+CIMI", "724051234567890"}, "724051234567890"},
        {{"7240512345678"}, std::nullopt},    // 13
        {{"7240512345678901"}, std::nullopt}, // 16
        {{"72405 123456789"}, std::nullopt},
        {{"+CIMI: 724051234567890"}, std::nullopt},
        {{"72405123456789a"}, std::nullopt},
        {{"+CME ERROR: 10"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [lines, expected] : cases) {
        SCOPED_TRACE(lines.empty() ? "<none>" : lines.back());
        EXPECT_EQ(parse_cimi(lines), expected);
    }
}

TEST(ParseCpin, AnyLineWithReady) {
    EXPECT_TRUE(parse_cpin_ready({"+CPIN: READY"}));
    EXPECT_TRUE(parse_cpin_ready({"+CPIN:READY"}));
    EXPECT_TRUE(parse_cpin_ready({"something", "READY"}));
    EXPECT_FALSE(parse_cpin_ready({"+CPIN: SIM PIN"}));
    EXPECT_FALSE(parse_cpin_ready({"+CPIN: ready"}));
    EXPECT_FALSE(parse_cpin_ready({}));
}

TEST(ParseCmti, Notification) {
    const std::vector<std::pair<std::string, U32>> cases = {
        {"+CMTI: \"SM\",3", 3},
        {"+CMTI: \"ME\",12", 12},
        {"+CMTI:\"SM\",0", 0},
        {"+CMTI:   \"MT\",7", 7},
        {"+CMTI: \"SM\",4294967295", 4294967295u},
        {"+CMTI:\"SM\",4294967296", std::nullopt},
        {"+CMTI: \"SM\",5,extra", 5}, // the pattern is not anchored at the end
        {"x+CMTI: \"SM\",3", std::nullopt},
        {" +CMTI: \"SM\",3", std::nullopt},
        {"+CMTI: SM,3", std::nullopt},
        {"+CMTI: \"\",3", std::nullopt},
        {"+CMTI: \"SM\", 3", std::nullopt},
        {"+CMTI: \"SM\",", std::nullopt},
        {"+cmti: \"SM\",3", std::nullopt},
        {"+CMTI: \"SM\",\xd9\xa3", std::nullopt}, // a Unicode digit is not a number here
        {"+CMTI: \"S\xc3\xa9\",2", 2},            // \w is Unicode-aware
        {"+CMTI: \"SM\",9\xff", 9},               // invalid UTF-8 never makes it fail
        {"\xff+CMTI: \"SM\",9", std::nullopt},
        {"+CMT: \"+5511\",,\"24/05/01,12:00:00-12\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(parse_cmti(line), expected);
    }
}

TEST(ParseCmti, SharedPatternFromManyThreads) {
    std::vector<std::jthread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const auto index = static_cast<std::uint32_t>(t * 10000 + i);
                if (parse_cmti("+CMTI: \"SM\"," + std::to_string(index)) != index) {
                    ++wrong;
                }
            }
        });
    }
    threads.clear();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ParseCmgl, IndexesInReplyOrder) {
    const Lines reply = {
        "+CMGL: 3,\"REC READ\",\"+5511987654321\",,\"24/05/01,12:34:56-12\",145,4",
        "Texto da mensagem 3",
        "+CMGL: 1,\"REC UNREAD\",\"+5511987654321\",,\"24/05/01,12:35:00-12\",145,4",
        "+CMGL: 12 ,\"REC UNREAD\",\"Banco\",,\"24/05/01,12:36:00-12\"",
        "+CMGL: x,\"REC READ\"",
        "+CMGL: -1,\"REC READ\"",
        "+CMGL: 1,\"REC READ\"",
        "+CMGL: 5", // no comma: the whole rest
        "texto que começa com +CMGL: 9, mas não é cabeçalho",
    };
    EXPECT_EQ(parse_cmgl(reply), (std::vector<std::uint32_t>{3, 1, 12, 1, 5}));
    EXPECT_TRUE(parse_cmgl({}).empty());
}

struct CmgrCase {
    const char* name;
    Lines lines;
    std::optional<MensagemLida> expected;
};

TEST(ParseCmgr, HeaderAndBody) {
    const char* header_gsm =
        "+CMGR: \"REC UNREAD\",\"+5511987654321\",\"\",\"24/05/01,12:34:56-12\","
        "145,4,0,0,\"+551199999999\",145,17";
    const char* header_ucs2 =
        "+CMGR: \"REC UNREAD\",\"+5511987654321\",,\"2024/05/01,12:34:56+08\","
        "145,4,0,8,\"+551199999999\",145,6";
    const std::vector<CmgrCase> cases = {
        {"gsm text",
         {header_gsm, "Seu codigo e 4821"},
         MensagemLida{"+5511987654321", "24/05/01,12:34:56-12", "Seu codigo e 4821"}},
        {"multi-line body joined with LF",
         {header_gsm, "linha 1", "linha 2", "linha 3"},
         MensagemLida{"+5511987654321", "24/05/01,12:34:56-12", "linha 1\nlinha 2\nlinha 3"}},
        {"ucs2 with a four-digit year",
         {header_ucs2, "004F006C00E1"},
         MensagemLida{"+5511987654321", "2024/05/01,12:34:56+08", "Olá"}},
        {"ucs2 split over two lines",
         {header_ucs2, "004F00", "6C00E1"},
         MensagemLida{"+5511987654321", "2024/05/01,12:34:56+08", "Olá"}},
        {"ucs2 lower-case hex and inner spaces",
         {header_ucs2, "004f 006c 00e1"},
         MensagemLida{"+5511987654321", "2024/05/01,12:34:56+08", "Olá"}},
        {"ucs2 surrogate pair",
         {header_ucs2, "D83DDE00"},
         MensagemLida{"+5511987654321", "2024/05/01,12:34:56+08", "\xF0\x9F\x98\x80"}},
        {"ucs2 unpaired high surrogate",
         {header_ucs2, "D83D0041"},
         MensagemLida{"+5511987654321", "2024/05/01,12:34:56+08",
                      "\xEF\xBF\xBD"
                      "A"}},
        {"ucs2 unpaired low surrogate at the end",
         {header_ucs2, "0041DE00"},
         MensagemLida{"+5511987654321", "2024/05/01,12:34:56+08", "A\xEF\xBF\xBD"}},
        {"ucs2 five hex digits kept",
         {header_ucs2, "004F0"},
         MensagemLida{"+5511987654321", "2024/05/01,12:34:56+08", "004F0"}},
        {"ucs2 body that is not hex kept",
         {header_ucs2, "Ola mundo!"},
         MensagemLida{"+5511987654321", "2024/05/01,12:34:56+08", "Ola mundo!"}},
        {"ucs2 non-hex kept with its white space",
         {header_ucs2, "00 4G", "0041"},
         MensagemLida{"+5511987654321", "2024/05/01,12:34:56+08", "00 4G\n0041"}},
        {"alphanumeric sender, no time stamp, dcs 24",
         {"+CMGR: \"REC READ\",\"BANCO\",,\"\",208,4,0,24,\"+55119\",145,4", "00410042"},
         MensagemLida{"BANCO", std::nullopt, "AB"}},
        {"dcs 4 (8-bit) is not decoded",
         {"+CMGR: \"REC READ\",\"1234\",,\"24/05/01,00:00:00+00\",129,4,0,4,\"+1\",145,2", "0041"},
         MensagemLida{"1234", "24/05/01,00:00:00+00", "0041"}},
        {"dcs with a plus sign",
         {"+CMGR: \"REC READ\",\"1\",,\"t\",129,4,0,+8,\"+1\",145,2", "0041"},
         MensagemLida{"1", "t", "A"}},
        {"dcs above 255 is absent",
         {"+CMGR: \"REC READ\",\"1\",,\"t\",129,4,0,264,\"+1\",145,2", "0041"},
         MensagemLida{"1", "t", "0041"}},
        {"short header without details",
         {"+CMGR: \"REC READ\",\"+5511\",,\"24/05/01,12:00:00-12\"", "oi"},
         MensagemLida{"+5511", "24/05/01,12:00:00-12", "oi"}},
        {"header only, empty sender",
         {"+CMGR: \"REC READ\",\"\""},
         MensagemLida{std::nullopt, std::nullopt, ""}},
        {"no space after the colon",
         {"+CMGR:\"REC READ\",\"+5511\",,\"x\",145,4,0,8,,,4", "00E9"},
         MensagemLida{"+5511", "x", "é"}},
        {"lines before the header are ignored",
         {"lixo", header_gsm, "ok"},
         MensagemLida{"+5511987654321", "24/05/01,12:34:56-12", "ok"}},
        {"no header", {"texto solto"}, std::nullopt},
        {"empty reply", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_cmgr(c.lines);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->de, c.expected->de);
            EXPECT_EQ(got->data, c.expected->data);
            EXPECT_EQ(got->texto, c.expected->texto);
        }
    }
}

TEST(DecodeBody, CodingSchemeSelectsUcs2) {
    EXPECT_EQ(decode_body("004F006C00E1", 8), "Olá");
    EXPECT_EQ(decode_body("004F006C00E1", 24), "Olá");
    EXPECT_EQ(decode_body("004F006C00E1", 0x19), "Olá"); // class bits do not matter
    EXPECT_EQ(decode_body("004F006C00E1", 0), "004F006C00E1");
    EXPECT_EQ(decode_body("004F006C00E1", 4), "004F006C00E1");
    EXPECT_EQ(decode_body("004F006C00E1", 12), "004F006C00E1"); // reserved 0x0C
    EXPECT_EQ(decode_body("004F006C00E1", std::nullopt), "004F006C00E1");
    EXPECT_EQ(decode_body("", 8), "");
    EXPECT_EQ(decode_body(" \n ", 8), " \n ");
    // A U+0000 unit survives as a NUL character rather than ending the text.
    EXPECT_EQ(decode_body("00000041", 8), std::string("\0A", 2));
}

} // namespace
} // namespace sms::parse
