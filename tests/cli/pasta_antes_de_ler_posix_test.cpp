// Entry points that read the data folder before writing to it secure it first (the POSIX
// stand-in: mode 0700), also when they then fail.
#include "config/pasta_dados.hpp"
#include "main/cli/comandos.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace sms::cli {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(PastaAntesDeLer, EachReaderSecuresAnOpenFolderFirst) {
    const std::vector<std::string> commands[] = {
        {"vincular", "ABC123", "--chipeira", "COM99"}, // fails: no such chipeira
        {"desvincular", "--chipeira", "COM99"},        // fails: nothing linked
        {"status"},
    };
    for (const auto& args : commands) {
        test::DataRoot root;
        std::filesystem::create_directories(root.data() / "credenciais");
        ::chmod(root.data().c_str(), 0755); // as made by someone else, open to all
        test::write_all(config::state_path(), "{}");
        std::string out, err;
        (void)dispatch(args, {[&](std::string_view s) { out.append(s); },
                              [&](std::string_view s) { err.append(s); }});
        EXPECT_EQ(mode_of(root.data()), 0700u) << args[0] << ": " << out << err;
    }
}

} // namespace
} // namespace sms::cli
