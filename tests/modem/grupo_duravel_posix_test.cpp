// Group commit as the disk sees it: while one writer's group is on its way, the SMS of the other
// ports wait and go to the disk together, with one sync of the folder for the group; and no port
// is released before its file was synced, renamed and the folder synced after the rename.
#include "config/fila.hpp"
#include "modem/duravel.hpp"
#include "support/sms_teste.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace sms::modem {
namespace {

using namespace std::chrono_literals;

config::SmsPendente record(int porta) {
    char id[33];
    std::snprintf(id, sizeof id, "%08x000040008000000000000000", porta);
    return test::sms_record(id, "oi", static_cast<std::uint32_t>(porta + 1),
                            "COM" + std::to_string(porta + 1));
}

TEST(GrupoDuravel, PortsThatArriveDuringAGroupShareTheNextFolderSync) {
    constexpr int kPortas = 64;
    test::TempDir tmp;
    const auto fila = tmp / "fila";
    std::filesystem::create_directory(fila);
    config::Notificacao wake;
    std::atomic<int> arrived{0};
    std::promise<void> holding;

    test::duravel::start();
    std::vector<std::jthread> ports;
    // Port 0 writes first and holds its group (its file synced, not yet renamed) until the
    // other ports have all come with theirs.
    ports.emplace_back([&] {
        bool first = true;
        auto held = [&] {
            if (std::exchange(first, false)) {
                holding.set_value();
                while (arrived.load() < kPortas - 1) {
                    std::this_thread::yield();
                }
                std::this_thread::sleep_for(50ms); // into the queue's waiting list
            }
        };
        ASSERT_TRUE(config::enqueue_sms(fila, record(0), wake, held));
        test::duravel::note("released " + record(0).id);
    });
    holding.get_future().wait();
    for (int p = 1; p < kPortas; ++p) {
        ports.emplace_back([&, p] {
            arrived.fetch_add(1);
            ASSERT_TRUE(config::enqueue_sms(fila, record(p), wake));
            test::duravel::note("released " + record(p).id);
        });
    }
    ports.clear();
    test::duravel::stop();
    const auto ev = test::duravel::events();

    std::size_t folder_syncs = 0;
    for (const auto& e : ev) {
        folder_syncs += e == "sync-dir fila";
    }
    EXPECT_GE(folder_syncs, 2u);
    EXPECT_LT(folder_syncs, 8u) << "the waiting ports were not written as one group";

    const auto queue = config::list_queue(fila);
    ASSERT_EQ(queue.size(), static_cast<std::size_t>(kPortas));
    for (const auto& entry : queue) {
        const std::string name = entry.path.filename().string();
        SCOPED_TRACE(name);
        auto find = [&](const std::string& what, std::size_t from) {
            for (std::size_t i = from; i < ev.size(); ++i) {
                if (ev[i] == what) {
                    return i;
                }
            }
            return ev.size();
        };
        const auto synced = find("sync-file " + name + ".tmp", 0);
        const auto renamed = find("rename " + name + ".tmp " + name, synced);
        const auto folder = find("sync-dir fila", renamed);
        const auto released = find("released " + entry.sms.id, folder);
        EXPECT_LT(released, ev.size()) << "released before its file and folder were synced";
    }
}

} // namespace
} // namespace sms::modem
