#include "parse/codigo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sms::parse {
namespace {

struct CodeCase {
    std::string text;
    std::optional<std::string> code;
};

void expect_codes(const std::vector<CodeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_code(c.text), c.code);
    }
}

TEST(FindCode, KeywordAndCandidates) {
    expect_codes({
        {"Seu código é 4821", "4821"},
        {"Seu CÓDIGO é 4821", "4821"},
        {"Seu codigo de verificacao: 938271", "938271"},
        {"Your verification code is 556677", "556677"},
        {"Your code: 1234", "1234"},
        {"Sua senha temporária é 7788", "7788"},
        {"Token 99881 válido por 5 minutos", "99881"},
        {"PIN 4455", "4455"},
        {"Seu OTP: 123987", "123987"},
        {"passcode 3344", "3344"},
        {"Sua chave de acesso: 20304050", "20304050"},
        {"Código: 123-456", "123-456"},
        {"Código: 123 456", "123 456"},
        {"senha 12345678", "12345678"},
        {"Seu código é: 12", std::nullopt}, // keyword, no candidate
        {"código 4821 senha", "4821"},
    });
}

TEST(FindCode, LetterCodeWins) {
    expect_codes({
        {"Use G-482913 para entrar", "G-482913"},
        {"G-1234", "G-1234"},
        {"senha 5566 ou G-482913", "G-482913"},
        {"Códigos A-1234 e B-5678", "A-1234"}, // leftmost
        {"g-482913 senha 4455", "4455"},       // upper-case letters only
        {"XG-482913 senha 4455", "4455"},      // word boundary before the letter
        {"G-123456789 senha 4455", "4455"},    // at most 8 digits, then a boundary
        {"G-123", std::nullopt},
    });
}

TEST(FindCode, WithoutKeywordSixDigitsNeeded) {
    expect_codes({
        {"Pedido 12345 entregue", std::nullopt},
        {"Pedido 123456 entregue", "123456"},
        {"Pedido 1234 e 987654", "987654"},
        {"123 456 chegou", "123 456"},
        {"Sorteio 123-456", "123-456"},
        {"123456789 é longo demais", std::nullopt}, // 8 digits then a digit: rejected
        {"Olá", std::nullopt},
        {"", std::nullopt},
    });
}

TEST(FindCode, RejectedNeighbours) {
    expect_codes({
        {"senha 1234 valor R$ 5000", "1234"},
        {"valor R$5000 senha", std::nullopt},
        {"valor R$ \t 5000 senha", std::nullopt},
        {"Total 1234,56 senha 7788", "7788"},
        {"Total 1234.56 senha 7788", "7788"},
        {"ref 1234-5 senha 7788", "7788"},
        {"Total 1234, senha 7788", "1234"}, // comma not followed by a digit
        {"Total 1234. senha", "1234"},
        {"ligue +5566 senha 7788", "7788"},
        {"conta #4455 senha", std::nullopt},
        {"10:30 senha 4455", "4455"},
        {"taxa 2345% senha 6677", "6677"},
        {"senha abc1234", std::nullopt},
        {"senha 1234abc", std::nullopt},
        {"senha 1234/5", std::nullopt},
        {"senha 1234:", std::nullopt},
        {"senha $1234", std::nullopt},
        {"senha -1234", std::nullopt},
        {"senha (1234)", "1234"},
        {"senha \"1234\"", "1234"},
        {"senha ção1234", std::nullopt}, // a Unicode letter before
        {"senha 1234ção", std::nullopt}, // and after
        {"senha 1234² x", std::nullopt}, // a Unicode number after
        {"senha ½1234 x", std::nullopt}, // and before
        {"senha 1234…", "1234"},         // punctuation after is fine
    });
}

TEST(FindCode, WebAddressesAreBlanked) {
    expect_codes({
        {"Acesse site.com.br/x/998877 código 5566", "5566"},
        {"Acesse https://exemplo.com/?c=123456 agora", std::nullopt},
        {"Acesse HTTP://exemplo.com/123456", std::nullopt},
        {"Acesse www.exemplo.com.br?id=123456 senha 7788", "7788"},
        {"veja exemplo.com/123456", std::nullopt},
        {"exemplo.com 123456", "123456"}, // no slash: not an address
        {"ação.com/999999 senha 1122", "1122"},
        {"ação.com/x código 2222", "2222"},
    });
}

TEST(FindCode, NearestCandidateToAnyKeyword) {
    expect_codes({
        {"Código 1111 2222", "1111"},
        // "senha" at byte 10; 1111 at 0 and 2222 at 20, both 10 bytes away: the earlier wins.
        {"1111 xxxx senha xxx 2222", "1111"},
        {"2222 xxxx senha xxx 1111", "2222"},
        // Two keywords: the candidate nearest either one.
        {"9999 aaaaaaaaaaaaaaaaaaaa senha aaaaaaaaa 8888 código", "8888"},
        // Distances are in bytes: 1111 is 12 bytes from "token" (9 characters), 2222 is 11.
        {"1111 ééé token xxxx 2222", "2222"},
    });
}

TEST(FindCode, UnicodeClasses) {
    expect_codes({
        // Unicode digits are digits for \d; the code is kept as written.
        {"senha ١٢٣٤", "١٢٣٤"},
        // No-break space is white space for the separator.
        {"Código: 123\u00A0456", "123\u00A0456"},
        // Full-width letters before a number are letters.
        {"senha Ａ1234", std::nullopt},
    });
}

TEST(FindCode, InvalidUtf8NeverFails) {
    const std::vector<std::string> texts = {
        "senha \xff 4821",
        "\xc3",
        "\xed\xa0\x80 código 1234",      // encoded surrogate
        "\xf4\x90\x80\x80 123456",       // above U+10FFFF
        "\xc0\xaf 123456",               // overlong
        std::string("senha\0 4821", 11), // NUL inside
        "G-\xff"
        "1234",
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(testing::PrintToString(t));
        EXPECT_NO_THROW((void)find_code(t));
    }
    EXPECT_EQ(find_code("senha \xff 4821"), "4821");
    EXPECT_EQ(find_code("\xc0\xaf 123456"), "123456");
    EXPECT_EQ(find_code(std::string("senha\0 4821", 11)), "4821");
}

TEST(FindCode, LongTextsFinish) {
    // Long runs without blanks are where backtracking patterns get slow; they must still end.
    std::string text(20000, 'a');
    text += " senha 4821";
    EXPECT_EQ(find_code(text), "4821");
    std::string dots;
    for (int i = 0; i < 3000; ++i) {
        dots += "a.";
    }
    EXPECT_EQ(find_code(dots + " código 7788"), "7788");
}

TEST(FindCode, SharedPatternsFromManyThreads) {
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    if (find_code("Seu código é " + std::to_string(1000 + i)) !=
                        std::to_string(1000 + i)) {
                        ++wrong;
                    }
                    if (find_code("Use G-482913 para entrar") != "G-482913") {
                        ++wrong;
                    }
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace sms::parse
