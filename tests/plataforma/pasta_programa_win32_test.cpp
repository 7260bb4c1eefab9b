// The program folder's dialog: the exact calls against a scripted dialog, and the real one
// shown under this process and closed again. HRESULTs from the Win32 documentation:
// ERROR_CANCELLED as HRESULT = 0x800704C7, E_ACCESSDENIED = 0x80070005.
#include "plataforma/arquivos.hpp"
#include "plataforma/pasta_programa.hpp"
#include "plataforma/pasta_programa_win32.hpp"
#include "support/temp_dir.hpp"

#include <windows.h>

#include <shobjidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace sms::os {
namespace {

constexpr long kCancelled = static_cast<long>(0x800704C7);
constexpr long kAccessDenied = static_cast<long>(0x80070005);

struct DialogoRoteiro final : DialogoArquivo {
    std::vector<std::string> calls;
    long fail_at_folder = 0;
    long show_result = 0;
    long create() override {
        calls.push_back("create");
        return 0;
    }
    long add_options(unsigned long options) override {
        calls.push_back("options " + std::to_string(options));
        return 0;
    }
    long set_title(std::wstring_view title) override {
        calls.push_back("title " + narrow(title));
        return 0;
    }
    long set_ok_label(std::wstring_view label) override {
        calls.push_back("ok " + narrow(label));
        return 0;
    }
    long set_folder(const std::filesystem::path& folder) override {
        calls.push_back("folder " + path_to_utf8(folder));
        return fail_at_folder;
    }
    long set_file_name(std::wstring_view name) override {
        calls.push_back("name " + narrow(name));
        return 0;
    }
    long show() override {
        calls.push_back("show");
        return show_result;
    }
    static std::string narrow(std::wstring_view w) {
        return path_to_utf8(std::filesystem::path(std::wstring(w)));
    }
};

TEST(PastaPrograma, TheDialogIsOpenedAtTheFolderWithTheExeNamed) {
    const unsigned long options = FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST |
                                  FOS_NOCHANGEDIR | FOS_DONTADDTORECENT;
    const std::vector<std::string> full = {
        "create",    "options " + std::to_string(options), "title Pasta do SMS Olvan",
        "ok Fechar", "folder C:\\ProgramData\\SmsOlvan",   "name sms-agent.exe",
        "show"};
    struct Case {
        const char* name;
        long folder_result, show_result;
        bool ok;
        size_t calls;
    } cases[] = {
        {"closed with Fechar", 0, 0, true, full.size()},
        {"closed with Cancelar or the X", 0, kCancelled, true, full.size()},
        {"the dialog fails", 0, kAccessDenied, false, full.size()},
        {"the folder cannot be reached: nothing shown", kAccessDenied, 0, false, 5},
    };
    for (const auto& c : cases) {
        DialogoRoteiro d;
        d.fail_at_folder = c.folder_result;
        d.show_result = c.show_result;
        auto r =
            show_program_folder_with(path_from_utf8("C:\\ProgramData\\SmsOlvan\\sms-agent.exe"), d);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        EXPECT_EQ(d.calls, std::vector<std::string>(full.begin(), full.begin() + c.calls))
            << c.name;
    }
}

struct Procura {
    DWORD pid;
    HWND found = nullptr;
};

BOOL CALLBACK find_dialog(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<Procura*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t title[64] = {};
    GetWindowTextW(w, title, 64);
    if (pid == s->pid && IsWindowVisible(w) && kProgramFolderTitle == title) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// The real dialog is a window of this very process (so it browses with our rights, not the
// user's Explorer), and closing it ends the call with success.
TEST(PastaPrograma, TheRealDialogIsOursAndClosing) {
    test::TempDir tmp;
    ASSERT_TRUE(write_file(tmp / "sms-agent.exe", "MZ"));
    std::atomic<bool> done{false};
    Result<> result;
    std::thread shower([&] {
        result = show_program_folder(tmp / "sms-agent.exe");
        done = true;
    });
    Procura s{GetCurrentProcessId()};
    // Polled until it appears or the call ends (no display: an error at once).
    for (int i = 0; i < 600 && s.found == nullptr && !done; ++i) {
        Sleep(50);
        EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&s));
    }
    if (s.found == nullptr) {
        shower.join();
        GTEST_SKIP() << "no dialog could be shown here: "
                     << (result ? std::string("none") : result.error().message);
    }
    PostMessageW(s.found, WM_CLOSE, 0, 0);
    shower.join();
    EXPECT_TRUE(result) << result.error().message;
}

} // namespace
} // namespace sms::os
