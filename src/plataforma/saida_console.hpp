#pragma once
// Text for standard output and standard error in what the receiving side decodes, and
// whether colour codes reach something that draws them.
//
// Windows: a console gets UTF-16 (WriteConsoleW); a pipe, when a console is attached, gets
// the console's output code page, because that is how PowerShell (`| Out-Host`) and cmd's
// filters read a native program's output; a file, or a pipe with no console anywhere, gets
// UTF-8. Colours only on a console whose virtual-terminal processing is on.
// POSIX: UTF-8 always; colours only on a terminal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sms::os {

// What a standard handle leads to.
enum class OutputKind {
    Console, // GetConsoleMode succeeds
    Pipe,    // FILE_TYPE_PIPE
    File,    // FILE_TYPE_DISK
    Other,   // another character device (NUL, a serial port)
    None,    // no usable handle
};

enum class OutputEncoding { Wide, CodePage, Utf8, Nothing };

struct OutputChoice {
    OutputEncoding encoding = OutputEncoding::Utf8;
    unsigned code_page = 0; // for CodePage
    bool operator==(const OutputChoice&) const = default;
};

// `console_code_page`: GetConsoleOutputCP, 0 when no console is attached. A console code page
// of UTF-8 (65001) needs no conversion.
OutputChoice choose_output(OutputKind kind, unsigned console_code_page);

inline constexpr std::uint32_t kVirtualTerminalProcessing = 0x0004;

// The console mode calls on one handle, so the colour decision can be checked call by call.
class ConsoleModes {
public:
    virtual ~ConsoleModes() = default;
    virtual std::optional<std::uint32_t> get() = 0; // GetConsoleMode; nothing: not a console
    virtual bool set(std::uint32_t mode) = 0;       // SetConsoleMode
};

// True when colour codes will be drawn: the handle is a console and virtual-terminal
// processing is on, or was just turned on successfully (classic consoles refuse the flag).
bool turn_on_console_colour(ConsoleModes& modes);

// NO_COLOR's rule: set to anything but the empty text means no colour.
bool no_color_requested(const std::optional<std::string>& no_color);

// A readable ASCII stand-in for a character a code page lacks: "ã" -> "a", "ç" -> "c",
// "…" -> "...", curly quotes -> straight ones; "?" when there is none.
std::string_view ascii_fallback(char32_t c);

// Windows only: UTF-8 text in `code_page`, each character the page lacks replaced by
// ascii_fallback (no best-fit guesses of the system's).
std::string encode_for_code_page(std::string_view utf8, unsigned code_page);

// Whether the log's terminal copy on standard output may carry colour codes (turns the
// console's virtual-terminal processing on when it can). Call once, before writing.
bool stdout_takes_colour();

// UTF-8 text to standard output / standard error, unbuffered, as described above.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

} // namespace sms::os
