// Cost of one chipeira detection round: the configuration manager lister against starting
// PowerShell with the detection script (the fallback, and what every round cost before).
//
//   tools/wine-run build/windows/wineprefix build/windows/bench/windows/deteccao_bench.exe [N]
//
// Under Wine powershell.exe is a stub that exits at once, so its figure is the process start
// alone; on Windows it includes the script. CPU times are this process's own (GetProcessTimes):
// the child's are not in them.
#include "plataforma/portas_pnp.hpp"
#include "plataforma/portas_usb.hpp"
#include "plataforma/processo.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

double cpu_ms() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ticks = [](FILETIME f) {
        return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10'000.0;
}

void measure(const char* what, int n, const std::function<bool()>& once) {
    std::vector<double> wall;
    wall.reserve(static_cast<size_t>(n));
    int failures = 0;
    const double cpu_before = cpu_ms();
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!once()) {
            ++failures;
        }
        wall.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    const double cpu = (cpu_ms() - cpu_before) * 1000.0 / n;
    std::sort(wall.begin(), wall.end());
    double sum = 0;
    for (double w : wall) {
        sum += w;
    }
    std::printf("%-34s n=%-4d median %10.1f us  mean %10.1f us  p90 %10.1f us  own cpu %8.1f us"
                "  failures %d\n",
                what, n, wall[wall.size() / 2], sum / n, wall[wall.size() * 9 / 10], cpu, failures);
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    measure("native (configuration manager)", n, [] { return !!sms::os::list_pnp_port_lines(); });
    measure("list_chipeira_ports (as the agent)", n,
            [] { return !!sms::os::list_chipeira_ports(); });
    const std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-Command",
                                           std::string(sms::os::kPortScript)};
    const int runs = std::max(1, n / 10);
    measure("powershell + script (fallback)", runs,
            [&] { return !!sms::os::run_process("powershell", args); });
    return 0;
}
