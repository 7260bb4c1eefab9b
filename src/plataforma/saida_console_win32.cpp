#include "plataforma/saida_console.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

namespace sms::os {

namespace {

constexpr unsigned kUtf8CodePage = 65001;

OutputKind kind_of(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return OutputKind::None;
    }
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        return OutputKind::Console;
    }
    switch (GetFileType(h)) {
    case FILE_TYPE_PIPE:
        return OutputKind::Pipe;
    case FILE_TYPE_DISK:
        return OutputKind::File;
    case FILE_TYPE_CHAR:
        return OutputKind::Other;
    default:
        return OutputKind::None;
    }
}

class HandleModes final : public ConsoleModes {
public:
    explicit HandleModes(HANDLE h) : h_(h) {}
    std::optional<std::uint32_t> get() override {
        DWORD mode = 0;
        if (h_ == nullptr || h_ == INVALID_HANDLE_VALUE || !GetConsoleMode(h_, &mode)) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(mode);
    }
    bool set(std::uint32_t mode) override { return SetConsoleMode(h_, mode) != 0; }

private:
    HANDLE h_;
};

// Pages whose conversion takes no flags and no default character (MultiByteToWideChar docs).
bool takes_no_flags(unsigned cp) {
    return cp == 42 || cp == 65000 || (cp >= 50220 && cp <= 50229) || (cp >= 57002 && cp <= 57011);
}

// One piece of UTF-16 in `cp`; false when a character had to be replaced by the default one.
bool convert(unsigned cp, std::wstring_view w, std::string& out) {
    const DWORD flags = takes_no_flags(cp) ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used = takes_no_flags(cp) ? nullptr : &used_default;
    const char* fallback = takes_no_flags(cp) ? nullptr : "?";
    int n = WideCharToMultiByte(cp, flags, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                fallback, used);
    if (n <= 0) {
        return false;
    }
    std::string piece(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, flags, w.data(), static_cast<int>(w.size()), piece.data(), n, fallback,
                        used);
    if (used_default) {
        return false;
    }
    out += piece;
    return true;
}

void write_bytes(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

void write_handle(DWORD which, std::string_view text) {
    if (text.empty()) {
        return;
    }
    HANDLE h = GetStdHandle(which);
    const OutputKind kind = kind_of(h);
    const OutputChoice choice =
        choose_output(kind, kind == OutputKind::Pipe ? GetConsoleOutputCP() : 0);
    switch (choice.encoding) {
    case OutputEncoding::Wide: {
        std::wstring w = widen(text);
        std::wstring_view rest = w;
        while (!rest.empty()) {
            DWORD written = 0;
            if (!WriteConsoleW(h, rest.data(), static_cast<DWORD>(rest.size()), &written,
                               nullptr) ||
                written == 0) {
                return;
            }
            rest.remove_prefix(written);
        }
        return;
    }
    case OutputEncoding::CodePage:
        write_bytes(h, encode_for_code_page(text, choice.code_page));
        return;
    case OutputEncoding::Utf8:
        write_bytes(h, text);
        return;
    case OutputEncoding::Nothing:
        return;
    }
}

} // namespace

std::string encode_for_code_page(std::string_view utf8, unsigned code_page) {
    if (code_page == kUtf8CodePage || utf8.empty()) {
        return std::string(utf8);
    }
    const std::wstring w = widen(utf8);
    std::string out;
    if (convert(code_page, w, out)) {
        return out;
    }
    if (!IsValidCodePage(code_page)) {
        return std::string(utf8);
    }
    // Some character is missing from the page: one character (a surrogate pair stays whole) at
    // a time, the missing ones as ASCII look-alikes.
    out.clear();
    for (size_t i = 0; i < w.size();) {
        size_t len = 1;
        char32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
            w[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            len = 2;
        }
        if (!convert(code_page, std::wstring_view(w).substr(i, len), out)) {
            out += ascii_fallback(c);
        }
        i += len;
    }
    return out;
}

bool stdout_takes_colour() {
    HandleModes modes(GetStdHandle(STD_OUTPUT_HANDLE));
    return turn_on_console_colour(modes);
}

void write_stdout(std::string_view text) {
    write_handle(STD_OUTPUT_HANDLE, text);
}
void write_stderr(std::string_view text) {
    write_handle(STD_ERROR_HANDLE, text);
}

} // namespace sms::os
