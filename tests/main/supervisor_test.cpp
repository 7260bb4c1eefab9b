#include "main/supervisor.hpp"
#include "support/captura_log.hpp"
#include "support/relogio_teste.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

namespace sms::agente {
namespace {

using namespace std::chrono_literals;
using Detectadas = std::vector<config::ChipeiraDetectada>;

// Answers detection rounds from a script, one round at a time as the test lets them go.
class DetectorRoteirizado {
public:
    explicit DetectorRoteirizado(std::vector<Detectadas> rounds) : rounds_(std::move(rounds)) {}

    Detectadas operator()() {
        std::unique_lock lock(m_);
        ++asked_;
        cv_.notify_all();
        // Bounded: a test that stops early must not leave the loop stuck here.
        cv_.wait_for(lock, 10s, [&] { return released_ >= asked_; });
        return rounds_[std::min(asked_ - 1, rounds_.size() - 1)];
    }
    // Lets round n go and returns once it has been handled (the next round is asked for).
    bool run_round(std::size_t n) {
        std::unique_lock lock(m_);
        released_ = n;
        cv_.notify_all();
        return cv_.wait_for(lock, 10s, [&] { return asked_ > n; });
    }
    void release_all() {
        std::lock_guard lock(m_);
        released_ = SIZE_MAX;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Detectadas> rounds_;
    std::size_t asked_ = 0;
    std::size_t released_ = 0;
};

class SupervisorTest : public ::testing::Test {
protected:
    OpcoesSupervisor options(config::Config cfg) {
        OpcoesSupervisor o;
        o.config = std::move(cfg);
        o.entrada = modem::ContextoEntrada{dir.path(), std::make_shared<config::Notificacao>()};
        o.intervalo = 1ms;
        // The ports do not exist: each task fails to open, then parks in its first retry pause.
        relogio->hold_at(1, 10s);
        o.relogio = relogio;
        return o;
    }

    std::vector<std::string> names(const nuvem::ChipeiraVista& v) {
        std::vector<std::string> out;
        for (const auto& p : v.portas) {
            out.push_back(std::to_string(p.slot) + ":" + p.porta);
        }
        return out;
    }

    test::TempDir dir;
    test::CapturaLog log;
    std::shared_ptr<test::RelogioTeste> relogio = std::make_shared<test::RelogioTeste>();
    std::shared_ptr<ListaChipeiras> lista = std::make_shared<ListaChipeiras>();
};

TEST_F(SupervisorTest, FixedPortsMakeOneManualChipeiraWithoutDetection) {
    std::size_t detections = 0;
    auto o = options(config::Config{{"COM5", "COM3"}, 115200, 20});
    o.detectar = [&](std::stop_token) {
        ++detections;
        return Detectadas{};
    };
    Supervisor sup(std::move(o), lista);
    ASSERT_TRUE(sup.run(std::stop_token{}));
    EXPECT_EQ(detections, 0u);
    auto views = lista->views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].chave, "manual");
    EXPECT_TRUE(views[0].detectada);
    EXPECT_EQ(names(views[0]), (std::vector<std::string>{"1:COM5", "2:COM3"}));
    EXPECT_EQ(log.lines_with("portas fixas (config.json)").size(), 1u);
    EXPECT_EQ(log.lines_with("chipeira detectada: COM5, COM3").size(), 1u);
}

TEST_F(SupervisorTest, DetectionRoundsAddChipeirasOnceAndTrackThePlug) {
    const config::ChipeiraDetectada a{"aaaaaaaaaaaaaaaa", {"COM5", "COM6"}};
    const config::ChipeiraDetectada b{"bbbbbbbbbbbbbbbb", {"COM9"}};
    DetectorRoteirizado detector({{}, {}, {a, b}, {b}, {b, a}});
    auto o = options(config::Config{});
    o.detectar = [&](std::stop_token) { return detector(); };
    Supervisor sup(std::move(o), lista);
    std::stop_source stop;
    std::jthread loop([&] { (void)sup.run(stop.get_token()); });

    ASSERT_TRUE(detector.run_round(1));
    ASSERT_TRUE(detector.run_round(2));
    EXPECT_TRUE(lista->views().empty());
    EXPECT_EQ(log.lines_with("nenhuma chipeira detectada: ligue o cabo USB (verificando a cada "
                             "15 s)")
                  .size(),
              1u)
        << "warned once, not every round";

    ASSERT_TRUE(detector.run_round(3));
    auto views = lista->views();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].chave, a.chave) << "detection order";
    EXPECT_EQ(names(views[0]), (std::vector<std::string>{"1:COM5", "2:COM6"}));
    EXPECT_EQ(names(views[1]), (std::vector<std::string>{"1:COM9"})) << "slots from 1 per chipeira";

    ASSERT_TRUE(detector.run_round(4));
    views = lista->views();
    EXPECT_FALSE(views[0].detectada);
    EXPECT_TRUE(views[1].detectada);

    ASSERT_TRUE(detector.run_round(5));
    views = lista->views();
    ASSERT_EQ(views.size(), 2u) << "a chipeira seen before is not started again";
    EXPECT_TRUE(views[0].detectada);
    EXPECT_EQ(log.lines_with("chipeira detectada: COM5, COM6").size(), 1u);
    EXPECT_EQ(log.lines_with("chipeira detectada: COM9").size(), 1u);

    stop.request_stop();
    detector.release_all();
}

TEST_F(SupervisorTest, ViewsCopyThePortRecords) {
    auto o = options(config::Config{{"COM7"}, 115200, 20});
    Supervisor sup(std::move(o), lista);
    ASSERT_TRUE(sup.run(std::stop_token{}));
    // The task of a missing port publishes its failure in its record.
    bool published = false;
    for (int i = 0; i < 500 && !published; ++i) {
        auto v = lista->views();
        published = v[0].portas[0].erro.has_value();
        if (!published) {
            std::this_thread::sleep_for(10ms);
        }
    }
    auto p = lista->views()[0].portas[0];
    EXPECT_TRUE(published);
    EXPECT_FALSE(p.conectada);
    EXPECT_FALSE(p.presente);
}

} // namespace
} // namespace sms::agente
