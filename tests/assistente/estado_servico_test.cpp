// The window's service state: the pages ask every frame, the manager at most once a second.
#include "assistente/estado_servico.hpp"
#include "plataforma/servicos.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace sms::assistente {
namespace {

using namespace std::chrono_literals;

struct Consulta : ::testing::Test {
    Instant now{};
    int asked = 0;
    std::string answer = "rodando";
    EstadoServico estado{[this] {
                             ++asked;
                             return answer;
                         },
                         [this] { return now; }};
};

TEST_F(Consulta, SixtyFramesASecondAskTheManagerOnce) {
    for (int frame = 0; frame < 60; ++frame) {
        EXPECT_EQ(estado.get(), "rodando");
        now += 16ms;
    }
    EXPECT_EQ(asked, 1);
    answer = "parado";
    now += 100ms; // a second after the first question
    EXPECT_EQ(estado.get(), "parado");
    EXPECT_EQ(asked, 2);
}

TEST_F(Consulta, AJobThatChangedTheServiceMakesTheNextFrameAskAgain) {
    EXPECT_EQ(estado.get(), "rodando");
    answer = "não instalado";
    std::thread([this] { estado.invalidate(); }).join(); // from the job's thread
    EXPECT_EQ(estado.get(), "não instalado");
    EXPECT_EQ(estado.get(), "não instalado");
    EXPECT_EQ(asked, 2);
}

TEST_F(Consulta, WhileAJobWorksOnTheServiceTheFramesKeepTheLastAnswer) {
    EXPECT_EQ(estado.get(), "rodando");
    estado.hold();
    answer = "StopPending";
    for (int frame = 0; frame < 180; ++frame) { // three seconds of frames
        EXPECT_EQ(estado.get(), "rodando");
        now += 16ms;
    }
    EXPECT_EQ(asked, 1);
    answer = "não instalado";
    std::thread([this] { estado.release(); }).join();
    EXPECT_EQ(estado.get(), "não instalado");
    EXPECT_EQ(asked, 2);
}

// The query that keeps its manager handle answers like the one-shot query, call after call.
TEST(ConsultaReal, KeptHandleAnswersLikeTheOneShotQuery) {
    os::ServiceStateQuery query(L"SmsOlvanTesteInexistente");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(query.state(), os::query_service_state(L"SmsOlvanTesteInexistente"));
        EXPECT_EQ(query.state(), "não instalado");
    }
}

} // namespace
} // namespace sms::assistente
