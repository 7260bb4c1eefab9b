#include "config/credencial.hpp"
#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/protecao.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <type_traits>

namespace sms {
namespace {

using config::Credencial;
namespace fs = std::filesystem;

Credencial sample(std::string chave = "0123456789abcdef") {
    return Credencial{
        "projeto-x",  "AIzaApiKey", "chip-42", std::move(chave), "1//rt-SECRET-refresh-token-ção",
        1735689600123};
}

// Native names: a name that is not valid Unicode must not break the comparison.
std::set<fs::path> names_in(const fs::path& dir) {
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.insert(e.path().filename());
    }
    return out;
}

class CredencialStore : public ::testing::Test {
protected:
    test::DataRoot root;
};

TEST(CredencialPlain, CompactFormWithKeysInOrder) {
    Credencial c{"p", "k\"q", "id", "ch", "rt\\/\n", -5};
    EXPECT_EQ(config::credential_to_plain(c),
              R"({"projectId":"p","apiKey":"k\"q","chipeiraId":"id","chave":"ch",)"
              R"("refreshToken":"rt\\/\n","vinculadaEm":-5})");
    // Non-ASCII stays UTF-8, not \u escapes.
    c.projectId = "ação";
    EXPECT_NE(config::credential_to_plain(c).find("ação"), std::string::npos);
    EXPECT_EQ(config::credential_from_plain(config::credential_to_plain(c)).value(), c);
}

TEST(CredencialPlain, ReadingRules) {
    // Absent vinculadaEm reads as 0; unknown keys and trailing white space are fine.
    auto c = config::credential_from_plain(
        R"({"projectId":"p","apiKey":"a","chipeiraId":"i","chave":"c","refreshToken":"r",)"
        R"("extra":[1]} )"
        "\n");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->vinculadaEm, 0);
    EXPECT_EQ(c->refreshToken, "r");

    const char* bad[] = {
        R"({"apiKey":"a","chipeiraId":"i","chave":"c","refreshToken":"r"})",
        R"({"projectId":1,"apiKey":"a","chipeiraId":"i","chave":"c","refreshToken":"r"})",
        R"({"projectId":"p","projectId":"p","apiKey":"a","chipeiraId":"i","chave":"c","refreshToken":"r"})",
        R"({"projectId":"p","apiKey":"a","chipeiraId":"i","chave":"c","refreshToken":"r","vinculadaEm":1.5})",
        R"({"projectId":"p","apiKey":"a","chipeiraId":"i","chave":"c","refreshToken":"r","vinculadaEm":9223372036854775808})",
        R"({"projectId":"p","apiKey":"a","chipeiraId":"i","chave":"c","refreshToken":"r","vinculadaEm":"1"})",
        R"({"projectId":"p","apiKey":"a","chipeiraId":"i","chave":"c","refreshToken":"r"} x)",
        R"(["projectId"])",
        "",
    };
    for (const char* text : bad) {
        auto r = config::credential_from_plain(text);
        EXPECT_FALSE(r) << text;
        if (!r) {
            EXPECT_FALSE(r.error().message.empty());
        }
    }
    auto big = config::credential_from_plain(
        R"({"projectId":"p","apiKey":"a","chipeiraId":"i","chave":"c","refreshToken":"r",)"
        R"("vinculadaEm":-9223372036854775808})");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->vinculadaEm, std::numeric_limits<std::int64_t>::min());
}

TEST_F(CredencialStore, SaveThenLoadGivesTheSameRecordAndNoClearToken) {
    auto c = sample();
    ASSERT_TRUE(config::save_credential(c));
    auto file = config::credentials_dir() / "0123456789abcdef.bin";
    ASSERT_TRUE(fs::exists(file));
    const auto bytes = test::read_all(file);
    EXPECT_EQ(bytes.find("SECRET"), std::string::npos);
    EXPECT_EQ(bytes.find("refreshToken"), std::string::npos);
    EXPECT_EQ(bytes.find("AIzaApiKey"), std::string::npos);
    // The temporary file is gone, only the final name remains.
    EXPECT_EQ(names_in(config::credentials_dir()), std::set<fs::path>{"0123456789abcdef.bin"});

    auto back = config::load_credential("0123456789abcdef");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c);

    // A renewed token replaces the file whole.
    c.refreshToken = "novo-token";
    ASSERT_TRUE(config::save_credential(c));
    EXPECT_EQ(config::load_credential("0123456789abcdef").value().refreshToken, "novo-token");
}

TEST_F(CredencialStore, UpdateReplacesOnlyAFileThatIsThere) {
    auto c = sample();
    // Unlinked (no file): nothing written, not even a temporary file.
    auto missing = config::update_credential(c);
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(*missing);
    EXPECT_FALSE(fs::exists(config::credential_path(c.chave)));
    if (fs::exists(config::credentials_dir())) {
        EXPECT_TRUE(names_in(config::credentials_dir()).empty());
    }
    ASSERT_TRUE(config::save_credential(c));
    c.refreshToken = "novo-token";
    auto updated = config::update_credential(c);
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_TRUE(*updated);
    EXPECT_EQ(config::load_credential(c.chave).value().refreshToken, "novo-token");
    EXPECT_EQ(names_in(config::credentials_dir()), std::set<fs::path>{c.chave + ".bin"});
}

TEST_F(CredencialStore, MissingFileIsNotLinkedWithCause) {
    auto r = config::load_credential("ffffffffffffffff");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "chipeira não vinculada");
    ASSERT_EQ(r.error().causes.size(), 1u);
    EXPECT_FALSE(r.error().causes[0].empty());
    EXPECT_TRUE(config::ensure_not_linked("ffffffffffffffff"));
}

