#include "config/estado.hpp"
#include "config/pasta_dados.hpp"
#include "config/rotulos.hpp"
#include "plataforma/arquivos.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace sms {
namespace {

using namespace config;
using namespace std::chrono;
namespace fs = std::filesystem;

// 2025-03-04T05:06:07.089Z plus a fraction below the millisecond, which is cut.
system_clock::time_point instant() {
    return system_clock::time_point(seconds(1741064767)) + microseconds(89999);
}

TEST(Rotulos, ComNumber) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> n;
    } cases[] = {
        {"COM1", 1},           {"COM12", 12},
        {"COM007", 7},         {"COM0", 0},
        {"COM", std::nullopt}, {"com4", {}},
        {"COM1a", {}},         {"COM+5", {}},
        {" COM3", {}},         {"/dev/pts/3", {}},
        {"COM-1", {}},         {"", {}},
        {"COM 3", {}},         {"COM99999999999999999999", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(com_number(c.name), c.n) << c.name;
    }
}

TEST(Rotulos, ChipeiraLabel) {
    using V = std::vector<std::string>;
    struct Case {
        V ports;
        const char* label;
    } cases[] = {
        {{"COM12"}, "COM12 a COM12"},
        {{"COM9", "COM8", "COM10"}, "COM8 a COM10"}, // numbers, not text order
        {{"COM5", "/dev/pts/3", "com2"}, "COM5 a COM5"},
        {{"/dev/pts/3"}, "abc"},
        {{}, "abc"},
        {{"COM3", "COM3"}, "COM3 a COM3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chipeira_label("abc", c.ports), c.label);
    }
}

TEST(Rotulos, PortStatus) {
    struct Case {
        bool conectada, sim;
        std::optional<std::uint32_t> creg;
        const char* status;
    } cases[] = {
        {false, true, 1, "Desconectado"},
        {true, false, 1, "Sem chip"},
        {true, true, 1, "Online"},
        {true, true, 5, "Online"},
        {true, true, 2, "Offline"},
        {true, true, 0, "Offline"},
        {true, true, std::nullopt, "Offline"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(port_status(c.conectada, c.sim, c.creg), c.status) << c.status;
    }
}

TEST(Estado, CloudStatusText) {
    EXPECT_EQ(cloud_status_text(false, std::string("x"), true), "aguardando código");
    EXPECT_EQ(cloud_status_text(true, std::nullopt, false), "conectando");
    EXPECT_EQ(cloud_status_text(true, std::nullopt, true), "ok");
    EXPECT_EQ(cloud_status_text(true, std::string("sem rede"), true), "sem rede");
}

TEST(Estado, EmptyAgentExactText) {
    EstadoAgente e{instant(), {}, 0};
    EXPECT_EQ(state_json(e), "{\n"
                             "  \"atualizadoEm\": \"2025-03-04T05:06:07.089Z\",\n"
                             "  \"chipeiras\": [],\n"
                             "  \"filaPendente\": 0\n"
                             "}");
}

TEST(Estado, LinkedChipeiraUnpluggedExactText) {
    PortaEstado p;
    p.slot = 1;
    p.porta = "COM12";
    p.presente = true;
    p.conectada = false;
    p.simPronto = true;
    p.creg = 1;
    p.csq = 17;
    p.erro = "O sistema não pode encontrar o arquivo especificado.";
    ChipeiraEstado c;
    c.chave = "0123456789abcdef";
    c.detectada = false;
    c.vinculo = VinculoEstado{"chip-1", 1735689600123};
    c.nuvem = "ok";
    c.portas = {p};
    EstadoAgente e{instant(), {c}, 3};
    EXPECT_EQ(state_json(e), R"({
  "atualizadoEm": "2025-03-04T05:06:07.089Z",
  "chipeiras": [
    {
      "chave": "0123456789abcdef",
      "chipeiraId": "chip-1",
      "detectada": false,
      "nuvem": "ok",
      "portas": [
        {
          "csq": 17,
          "erro": "O sistema não pode encontrar o arquivo especificado.",
          "numero": null,
          "porta": "COM12",
          "presente": true,
          "slot": 1,
          "status": "Desconectado"
        }
      ],
      "rotulo": "COM12 a COM12",
      "vinculada": true,
      "vinculadaEm": 1735689600123
    }
  ],
  "filaPendente": 3
})");
}

// The newest SMS's time for the assistant's card: after "rotulo", only when there is one.
TEST(Estado, LastSmsTimeOnlyWhenKnown) {
    ChipeiraEstado c;
    c.chave = "0123456789abcdef";
    c.nuvem = "ok";
    c.ultimoSmsEm = "2025-03-04T05:00:00.120Z";
    EstadoAgente e{instant(), {c}, 0};
    const std::string text = state_json(e);
    EXPECT_NE(text.find(R"("rotulo": "0123456789abcdef",
      "ultimoSmsEm": "2025-03-04T05:00:00.120Z",
      "vinculada": false,)"),
              std::string::npos)
        << text;
    c.ultimoSmsEm.reset();
    EXPECT_EQ(state_json(EstadoAgente{instant(), {c}, 0}).find("ultimoSmsEm"), std::string::npos);
}

// Every object's keys in byte order, checked on the text itself.
void expect_sorted_keys(const nlohmann::ordered_json& j, const std::string& where) {
    if (j.is_object()) {
        std::string prev;
        bool first = true;
        for (const auto& [k, v] : j.items()) {
            if (!first) {
                EXPECT_LT(prev, k) << where;
            }
            first = false;
            prev = k;
            expect_sorted_keys(v, where + "." + k);
        }
    } else if (j.is_array()) {
        for (const auto& v : j) {
            expect_sorted_keys(v, where + "[]");
        }
    }
}

TEST(Estado, UnlinkedChipeiraWithSeveralPortsKeysSortedAtEveryLevel) {
    ChipeiraEstado c;
    c.chave = "fedcba9876543210";
    c.detectada = true;
    c.nuvem = cloud_status_text(false, std::nullopt, false);
    for (std::uint32_t slot = 1; slot <= 3; ++slot) {
        PortaEstado p;
        p.slot = slot;
        p.porta = "COM" + std::to_string(10 - slot);
        p.conectada = true;
        p.simPronto = slot != 2;
        p.creg = slot == 3 ? std::optional<std::uint32_t>() : 5u;
        p.numero = "+5511987654321";
        c.portas.push_back(p);
    }
    EstadoAgente e{instant(), {c, c}, 0};
    e.chipeiras[1].chave = "0000000000000001";
    e.chipeiras[1].portas.clear();
    const auto text = state_json(e);
    EXPECT_NE(text.back(), '\n');
    auto j = nlohmann::ordered_json::parse(text); // keeps the order of the text
    expect_sorted_keys(j, "$");

    const auto& first = j["chipeiras"][0];
    EXPECT_EQ(first["chave"], "fedcba9876543210"); // the agent's order, not the key order
    EXPECT_TRUE(first["chipeiraId"].is_null());
    EXPECT_TRUE(first["vinculadaEm"].is_null());
    EXPECT_EQ(first["vinculada"], false);
    EXPECT_EQ(first["nuvem"], "aguardando código");
    EXPECT_EQ(first["rotulo"], "COM7 a COM9");
    EXPECT_EQ(first["portas"][0]["status"], "Online");
    EXPECT_EQ(first["portas"][1]["status"], "Sem chip");
    EXPECT_EQ(first["portas"][2]["status"], "Offline");
    EXPECT_TRUE(first["portas"][0]["csq"].is_null());
    EXPECT_TRUE(first["portas"][0]["erro"].is_null());
    EXPECT_EQ(j["chipeiras"][1]["rotulo"], "0000000000000001");
}

TEST(Estado, InvalidUtf8InAnErrorTextDoesNotBreakTheFile) {
    PortaEstado p;
    p.slot = 1;
    p.porta = "COM3";
    p.erro = std::string("falha \xff\xfe");
    EstadoAgente e{instant(), {ChipeiraEstado{"k", true, {}, "x", {p}, {}}}, 0};
    auto text = state_json(e);
    EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(Estado, WriteReplacesTheFileAndLeavesNoTemporary) {
    test::DataRoot root;
    fs::create_directories(data_dir());
    test::write_all(state_path(), "velho");
    EstadoAgente e{instant(), {}, 7};
    write_state(e);
    EXPECT_EQ(test::read_all(state_path()), state_json(e));
    EXPECT_FALSE(fs::exists(data_dir() / "estado.tmp"));
}

TEST(Estado, WriteFailureIsSilentAndKeepsTheOldFile) {
    test::DataRoot root;
    // No data folder: nothing is created, nothing thrown.
    write_state(EstadoAgente{instant(), {}, 0});
    EXPECT_FALSE(fs::exists(data_dir()));

    // A folder in the way of the rename: the previous content stays untouched.
    fs::create_directories(state_path() / "dentro");
    write_state(EstadoAgente{instant(), {}, 0});
    EXPECT_TRUE(fs::is_directory(state_path()));
}

} // namespace
} // namespace sms
