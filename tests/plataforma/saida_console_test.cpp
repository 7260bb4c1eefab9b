// What standard output and error are written in, and when colour codes go out.
#include "plataforma/saida_console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sms {
namespace {

using os::OutputChoice;
using os::OutputEncoding;
using os::OutputKind;

TEST(OutputChoice, EachKindOfHandleGetsWhatItsReaderDecodes) {
    struct Case {
        OutputKind kind;
        unsigned console_cp;
        OutputChoice expected;
        const char* why;
    } cases[] = {
        {OutputKind::Console, 850, {OutputEncoding::Wide, 0}, "a console draws UTF-16 itself"},
        {OutputKind::Console, 0, {OutputEncoding::Wide, 0}, "page unknown, still a console"},
        {OutputKind::Pipe, 850, {OutputEncoding::CodePage, 850}, "`| Out-Host` on pt-BR Windows"},
        {OutputKind::Pipe, 437, {OutputEncoding::CodePage, 437}, "US console"},
        {OutputKind::Pipe, 1252, {OutputEncoding::CodePage, 1252}, "chcp 1252"},
        {OutputKind::Pipe, 65001, {OutputEncoding::Utf8, 0}, "chcp 65001: UTF-8 as it is"},
        {OutputKind::Pipe, 0, {OutputEncoding::Utf8, 0}, "no console anywhere (`| cat`)"},
        {OutputKind::File, 850, {OutputEncoding::Utf8, 0}, "`> arquivo.txt`"},
        {OutputKind::File, 0, {OutputEncoding::Utf8, 0}, "file, no console"},
        {OutputKind::Other, 850, {OutputEncoding::Utf8, 0}, "NUL or another device"},
        {OutputKind::None, 850, {OutputEncoding::Nothing, 0}, "no handle: nothing written"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::choose_output(c.kind, c.console_cp), c.expected) << c.why;
    }
}

// GetConsoleMode / SetConsoleMode as a script: what each returns, and what was asked.
struct ScriptedModes final : os::ConsoleModes {
    std::optional<std::uint32_t> mode;
    bool set_succeeds = true;
    std::vector<std::uint32_t> sets;

    std::optional<std::uint32_t> get() override { return mode; }
    bool set(std::uint32_t m) override {
        sets.push_back(m);
        if (set_succeeds) {
            mode = m;
        }
        return set_succeeds;
    }
};

TEST(ConsoleColour, OnlyWhenVirtualTerminalProcessingIsOn) {
    // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT, a console's usual mode.
    constexpr std::uint32_t kUsual = 0x0003;
    struct Case {
        std::optional<std::uint32_t> mode;
        bool set_succeeds;
        bool colour;
        std::vector<std::uint32_t> sets;
        const char* why;
    } cases[] = {
        {std::nullopt, true, false, {}, "not a console (file, pipe): mode untouched"},
        {kUsual | os::kVirtualTerminalProcessing, true, true, {}, "already on: nothing to set"},
        {kUsual, true, true, {kUsual | os::kVirtualTerminalProcessing}, "turned on"},
        {kUsual, false, false, {kUsual | os::kVirtualTerminalProcessing}, "classic console"},
    };
    for (const auto& c : cases) {
        ScriptedModes modes;
        modes.mode = c.mode;
        modes.set_succeeds = c.set_succeeds;
        EXPECT_EQ(os::turn_on_console_colour(modes), c.colour) << c.why;
        EXPECT_EQ(modes.sets, c.sets) << c.why;
    }
}

TEST(ConsoleColour, NoColorMeansSetToSomething) {
    // https://no-color.org: present and not empty.
    EXPECT_FALSE(os::no_color_requested(std::nullopt));
    EXPECT_FALSE(os::no_color_requested(std::string()));
    EXPECT_TRUE(os::no_color_requested(std::string("1")));
    EXPECT_TRUE(os::no_color_requested(std::string("0")));
}

TEST(AsciiFallback, PortugueseLettersAndTypographyStayReadable) {
    struct Case {
        char32_t c;
        const char* text;
    } cases[] = {
        {U'ã', "a"},  {U'á', "a"},          {U'â', "a"},  {U'à', "a"},      {U'Ã', "A"},
        {U'ç', "c"},  {U'Ç', "C"},          {U'é', "e"},  {U'ê', "e"},      {U'É', "E"},
        {U'í', "i"},  {U'ó', "o"},          {U'ô', "o"},  {U'õ', "o"},      {U'Õ', "O"},
        {U'ú', "u"},  {U'ü', "u"},          {U'º', "o"},  {U'ª', "a"},      {U'…', "..."},
        {U'“', "\""}, {U'”', "\""},         {U'‘', "'"},  {U'’', "'"},      {U'–', "-"},
        {U'—', "-"},  {U'•', "*"},          {U'«', "\""}, {U'\u00A0', " "}, {U'€', "?"},
        {U'漢', "?"}, {U'\U0001F600', "?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::ascii_fallback(c.c), c.text) << static_cast<std::uint32_t>(c.c);
    }
}

} // namespace
} // namespace sms
