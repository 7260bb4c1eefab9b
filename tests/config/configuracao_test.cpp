#include "config/configuracao.hpp"
#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sms::config {
namespace {

struct ParseCase {
    const char* name;
    std::string text;
    std::optional<Config> expected; // nullopt: must fail
    std::string error_part;         // a piece of the failure text
};

Config with(std::vector<std::string> ports, std::uint32_t baud, std::uint64_t poll,
            bool awake = true) {
    return Config{std::move(ports), baud, poll, awake};
}

TEST(ParseConfig, GivesSettingsOrTheReadersError) {
    const std::vector<ParseCase> cases = {
        ParseCase{"empty_object", "{}", with({}, 115200, 20), ""},
        ParseCase{"only_baud", R"({"baudRate": 9600})", with({}, 9600, 20), ""},
        ParseCase{"ports_in_given_order", R"({"ports": ["COM5", "COM3"]})",
                  with({"COM5", "COM3"}, 115200, 20), ""},
        ParseCase{"unknown_keys_ignored", R"({"x": {"y": [1, 2]}, "pollSeconds": 5})",
                  with({}, 115200, 5), ""},
        ParseCase{"u32_max", R"({"baudRate": 4294967295})", with({}, 4294967295u, 20), ""},
        ParseCase{"u64_max", R"({"pollSeconds": 18446744073709551615})",
                  with({}, 115200, 18446744073709551615ull), ""},
        ParseCase{"trailing_whitespace", "{}\n  \t\r\n", with({}, 115200, 20), ""},
        ParseCase{"negative_poll", R"({"pollSeconds": -1})", std::nullopt, "pollSeconds"},
        ParseCase{"fractional_poll", R"({"pollSeconds": 1.5})", std::nullopt, "pollSeconds"},
        ParseCase{"baud_above_u32", R"({"baudRate": 4294967296})", std::nullopt, "baudRate"},
        ParseCase{"poll_above_u64", R"({"pollSeconds": 18446744073709551616})", std::nullopt,
                  "pollSeconds"},
        ParseCase{"baud_as_text", R"({"baudRate": "9600"})", std::nullopt, "baudRate"},
        ParseCase{"awake_off", R"({"keepAwake": false})", with({}, 115200, 20, false), ""},
        ParseCase{"awake_on", R"({"keepAwake": true})", with({}, 115200, 20, true), ""},
        // Only JSON's own booleans: "false" as text or 0 would silently mean "keep awake".
        ParseCase{"awake_as_text", R"({"keepAwake": "false"})", std::nullopt,
                  "\"keepAwake\": esperado true ou false, encontrado \"false\""},
        ParseCase{"awake_as_number", R"({"keepAwake": 0})", std::nullopt, "keepAwake"},
        ParseCase{"awake_null", R"({"keepAwake": null})", std::nullopt, "keepAwake"},
        ParseCase{"ports_not_list", R"({"ports": "COM3"})", std::nullopt, "ports"},
        ParseCase{"port_not_text", R"({"ports": ["COM3", 4]})", std::nullopt, "ports"},
        ParseCase{"repeated_key", R"({"baudRate": 9600, "baudRate": 19200})", std::nullopt,
                  "baudRate"},
        ParseCase{"repeated_key_nested", R"({"x": {"a": 1, "a": 2}})", std::nullopt, "\"a\""},
        ParseCase{"trailing_garbage", "{} x", std::nullopt, "line 1, column 4"},
        ParseCase{"second_line_error", "{\n  \"ports\": [,]\n}", std::nullopt, "line 2"},
        ParseCase{"empty_file", "", std::nullopt, "unexpected end of input"},
        ParseCase{"only_spaces", "   ", std::nullopt, "unexpected end of input"},
        ParseCase{"not_an_object", "[]", std::nullopt, "objeto"},
        ParseCase{"invalid_utf8", "{\"ports\": [\"COM\xff\"]}", std::nullopt, "UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = parse_config(c.text);
        if (c.expected) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ(*r, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name << " accepted: " << c.text;
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos)
                << c.name << ": " << r.error().message;
        }
    }
}

TEST(ParseConfig, ErrorHasNoLibraryTag) {
    auto r = parse_config("{");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.find("[json.exception"), std::string::npos) << r.error().message;
}

class LoadConfig : public ::testing::Test {
protected:
    test::DataRoot root;
};

TEST_F(LoadConfig, MissingFileWritesTheExactDefaults) {
    auto r = load_config();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, Config{});
    EXPECT_EQ(test::read_all(config_path()), "{\n  \"ports\": [],\n  \"baudRate\": 115200,\n"
                                             "  \"pollSeconds\": 20\n}");
    // The default text reads back as the defaults.
    EXPECT_EQ(parse_config(kDefaultConfigText).value(), Config{});
}

TEST_F(LoadConfig, ExistingFileIsReadAndNotRewritten) {
    std::filesystem::create_directories(data_dir());
    const std::string text = "{}";
    test::write_all(config_path(), text);
    auto r = load_config();
    ASSERT_TRUE(r);
    EXPECT_EQ(test::read_all(config_path()), text);
}

TEST_F(LoadConfig, BrokenFileFailsAndStaysAsItWas) {
    std::filesystem::create_directories(data_dir());
    const std::string text = "{\"baudRate\": 9600,,}";
    test::write_all(config_path(), text);
    auto r = load_config();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("line 1"), std::string::npos) << r.error().message;
    EXPECT_EQ(test::read_all(config_path()), text);
}

TEST_F(LoadConfig, PresentButUnreadableIsNeverReplaced) {
    // A folder named config.json: there, but not readable as a file.
    std::filesystem::create_directories(config_path() / "keep");
    auto r = load_config();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "não foi possível ler " + os::path_to_utf8(config_path()));
    ASSERT_EQ(r.error().causes.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(config_path() / "keep"));
}

TEST_F(LoadConfig, UnwritableDataFolderIsTheOsError) {
    // A file where the data folder should be: creating the folder fails.
    test::write_all(root.root() / "SmsOlvan", "not a folder");
    auto r = load_config();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("os error"), std::string::npos) << r.error().message;
}

} // namespace
} // namespace sms::config
