// Damaged files in place of config.json, a credential and a queue entry: the reader gives a
// clear error or skips the entry, and the file stays exactly as it was.
#include "config/configuracao.hpp"
#include "config/credencial.hpp"
#include "config/fila.hpp"
#include "config/pasta_dados.hpp"
#include "parse/json_estrito.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/protecao.hpp"
#include "support/arquivos_ruins.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace sms::config {
namespace {

namespace fs = std::filesystem;

Credencial sample_credential(std::string chave) {
    return Credencial{"projeto-x", "AIzaApiKey", "chip-42", std::move(chave), "1//rt-token", 17};
}

SmsPendente sample_sms() {
    SmsPendente s;
    s.id = "0123456789abcdef4123856789abcdef";
    s.chipeira = "00a1b2c3d4e5f607";
    s.slot = 1;
    s.porta = "COM7";
    s.texto = "Seu código é 4821";
    s.codigo = "4821";
    s.recebidoEm = "2026-03-01T14:05:09.120Z";
    return s;
}

// The file must be left byte for byte: compared by size and hash, not by a second copy.
struct Impressao {
    std::uintmax_t size;
    std::size_t hash;
    bool operator==(const Impressao&) const = default;
};
Impressao fingerprint(const fs::path& p) {
    const auto bytes = test::read_all(p);
    return {bytes.size(), std::hash<std::string>{}(bytes)};
}

const std::string kConfig = std::string(kDefaultConfigText);
const std::string kConfigRepeated = R"({"ports": ["COM3"], "baudRate": 9600, "ports": []})";
const std::string kCredential = credential_to_plain(sample_credential("2222222222222222"));
const std::string kCredentialRepeated =
    R"({"projectId":"p","apiKey":"k","chipeiraId":"c","chave":"2222222222222222",)"
    R"("refreshToken":"r","refreshToken":"outro"})";
const std::string kSms = sms_to_json(sample_sms());
const std::string kSmsRepeated =
    R"({"id":"fedcba9876543210fedcba9876543210","slot":1,"porta":"COM7","texto":"a",)"
    R"("texto":"b","recebidoEm":"2026-03-01T14:05:09.120Z"})";

class Ruins : public testing::TestWithParam<test::ArquivoRuim> {
protected:
    void SetUp() override { bytes_ = GetParam().bytes(); }
    void put(const fs::path& p) {
        ASSERT_TRUE(os::create_dirs(p.parent_path()));
        test::write_all(p, bytes_);
        before_ = fingerprint(p);
    }
    void expect_untouched(const fs::path& p) {
        ASSERT_TRUE(fs::is_regular_file(p)) << p << " was removed";
        EXPECT_EQ(fingerprint(p), before_) << p << " was changed";
    }

    test::DataRoot root_;
    std::string bytes_;
    Impressao before_{};
};

class RuinsConfig : public Ruins {};
class RuinsCredencial : public Ruins {};
class RuinsCredencialSelada : public Ruins {};
class RuinsFila : public Ruins {};

TEST_P(RuinsConfig, FailsClearlyAndIsNeverReplacedByTheDefaults) {
    put(config_path());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto cfg = load_config();
        ASSERT_FALSE(cfg) << "accepted, " << cfg->ports.size() << " ports";
        EXPECT_TRUE(test::mensagem_clara(cfg.error().message))
            << cfg.error().message.size() << " bytes: " << cfg.error().message.substr(0, 300);
    }
    expect_untouched(config_path());
}

TEST_P(RuinsCredencial, UnprotectedFileIsSkippedAndKept) {
    ASSERT_TRUE(save_credential(sample_credential("1111111111111111")));
    const auto bad = credential_path("2222222222222222");
    put(bad);

    auto r = load_credential("2222222222222222");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("DPAPI falhou: ")) << r.error().message;
    EXPECT_TRUE(test::mensagem_clara(r.error().message)) << r.error().message.substr(0, 300);
    const auto all = load_all_credentials();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].chave, "1111111111111111");
    EXPECT_FALSE(ensure_not_linked("2222222222222222")) << "a damaged file still links";
    expect_untouched(bad);
}

TEST_P(RuinsCredencialSelada, ProtectedDamageIsTheReadersClearErrorAndKept) {
    ASSERT_TRUE(save_credential(sample_credential("1111111111111111")));
    auto sealed = os::protect(bytes_);
    ASSERT_TRUE(sealed) << sealed.error().message;
    bytes_ = std::move(*sealed);
    const auto bad = credential_path("2222222222222222");
    put(bad);

    auto r = load_credential("2222222222222222");
    ASSERT_FALSE(r) << "accepted";
    EXPECT_FALSE(r.error().message.starts_with("DPAPI")) << r.error().message;
    EXPECT_TRUE(test::mensagem_clara(r.error().message))
        << r.error().message.size() << " bytes: " << r.error().message.substr(0, 300);
    const auto all = load_all_credentials();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].chave, "1111111111111111");
    expect_untouched(bad);
}

