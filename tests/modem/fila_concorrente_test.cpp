// The same SMS handed in by several threads at once (read again by a port while its first copy
// is on its way to the disk) is written once, and every caller is told it is queued.
#include "config/fila.hpp"
#include "support/sms_teste.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace sms::config {
namespace {

namespace fs = std::filesystem;

std::string id_of(int porta, int n) {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%08x00004000800%013x", porta, n);
    return buf;
}

class FilaConcorrente : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::create_directory(dir_)); }

    test::TempDir tmp_;
    fs::path dir_ = tmp_.path() / "fila";
    Notificacao wake_;
};

TEST_F(FilaConcorrente, SameSmsHandedInByManyThreadsAtOnceIsWrittenOnce) {
    const auto sms = test::sms_record(id_of(7, 1), "Seu código é 4821");
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] { EXPECT_TRUE(enqueue_sms(dir_, sms, wake_)); });
    }
    threads.clear();
    std::map<std::string, int> files;
    for (const auto& e : fs::directory_iterator(dir_)) {
        ++files[e.path().extension().string()];
    }
    EXPECT_EQ(files, (std::map<std::string, int>{{".json", 1}}));
    const auto listed = list_queue(dir_);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].sms, sms);
}

} // namespace
} // namespace sms::config
