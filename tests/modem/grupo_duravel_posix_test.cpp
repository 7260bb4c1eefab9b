// Group commit as the disk sees it: while one sync of the queue folder is on its way, the ports
// that renamed their files meanwhile wait and share the next one; and no port is released before
// its file was synced, renamed and the folder synced after the rename.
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
    std::promise<void> holding;
    std::atomic<bool> first{true};

    // The first sync of the folder (port 0's) is held until every other port has written,
    // synced and renamed its file, and has had time to wait for a sync of its own.
    auto renamed_count = [] {
        std::size_t n = 0;
        for (const auto& e : test::duravel::events()) {
            n += e.starts_with("rename ");
        }
        return n;
    };
    test::duravel::before_sync_dir([&] {
        if (!first.exchange(false)) {
            return;
        }
        holding.set_value();
        // Bounded: a port that never renames fails the checks below, not the run.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (renamed_count() < kPortas && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(50ms); // into the queue's waiting list
    });
    test::duravel::start();
    std::vector<std::jthread> ports;
    ports.emplace_back([&] {
        ASSERT_TRUE(config::enqueue_sms(fila, record(0), wake));
        test::duravel::note("released " + record(0).id);
    });
    holding.get_future().wait();
    for (int p = 1; p < kPortas; ++p) {
        ports.emplace_back([&, p] {
            ASSERT_TRUE(config::enqueue_sms(fila, record(p), wake));
            test::duravel::note("released " + record(p).id);
        });
    }
    ports.clear();
    test::duravel::stop();
    test::duravel::before_sync_dir({});
    const auto ev = test::duravel::events();

    std::size_t folder_syncs = 0;
    for (const auto& e : ev) {
        folder_syncs += e == "sync-dir fila";
    }
    EXPECT_GE(folder_syncs, 2u);
    EXPECT_LT(folder_syncs, 8u) << "the waiting ports did not share a sync of the folder";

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
