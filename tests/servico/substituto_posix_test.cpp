// The Linux host without a Windows manager: without systemd nothing is installed, the service
// mode is refused started by hand, and under systemd the service process speaks its notify
// protocol and takes SIGTERM as the stop.
#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "servico/execucao.hpp"
#include "servico/instalacao.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sms::servico {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(Substituto, WithoutSystemdInstallAndUninstallNameExecutarAndLeaveNoTrace) {
    test::DataRoot root;
    std::string printed;
    Ambiente a;
    a.print = [&](std::string_view s) { printed.append(s); };
    a.systemd.running = [] { return false; };
    for (auto op : {&install_service, &uninstall_service}) {
        auto r = op(a);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "o systemd não está rodando neste sistema: rode o "
                                     "agente com `sms-agent executar`");
    }
    EXPECT_FALSE(std::filesystem::exists(config::data_dir()));
    EXPECT_TRUE(printed.empty());
}

TEST(Substituto, ServiceModeIsRefusedWithTheMessageForAManualStart) {
    test::EnvGuard no_socket("NOTIFY_SOCKET", std::nullopt);
    auto r = run_service_dispatcher();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "este modo é iniciado pelo systemd; use `sms-agent executar` no terminal");
    EXPECT_THAT(r.error().causes,
                ElementsAre("NOTIFY_SOCKET ausente: o processo não foi iniciado pelo systemd"));
}

TEST(Substituto, DataFolderIsMadePrivateInsteadOfAnAccessList) {
    test::DataRoot root;
    std::filesystem::create_directories(config::data_dir());
    ::chmod(config::data_dir().c_str(), 0777);
    ASSERT_TRUE(restrict_data_folder());
    struct stat st {};
    ASSERT_EQ(::stat(config::data_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// systemd's side of the notify protocol: a datagram socket at $NOTIFY_SOCKET.
struct Systemd {
    test::TempDir dir;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string path = (dir / "notify").string();
    Systemd() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        timeval tv{5, 0}; // a lost message fails the test instead of hanging it
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Systemd() { ::close(fd); }
    std::string next() {
        char buf[256];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

TEST(Substituto, UnderSystemdTheEntryReportsReadyAndSigtermIsTheStop) {
    Systemd systemd;
    test::EnvGuard socket_var("NOTIFY_SOCKET", systemd.path);
    auto controls = std::make_shared<std::atomic<int>>(0);
    std::string first, second;
    auto r = os::run_service_dispatcher(kServiceName, [&] {
        auto reporter = os::register_control_handler(kServiceName, [controls](std::uint32_t c) {
            if (c == os::kControlStop) {
                ++*controls;
            }
            return os::kNoError;
        });
        ASSERT_TRUE(reporter);
        ASSERT_TRUE((*reporter)->report({os::ServiceState::Running, true, 0, 0, 0, 5000}));
        first = systemd.next();
        std::raise(SIGTERM); // what `systemctl stop` sends
        for (int i = 0; i < 500 && controls->load() == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE((*reporter)->report({os::ServiceState::StopPending, false, 0, 0, 1, 5000}));
        second = systemd.next();
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(first, "READY=1\nSTATUS=agente rodando");
    EXPECT_EQ(controls->load(), 1);
    EXPECT_EQ(second, "STOPPING=1\nSTATUS=parando");
}

} // namespace
} // namespace sms::servico
