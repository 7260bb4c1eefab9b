#include "nuvem/mensagens.hpp"

#include <gtest/gtest.h>

namespace sms {
namespace {

using nuvem::user_message_for;

constexpr const char* kInvalid = "Código inválido. Gere um novo no painel e tente de novo.";
constexpr const char* kExpired = "O código expirou (vale 15 minutos). Gere um novo no painel.";
constexpr const char* kUsed = "Este código já foi usado. Gere um novo no painel.";
constexpr const char* kOffline = "Sem conexão com a internet. Verifique a rede e tente de novo.";
constexpr const char* kLinked =
    "Esta chipeira já está vinculada. Para usar outro código, desvincule-a antes.";
constexpr const char* kUnlinked =
    "Esta chipeira foi desvinculada no painel. Gere um código novo para vinculá-la de novo.";

TEST(UserMessage, Table) {
    struct Case {
        const char* in;
        const char* out; // nullptr: unchanged
    };
    for (auto c : {
             Case{"ok", "conectado"},
             Case{"OK", nullptr},
             Case{"ok ", nullptr},
             Case{"conectando", nullptr},
             Case{"código inválido. Gere um novo no painel.", kInvalid},
             Case{"CÓDIGO INVÁLIDO", kInvalid},
             Case{"vinculação recusada: codigo_invalido (HTTP 400 Bad Request)", kInvalid},
             Case{"código expirado (vale 15 minutos). Gere um novo no painel.", kExpired},
             Case{"este código já foi usado. Gere um novo no painel.", nullptr},
             Case{"vinculação recusada: codigo_ja_usado (HTTP 409 Conflict)", kUsed},
             Case{"Token JÁ USADO", kUsed},
             Case{"sem acesso a https://p.example/api/pair: falha de DNS: Could not resolve host",
                  kOffline},
             Case{"sem acesso a https://p.example/api/pair: falha de conexão (connect): refused",
                  kOffline},
             Case{"tempo esgotado (timed out): Operation timed out after 20000 milliseconds",
                  kOffline},
             Case{"O TEMPO limite da operação foi atingido", kOffline},
             Case{"código expirado: connect", kExpired}, // rows are tried in order
             Case{"sem acesso a https://p.example/api/pair: SSL certificate problem", nullptr},
             Case{"esta chipeira já está vinculada: desvincule antes de usar outro código",
                  kLinked},
             Case{"acesso negado (chipeira desvinculada no painel?)", kUnlinked},
             Case{"vinculação recusada: chipeira DESVINCULADA (HTTP 403 Forbidden)", kUnlinked},
             Case{"Firestore HTTP 500 Internal Server Error: boom", nullptr},
             Case{"Firestore HTTP 503 Service Unavailable: upstream connect error", kOffline},
             Case{"", nullptr},
         }) {
        EXPECT_EQ(user_message_for(c.in), c.out ? c.out : c.in) << c.in;
    }
}

TEST(UserMessage, UnchangedTextKeepsItsBytes) {
    // Not lower-cased, and invalid UTF-8 is given back as it came.
    EXPECT_EQ(user_message_for("Falha X\xff"), "Falha X\xff");
}

TEST(UnicodeLower, Letters) {
    EXPECT_EQ(nuvem::unicode_lower("ÀÉÎÕÜÇ ÑÝ ×"), "àéîõüç ñý ×");
    EXPECT_EQ(nuvem::unicode_lower("ŠŽŸĞ"), "šžÿğ");
    EXPECT_EQ(nuvem::unicode_lower("ΣΩ ДЖЁ"), "σω джё");
    EXPECT_EQ(nuvem::unicode_lower("İ"), "i\xCC\x87");
    EXPECT_EQ(nuvem::unicode_lower("ẞ Ａ"), "ß ａ");
}

} // namespace
} // namespace sms