TEST_F(CredencialStore, CorruptFileFailsToLoadButStillCountsAsLinked) {
    ASSERT_TRUE(os::create_dirs(config::credentials_dir()));
    for (const std::string& content : {std::string(), std::string("lixo"), std::string(300, 'z')}) {
        test::write_all(config::credentials_dir() / "aaaaaaaaaaaaaaaa.bin", content);
        auto r = config::load_credential("aaaaaaaaaaaaaaaa");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("DPAPI falhou: ")) << r.error().message;
        auto linked = config::ensure_not_linked("aaaaaaaaaaaaaaaa");
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error().message,
                  "esta chipeira já está vinculada: desvincule antes de usar outro código");
        EXPECT_TRUE(config::load_all_credentials().empty());
        EXPECT_TRUE(fs::exists(config::credentials_dir() / "aaaaaaaaaaaaaaaa.bin"));
    }
}

TEST_F(CredencialStore, ProtectedButInvalidRecordIsTheReadersError) {
    ASSERT_TRUE(os::create_dirs(config::credentials_dir()));
    auto sealed = os::protect(R"({"projectId":"p"})");
    ASSERT_TRUE(sealed);
    test::write_all(config::credentials_dir() / "bbbbbbbbbbbbbbbb.bin", *sealed);
    auto r = config::load_credential("bbbbbbbbbbbbbbbb");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.starts_with("DPAPI"));
    EXPECT_NE(r.error().message.find("apiKey"), std::string::npos) << r.error().message;
}

TEST_F(CredencialStore, StoredChaveIsReturnedAsStored) {
    // The file name picks the file; the record keeps its own key.
    ASSERT_TRUE(os::create_dirs(config::credentials_dir()));
    auto sealed = os::protect(config::credential_to_plain(sample("outra")));
    ASSERT_TRUE(sealed);
    test::write_all(config::credentials_dir() / "nome.bin", *sealed);
    EXPECT_EQ(config::load_credential("nome").value().chave, "outra");
}

TEST_F(CredencialStore, ListingTakesOnlyReadableBinFiles) {
    ASSERT_TRUE(config::save_credential(sample("1111111111111111")));
    ASSERT_TRUE(config::save_credential(sample("2222222222222222")));
    const auto dir = config::credentials_dir();
    const auto good = test::read_all(dir / "1111111111111111.bin");
    // Valid protected records under names that must not count.
    test::write_all(dir / "3333333333333333.BIN", good);
    test::write_all(dir / "4444444444444444.json", good);
    test::write_all(dir / "5555555555555555.tmp", good);
    test::write_all(dir / "6666666666666666.bin.tmp", good);
    test::write_all(dir / "teste-gravacao.tmp", "ok");
    test::write_all(dir / "corrompido.bin", "nao e credencial");
    fs::create_directories(dir / "pasta.bin");
    if constexpr (std::is_same_v<fs::path::value_type, char>) {
        // A name that is not UTF-8 is skipped, not taken in some lossy form.
        test::write_all(dir / fs::path(std::string("\xff\xfe.bin")), good);
    } else {
        fs::path lone(std::wstring(L"\xD800x.bin"));
        test::write_all(dir / lone, good);
    }
    const auto before = names_in(dir);

    auto all = config::load_all_credentials();
    std::vector<std::string> keys;
    for (const auto& c : all) {
        keys.push_back(c.chave);
    }
    std::sort(keys.begin(), keys.end());
    // Every copy of "good" holds the key 1111..., so any wrongly taken file would show up twice.
    EXPECT_EQ(keys, (std::vector<std::string>{"1111111111111111", "2222222222222222"}));
    EXPECT_EQ(names_in(dir), before); // nothing deleted
}

TEST_F(CredencialStore, AbsentFolderListsNothing) {
    EXPECT_FALSE(fs::exists(config::credentials_dir()));
    EXPECT_TRUE(config::load_all_credentials().empty());
}

TEST_F(CredencialStore, DeleteRemovesOnlyThatKeyAndIgnoresMissing) {
    ASSERT_TRUE(config::save_credential(sample("1111111111111111")));
    ASSERT_TRUE(config::save_credential(sample("2222222222222222")));
    config::delete_credential("1111111111111111");
    config::delete_credential("1111111111111111");
    config::delete_credential("9999999999999999");
    EXPECT_TRUE(config::ensure_not_linked("1111111111111111"));
    EXPECT_FALSE(config::ensure_not_linked("2222222222222222"));
    EXPECT_EQ(names_in(config::credentials_dir()), std::set<fs::path>{"2222222222222222.bin"});
}

TEST_F(CredencialStore, SaveCreatesTheFolderAndReportsWriteFailures) {
    ASSERT_FALSE(fs::exists(config::data_dir()));
    ASSERT_TRUE(config::save_credential(sample()));
    EXPECT_TRUE(fs::exists(config::credentials_dir()));

    // A folder where the final file should go: the rename fails, the error names the path.
    fs::create_directories(config::credentials_dir() / "cccccccccccccccc.bin" / "dentro");
    auto r = config::save_credential(sample("cccccccccccccccc"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "gravar a credencial em " +
                  os::path_to_utf8(config::credentials_dir() / "cccccccccccccccc.bin"));
    EXPECT_EQ(r.error().causes.size(), 1u);
}

TEST_F(CredencialStore, FolderThatCannotBeCreatedIsTheOsError) {
    fs::create_directories(config::data_dir());
    test::write_all(config::credentials_dir(), "um arquivo no lugar da pasta");
    auto r = config::save_credential(sample());
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.starts_with("gravar"));
    EXPECT_FALSE(r.error().message.starts_with("DPAPI"));
}

} // namespace
} // namespace sms
