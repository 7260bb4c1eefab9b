// What the queue's group commit adds to one SMS alone: enqueue_sms (index, group, one writer)
// against the bare durable write it replaced (write, fsync, rename, fsync of the folder), one
// SMS at a time in one folder, interleaved so both see the same disk. Prints p50 / p99 / max in
// milliseconds and the difference of the medians (target: ≤ 2 ms added).
//
//   fila_bench [sms=500] [folder=a fresh one under $TMPDIR or /tmp]
#include "config/fila.hpp"
#include "plataforma/arquivos.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double at(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    auto k = static_cast<std::size_t>(p / 100 * static_cast<double>(v.size()) + 0.5);
    return v[std::min(v.size() - 1, k == 0 ? 0 : k - 1)];
}

sms::config::SmsPendente record(std::string id) {
    sms::config::SmsPendente s;
    s.id = std::move(id);
    s.chipeira = "00a1b2c3d4e5f607";
    s.slot = 1;
    s.porta = "COM7";
    s.de = "+5511900000000";
    s.texto = "Seu código é 4821";
    s.codigo = "4821";
    s.recebidoEm = "2026-03-01T14:05:09.120Z";
    return s;
}

void print(const char* what, const std::vector<double>& v) {
    std::printf("%-32s p50 %6.3f  p99 %6.3f  max %6.3f ms\n", what, at(v, 50), at(v, 99),
                *std::max_element(v.begin(), v.end()));
}

} // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 500;
    fs::path base;
    if (argc > 2) {
        base = argv[2];
    } else {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t != nullptr ? t : "/tmp") + "/fila-bench-XXXXXX";
        base = ::mkdtemp(tmpl.data());
    }
    const fs::path fila = base / "fila";
    const fs::path nua = base / "nua";
    fs::create_directories(fila);
    fs::create_directories(nua);

    sms::config::Notificacao wake;
    std::vector<double> grupo, direta;
    for (int i = 0; i < total; ++i) {
        auto s = record(sms::config::new_sms_id());
        const auto name = "20260301140509120_" + s.id + ".json";
        auto t0 = Clock::now();
        if (!sms::os::write_replacing(nua / (name + ".tmp"), nua / name,
                                      sms::config::sms_to_json(s),
                                      /*duravel=*/true)) {
            std::fprintf(stderr, "falha na gravação direta\n");
            return 1;
        }
        auto t1 = Clock::now();
        if (!sms::config::enqueue_sms(fila, s, wake)) {
            std::fprintf(stderr, "falha em enqueue_sms\n");
            return 1;
        }
        auto t2 = Clock::now();
        direta.push_back(ms(t1 - t0));
        grupo.push_back(ms(t2 - t1));
    }
    std::printf("%d SMS, one at a time, in %s\n", total, base.c_str());
    print("durable write alone", direta);
    print("enqueue_sms (group commit)", grupo);
    std::printf("added at the median: %.3f ms\n", at(grupo, 50) - at(direta, 50));
    if (argc <= 2) {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    return 0;
}
