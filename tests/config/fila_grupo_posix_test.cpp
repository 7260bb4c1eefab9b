// Group commit under a kill -9: a writer process with 32 port threads is killed while its groups
// are on their way to the disk. Every SMS it released (the moment a port sends AT+CMGD) is in
// the folder, whole, once; nothing half-written is in view; and the SMS read again from the
// SIMs after a restart (the released ones whose AT+CMGD may not have gone out, and the one each
// port was writing) end up queued exactly once.
#include "config/fila.hpp"
#include "support/sms_teste.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sms::config {
namespace {

namespace fs = std::filesystem;

constexpr int kPortas = 32;
constexpr const char* kVariavel = "SMS_TESTE_FILA_ESCRITOR";
constexpr int kRelato = 3; // the writer's report, apart from gtest's own output

std::string id_of(int porta, int n) {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%08x00004000800%013x", porta, n);
    return buf;
}

SmsPendente record(int porta, int n) {
    return test::sms_record(
        id_of(porta, n), "SMS " + std::to_string(n) + " da porta " + std::to_string(porta),
        static_cast<std::uint32_t>(porta + 1), "COM" + std::to_string(porta + 1));
}

// The writer process: this same executable, started with the variable set; it writes from the
// test environment's set-up, once main has begun, and never gets to the tests. Each port writes
// its SMS one after the other and reports each one the queue released.
class Escritor : public ::testing::Environment {
public:
    void SetUp() override {
        const char* dir = std::getenv(kVariavel);
        if (dir == nullptr) {
            return;
        }
        std::vector<std::jthread> portas;
        for (int p = 0; p < kPortas; ++p) {
            portas.emplace_back([dir, p] {
                Notificacao wake;
                for (int n = 0;; ++n) {
                    if (!enqueue_sms(dir, record(p, n), wake)) {
                        std::_Exit(3);
                    }
                    char line[32];
                    const int len = std::snprintf(line, sizeof line, "%d %d\n", p, n);
                    if (::write(kRelato, line, static_cast<std::size_t>(len)) != len) {
                        std::_Exit(4);
                    }
                }
            });
        }
        portas.clear(); // never returns: the test kills the process
        std::_Exit(0);
    }
};
[[maybe_unused]] auto* const g_escritor = ::testing::AddGlobalTestEnvironment(new Escritor);

struct Filho {
    pid_t pid = -1;
    int out = -1;
};

Filho start_writer(const fs::path& dir) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Closed first: the reading end may well be descriptor 3 itself.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], kRelato);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string var = std::string(kVariavel) + "=" + dir.string();
    std::vector<std::string> env_text{var};
    for (char** e = environ; *e != nullptr; ++e) {
        env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : env_text) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    std::string arg0 = exe;
    char* argv[] = {arg0.data(), nullptr};
    Filho w;
    EXPECT_EQ(::posix_spawn(&w.pid, exe.c_str(), &fa, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    w.out = fds[0];
    return w;
}

TEST(FilaGrupo, KillDuringGroupCommitLosesAndDuplicatesNothing) {
    // Killed at different points of the stream of groups.
    for (const std::size_t released_before_kill : {1u, 150u, 600u}) {
        SCOPED_TRACE(released_before_kill);
        test::TempDir tmp;
        auto w = start_writer(tmp.path());
        ASSERT_GT(w.pid, 0);

        std::map<int, int> released; // port -> last SMS released
        std::size_t count = 0;
        std::string pending;
        char buf[4096];
        while (count < released_before_kill) {
            const ssize_t n = ::read(w.out, buf, sizeof buf);
            ASSERT_GT(n, 0) << "the writer ended early";
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                int p = 0, k = 0;
                ASSERT_EQ(std::sscanf(pending.substr(0, nl).c_str(), "%d %d", &p, &k), 2);
                released[p] = k;
                ++count;
                pending.erase(0, nl + 1);
            }
        }
        ASSERT_EQ(::kill(w.pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(w.pid, &status, 0), w.pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        // Lines the pipe still held were released too.
        for (ssize_t n; (n = ::read(w.out, buf, sizeof buf)) > 0;) {
            pending.append(buf, static_cast<std::size_t>(n));
        }
        ::close(w.out);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            int p = 0, k = 0;
            if (std::sscanf(pending.substr(0, nl).c_str(), "%d %d", &p, &k) == 2) {
                released[p] = k;
            }
            pending.erase(0, nl + 1);
        }

        // What the folder holds: whole files only, one per id, every released SMS among them.
        std::map<std::string, int> files_of_id;
        for (const auto& e : fs::directory_iterator(tmp.path())) {
            const auto name = e.path().filename().string();
            if (name.ends_with(".tmp")) {
                continue; // a write the kill cut short: its SMS is still on the SIM
            }
            ASSERT_TRUE(name.ends_with(".json")) << name;
            auto sms = sms_from_json(test::read_all(e.path()));
            ASSERT_TRUE(sms) << name << " is not whole";
            ++files_of_id[sms->id];
        }
        for (const auto& [id, n] : files_of_id) {
            EXPECT_EQ(n, 1) << id << " twice";
        }
        for (const auto& [p, last] : released) {
            for (int k = 0; k <= last; ++k) {
                EXPECT_TRUE(files_of_id.contains(id_of(p, k)))
                    << "released and lost: " << p << " " << k;
            }
        }

        // The restart: every port reads again what its SIM may still hold (all it released,
        // whose AT+CMGD may not have gone out, and the one it was writing).
        Notificacao wake;
        std::size_t expected = 0;
        for (int p = 0; p < kPortas; ++p) {
            const int last = released.contains(p) ? released[p] : -1;
            for (int k = 0; k <= last + 1; ++k) {
                ASSERT_TRUE(enqueue_sms(tmp.path(), record(p, k), wake));
                ++expected;
            }
        }
        const auto listed = list_queue(tmp.path());
        EXPECT_EQ(listed.size(), expected);
        std::size_t json_files = 0;
        for (const auto& e : fs::directory_iterator(tmp.path())) {
            json_files += e.path().extension() == ".json";
        }
        EXPECT_EQ(json_files, expected) << "an SMS read again was written twice";
        for (const auto& e : listed) {
            EXPECT_EQ(e.sms,
                      record(static_cast<int>(e.sms.slot) - 1, std::stoi(e.sms.texto.substr(4))));
        }
    }
}

} // namespace
} // namespace sms::config
