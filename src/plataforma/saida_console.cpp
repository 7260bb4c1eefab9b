#include "plataforma/saida_console.hpp"

namespace sms::os {

namespace {
constexpr unsigned kUtf8CodePage = 65001;
} // namespace

OutputChoice choose_output(OutputKind kind, unsigned console_code_page) {
    switch (kind) {
    case OutputKind::Console:
        return {OutputEncoding::Wide, 0};
    case OutputKind::Pipe:
        // Whoever reads the pipe decodes with the console's page; without a console nobody
        // says otherwise, and UTF-8 loses nothing.
        if (console_code_page != 0 && console_code_page != kUtf8CodePage) {
            return {OutputEncoding::CodePage, console_code_page};
        }
        return {OutputEncoding::Utf8, 0};
    case OutputKind::File:
    case OutputKind::Other:
        return {OutputEncoding::Utf8, 0};
    case OutputKind::None:
        break;
    }
    return {OutputEncoding::Nothing, 0};
}

bool turn_on_console_colour(ConsoleModes& modes) {
    auto mode = modes.get();
    if (!mode) {
        return false;
    }
    if ((*mode & kVirtualTerminalProcessing) != 0) {
        return true;
    }
    return modes.set(*mode | kVirtualTerminalProcessing);
}

bool no_color_requested(const std::optional<std::string>& no_color) {
    return no_color && !no_color->empty();
}

std::string_view ascii_fallback(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
        std::string_view text;
    };
    // Latin-1 letters with marks, then the typography Portuguese texts carry.
    static constexpr Range kTable[] = {
        {0xC0, 0xC5, "A"},      {0xC6, 0xC6, "AE"},      {0xC7, 0xC7, "C"},
        {0xC8, 0xCB, "E"},      {0xCC, 0xCF, "I"},       {0xD0, 0xD0, "D"},
        {0xD1, 0xD1, "N"},      {0xD2, 0xD6, "O"},       {0xD7, 0xD7, "x"},
        {0xD8, 0xD8, "O"},      {0xD9, 0xDC, "U"},       {0xDD, 0xDD, "Y"},
        {0xDF, 0xDF, "ss"},     {0xE0, 0xE5, "a"},       {0xE6, 0xE6, "ae"},
        {0xE7, 0xE7, "c"},      {0xE8, 0xEB, "e"},       {0xEC, 0xEF, "i"},
        {0xF1, 0xF1, "n"},      {0xF2, 0xF6, "o"},       {0xF8, 0xF8, "o"},
        {0xF9, 0xFC, "u"},      {0xFD, 0xFD, "y"},       {0xFF, 0xFF, "y"},
        {0xA0, 0xA0, " "},      {0xAA, 0xAA, "a"},       {0xBA, 0xBA, "o"},
        {0xAB, 0xAB, "\""},     {0xBB, 0xBB, "\""},      {0xB0, 0xB0, "o"},
        {0x2010, 0x2015, "-"},  {0x2018, 0x201B, "'"},   {0x201C, 0x201F, "\""},
        {0x2022, 0x2022, "*"},  {0x2026, 0x2026, "..."}, {0x2190, 0x2190, "<-"},
        {0x2192, 0x2192, "->"},
    };
    if (c < 0x80) {
        return "?"; // ASCII is in every page; only a control of the caller's gets here
    }
    for (const auto& r : kTable) {
        if (c >= r.first && c <= r.last) {
            return r.text;
        }
    }
    return "?";
}

} // namespace sms::os
