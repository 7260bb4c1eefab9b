// Code finder throughput over a fixed set of 10,000 varied SMS texts.

#include "parse/codigo.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> make_texts(std::size_t count) {
    std::mt19937 rng(12345); // fixed seed: the same texts on every run
    auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
    };
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s.push_back(static_cast<char>('0' + rng() % 10));
        }
        return s;
    };
    const std::vector<std::string> openings = {
        "Seu código de verificação é ",
        "Your verification code is ",
        "Use ",
        "Sua senha temporária: ",
        "Pedido ",
        "Olá! ",
        "Token de acesso ",
        "Banco: compra aprovada R$ ",
        "PIN ",
        "Código: ",
        "Promoção imperdível ",
        "Seu OTP: ",
    };
    const std::vector<std::string> tails = {
        " Não compartilhe com ninguém.",
        " válido por 10 minutos.",
        " Acesse https://exemplo.com.br/app?ref=998877 para detalhes.",
        " Veja loja.com.br/ofertas/123456 hoje.",
        " Total 1234,56 no cartão final 4321.",
        " Ligue +551140041234 ou responda SAIR.",
        " Obrigado por usar nossos serviços 😀",
        "",
        " Equipe de atendimento: resposta em até 24h, das 8h às 20h, de segunda a sexta.",
    };
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string t = pick(openings);
        switch (rng() % 5) {
        case 0:
            t += digits(4 + static_cast<int>(rng() % 5));
            break;
        case 1:
            t += digits(3) + (rng() % 2 ? "-" : " ") + digits(3);
            break;
        case 2:
            t += std::string(1, static_cast<char>('A' + rng() % 26)) + "-" + digits(6);
            break;
        case 3:
            t += digits(5) + " entregue";
            break;
        default:
            t += "sem números aqui";
            break;
        }
        t += pick(tails);
        if (rng() % 4 == 0) {
            t += pick(tails);
        }
        texts.push_back(std::move(t));
    }
    return texts;
}

void BM_FindCode(benchmark::State& state) {
    const auto texts = make_texts(10000);
    std::size_t found = 0;
    for (auto _ : state) {
        for (const auto& t : texts) {
            auto code = sms::parse::find_code(t);
            found += code.has_value();
            benchmark::DoNotOptimize(code);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
    state.counters["found"] =
        benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FindCode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
