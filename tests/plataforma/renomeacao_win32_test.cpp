// Replace-by-rename against a scripted move call: what an antivirus or the indexer holding the
// fresh file looks like to MoveFileExW (Win32 error codes from winerror.h).
#include "plataforma/arquivos.hpp"
#include "plataforma/renomeacao_win32.hpp"
#include "plataforma/sistema.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace sms::os {
namespace {

constexpr unsigned long kOk = 0;
constexpr unsigned long kFileNotFound = 2;
constexpr unsigned long kAccessDenied = 5;
constexpr unsigned long kSharingViolation = 32;

struct Roteiro {
    std::deque<unsigned long> moves;     // what each MoveFileExW gives, in turn
    std::deque<unsigned long> by_handle; // what each rename by handle gives
    std::vector<std::string> calls;
    int pauses = 0;

    ChamadasRenomeacao chamadas() {
        ChamadasRenomeacao c;
        c.move = [this](const std::filesystem::path&, const std::filesystem::path&, bool) {
            calls.push_back("move");
            return take(moves);
        };
        c.rename_by_handle = [this](const std::filesystem::path&, const std::filesystem::path&) {
            calls.push_back("handle");
            return take(by_handle);
        };
        c.pause = [this](std::chrono::milliseconds d) {
            EXPECT_EQ(d, kRenamePause);
            ++pauses;
        };
        return c;
    }
    static unsigned long take(std::deque<unsigned long>& q) {
        if (q.empty()) {
            return kSharingViolation; // held for ever
        }
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

TEST(RenomeacaoComRepeticao, TransientRefusalsAreRetriedUntilTheRenameGoesThrough) {
    struct Case {
        const char* name;
        std::deque<unsigned long> moves, by_handle;
        std::vector<std::string> calls;
        int pauses;
    } cases[] = {
        {"first try", {kOk}, {}, {"move"}, 0},
        {"sharing twice",
         {kSharingViolation, kSharingViolation, kOk},
         {},
         {"move", "move", "move"},
         2},
        {"denied, handle rename works", {kAccessDenied}, {kOk}, {"move", "handle"}, 0},
        {"denied, handle rename refused once",
         {kAccessDenied, kAccessDenied},
         {kSharingViolation, kOk},
         {"move", "handle", "move", "handle"},
         1},
    };
    for (auto& c : cases) {
        Roteiro r{c.moves, c.by_handle, {}, 0};
        auto done = replace_file_with("a.tmp", "a.json", false, r.chamadas());
        EXPECT_TRUE(done) << c.name << ": " << done.error().message;
        EXPECT_EQ(r.calls, c.calls) << c.name;
        EXPECT_EQ(r.pauses, c.pauses) << c.name;
    }
}

TEST(RenomeacaoComRepeticao, AFileHeldForEverFailsWithTheOsErrorAfterTwoSeconds) {
    Roteiro r;
    auto done = replace_file_with("a.tmp", "a.json", true, r.chamadas());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, error_text(kSharingViolation));
    EXPECT_EQ(static_cast<int>(r.calls.size()), kRenameTries);
    EXPECT_EQ(r.pauses, kRenameTries - 1);
    EXPECT_EQ(kRenamePause * (kRenameTries - 1), std::chrono::seconds(2));
}

TEST(RenomeacaoComRepeticao, OtherErrorsAreNotRetried) {
    Roteiro r;
    r.moves = {kFileNotFound};
    auto done = replace_file_with("a.tmp", "a.json", false, r.chamadas());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, error_text(kFileNotFound));
    EXPECT_EQ(r.calls, std::vector<std::string>{"move"});
    EXPECT_EQ(r.pauses, 0);
}

TEST(RenomeacaoComRepeticao, TheRealCallsReplaceAnExistingFile) {
    test::TempDir tmp;
    const auto final_path = tmp / "estado.json";
    const auto temp = tmp / "estado.tmp";
    ASSERT_TRUE(write_file(final_path, "velho"));
    ASSERT_TRUE(write_file(temp, "novo"));
    ASSERT_TRUE(replace_file(temp, final_path));
    auto back = read_file(final_path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "novo");
    EXPECT_FALSE(std::filesystem::exists(temp));
}

} // namespace
} // namespace sms::os