TEST_P(RuinsFila, EntryIsSkippedAndKeptWhileGoodOnesAreListed) {
    ASSERT_TRUE(os::create_dirs(queue_dir()));
    const auto good = queue_dir() / "20260301140509120_0123456789abcdef4123856789abcdef.json";
    test::write_all(good, kSms);
    // Named to sort first: a bad entry must not hide the ones after it.
    const auto bad = queue_dir() / "20260301140509000_fedcba9876543210fedcba9876543210.json";
    put(bad);

    const auto listed = list_queue();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, good);
    EXPECT_EQ(listed[0].sms, sample_sms());
    expect_untouched(bad);
}

std::string case_name(const testing::TestParamInfo<test::ArquivoRuim>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Damaged, RuinsConfig,
                         testing::ValuesIn(test::arquivos_ruins(kConfig, kConfigRepeated)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Damaged, RuinsCredencial,
                         testing::ValuesIn(test::arquivos_ruins(kCredential, kCredentialRepeated)),
                         case_name);
// Without the 100 MB ones: the unprotected case reads those already, and sealing 100 MB costs
// 20 s under Wine.
std::vector<test::ArquivoRuim> small_ones(std::vector<test::ArquivoRuim> all) {
    std::erase_if(all, [](const auto& a) { return std::string_view(a.name).starts_with("huge"); });
    return all;
}
INSTANTIATE_TEST_SUITE_P(Damaged, RuinsCredencialSelada,
                         testing::ValuesIn(small_ones(test::arquivos_ruins(kCredential,
                                                                           kCredentialRepeated))),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Damaged, RuinsFila,
                         testing::ValuesIn(test::arquivos_ruins(kSms, kSmsRepeated)), case_name);

// A folder where the file should be: an error (config) or nothing listed, and it stays.
TEST(RuinsPastas, FolderInPlaceOfAFileIsAnErrorOrSkipped) {
    test::DataRoot root;
    fs::create_directories(config_path());
    fs::create_directories(credential_path("3333333333333333"));
    fs::create_directories(queue_dir() / "20260301140509000_fedcba9876543210fedcba9876543210.json");

    auto cfg = load_config();
    ASSERT_FALSE(cfg);
    EXPECT_TRUE(test::mensagem_clara(cfg.error().message)) << cfg.error().message;
    EXPECT_TRUE(load_all_credentials().empty());
    EXPECT_TRUE(list_queue().empty());
    EXPECT_TRUE(fs::is_directory(config_path()));
    EXPECT_TRUE(fs::is_directory(credential_path("3333333333333333")));
    EXPECT_TRUE(
        fs::is_directory(queue_dir() / "20260301140509000_fedcba9876543210fedcba9876543210.json"));
}

// The reader's own text for damaged input: valid UTF-8, the quoted token cut to its end.
TEST(RuinsMensagens, ReaderErrorsQuoteLittleAndOnlyValidText) {
    struct Case {
        const char* name;
        std::string text;
        std::string part; // must still be in the message
    };
    const std::vector<Case> cases = {
        {"long token", "{\"ports\": [\"" + std::string(100000, 'A') + "\u00e9", "line 1"},
        {"invalid byte", "{\"ports\": [\"CO\xffM\"]}", "UTF-8"},
        {"latin1 in a key", "{\"configura\xe7\xe3o\": 1}", "line 1, column"},
        {"long repeated key",
         "{\"" + std::string(5000, 'k') + "\": 1, \"" + std::string(5000, 'k') + "\": 2}",
         "chave repetida: \"kkk"},
        {"long wrong value", "{\"ports\": \"" + std::string(100000, 'C') + "\"}", "ports"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_config(c.text);
        ASSERT_FALSE(r);
        EXPECT_TRUE(test::mensagem_clara(r.error().message))
            << r.error().message.size() << " bytes: " << r.error().message.substr(0, 300);
        EXPECT_NE(r.error().message.find(c.part), std::string::npos) << r.error().message;
    }
    // What is kept of a long token is its end, where the reader stopped.
    auto r = parse::parse_json_strict("[\"" + std::string(1000, 'x') + "\xc3\xa9\x01");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("\u2026xxxx"), std::string::npos) << r.error().message;
}

} // namespace
} // namespace sms::config
