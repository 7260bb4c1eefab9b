// The synchronisation task with the real Windows request behind it, SetThreadExecutionState
// scripted: asked on the first link, released on the last unlink, always from the task's own
// thread (the request belongs to the thread that made it). The network is a scripted client
// that is always down: linking is a credential file, not an answer of the panel.
#include "config/credencial.hpp"
#include "config/pasta_dados.hpp"
#include "nuvem/http_falso.hpp"
#include "nuvem/sincronizacao.hpp"
#include "plataforma/energia_win32.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace sms::nuvem {
namespace {

TEST(AcordadoWin32, SetThreadExecutionStateOnLinkAndUnlink) {
    test::DataRoot root;
    std::filesystem::create_directories(config::queue_dir());
    std::vector<unsigned long> flags;
    std::vector<std::thread::id> threads;
    OpcoesSincronizacao o;
    o.abrir_conexao = [](const config::Credencial& c) -> Result<std::shared_ptr<CloudConnection>> {
        auto down = std::make_unique<test::HttpFalso>(
            [](const HttpRequest&) -> Result<HttpResponse> { return fail("rede fora"); });
        return std::make_shared<CloudConnection>(c, std::move(down));
    };
    o.manter_acordado = [&](bool on) {
        return os::keep_system_awake_with(on, [&](unsigned long f) -> unsigned long {
            flags.push_back(f);
            threads.push_back(std::this_thread::get_id());
            return 0x80000000ul;
        });
    };
    TarefaSincronizacao task(std::move(o));
    const config::Credencial cred{"proj", "key", "chip-1", "0123456789abcdef", "rt", 1735689600123};
    std::thread([&] {
        task.ciclo();
        ASSERT_TRUE(config::save_credential(cred));
        task.ciclo();
        task.ciclo();
        config::delete_credential(cred.chave);
        task.ciclo();
        task.ciclo();
    }).join();
    EXPECT_EQ(flags, (std::vector<unsigned long>{0x80000001ul, 0x80000000ul}));
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0], threads[1]);
}

} // namespace
} // namespace sms::nuvem
