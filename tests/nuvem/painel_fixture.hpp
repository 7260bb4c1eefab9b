#pragma once
// The sync task against the local panel: the panel started and pointed at, a data folder of
// the test's own with its queue folder, a hand-moved clock, and links made through the panel's
// own pairing. Each suite sets `lista` (the chipeiras the modem side would show) after SetUp.

#include "config/credencial.hpp"
#include "config/notificacao.hpp"
#include "config/pasta_dados.hpp"
#include "nuvem/pareamento.hpp"
#include "nuvem/sincronizacao.hpp"
#include "support/painel/painel_dev.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sms::nuvem::test_painel {

class PainelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto p = test::PainelDev::start();
        if (!p) {
            GTEST_SKIP() << p.error().message;
        }
        painel = std::move(*p);
        aponta.emplace(*painel);
        std::filesystem::create_directories(config::queue_dir()); // as the agent run does
    }

    // Links the key through the panel's pairing, as `vincular` does.
    config::Credencial link(const std::string& chave) {
        auto cred = pair_chipeira(painel->base_url(), painel->new_code(), chave);
        EXPECT_TRUE(cred) << cred.error().message;
        EXPECT_TRUE(config::save_credential(*cred));
        return *cred;
    }

    OpcoesSincronizacao options() {
        OpcoesSincronizacao o;
        o.chipeiras = [this] { return lista; };
        o.despertar = &despertar;
        o.relogio = [this] { return inicio + avanco; };
        // The backoff's longest wait, so that tests know when a retry is due.
        o.sorteio = [] { return 1.0; };
        return o;
    }

    nlohmann::json state() { return nlohmann::json::parse(test::read_all(config::state_path())); }

    test::DataRoot root;
    std::unique_ptr<test::PainelDev> painel;
    std::optional<test::EmuladorAponta> aponta;
    std::vector<ChipeiraVista> lista;
    config::Notificacao despertar;
    std::chrono::steady_clock::time_point inicio = std::chrono::steady_clock::now();
    std::chrono::milliseconds avanco{0};
};

} // namespace sms::nuvem::test_painel
