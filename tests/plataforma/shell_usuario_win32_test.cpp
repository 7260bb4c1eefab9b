// Opening the panel's address as the logged-on user: the desktop shell's chain of COM calls
// (Microsoft's documentation of IShellWindows::FindWindowSW, IServiceProvider::QueryService
// with SID_STopLevelBrowser, IShellBrowser::QueryActiveShellView, IShellView::GetItemObject
// with SVGIO_BACKGROUND, IShellFolderViewDual::get_Application, IShellDispatch2::ShellExecute),
// scripted: the order, what ShellExecute gets, the first failure ending it, and the fallback.
#include "plataforma/shell_usuario_win32.hpp"

#include "plataforma/arquivos.hpp"
#include "plataforma/processo_solto.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <string>
#include <vector>

namespace sms::os {
namespace {

constexpr std::int32_t kSFalse = 1;
const auto kNoInterface = static_cast<std::int32_t>(0x80004002u);   // E_NOINTERFACE
const auto kNotRegistered = static_cast<std::int32_t>(0x80040154u); // REGDB_E_CLASSNOTREG

const std::vector<std::string> kChain = {"shell_windows", "desktop",         "browser",
                                         "active_view",   "view_background", "folder_view",
                                         "application",   "shell_dispatch",  "shell_execute"};

class CadeiaRoteirizada final : public CadeiaShellUsuario {
public:
    // The step that fails (by name) with that HRESULT; the others give S_OK.
    std::string falha;
    std::int32_t hr = 0;
    std::vector<std::string> chamadas;
    std::wstring file, verb;
    int show = -1;

    std::int32_t shell_windows() override { return step("shell_windows"); }
    std::int32_t desktop() override { return step("desktop"); }
    std::int32_t browser() override { return step("browser"); }
    std::int32_t active_view() override { return step("active_view"); }
    std::int32_t view_background() override { return step("view_background"); }
    std::int32_t folder_view() override { return step("folder_view"); }
    std::int32_t application() override { return step("application"); }
    std::int32_t shell_dispatch() override { return step("shell_dispatch"); }
    std::int32_t shell_execute(const std::wstring& f, const std::wstring& v, int s) override {
        file = f;
        verb = v;
        show = s;
        return step("shell_execute");
    }

private:
    std::int32_t step(const std::string& name) {
        chamadas.push_back(name);
        return name == falha ? hr : 0;
    }
};

TEST(ShellDoUsuario, TheWholeChainOpensTheAddressThroughTheDesktop) {
    CadeiaRoteirizada chain;
    int fallbacks = 0;
    auto r = open_address_with(
        chain, [&](std::string_view) -> Result<> { return ++fallbacks, Result<>(); },
        "https://painel.example/chipeiras?x=1&y=ç");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(chain.chamadas, kChain);
    EXPECT_EQ(chain.file, L"https://painel.example/chipeiras?x=1&y=\u00e7");
    EXPECT_EQ(chain.verb, L"open");
    EXPECT_EQ(chain.show, 1); // SW_SHOWNORMAL
    EXPECT_EQ(fallbacks, 0);
}

TEST(ShellDoUsuario, AnyFailedStepEndsTheChainAndTheOldCallOpensIt) {
    struct Caso {
        const char* passo;
        std::int32_t hr;
        const char* texto;
    };
    for (const auto& c : std::vector<Caso>{
             {"shell_windows", kNotRegistered, "ShellWindows: 0x80040154"},
             // No Explorer desktop (another shell): FindWindowSW's S_FALSE.
             {"desktop", kSFalse, "FindWindowSW: 0x00000001"},
             {"browser", kNoInterface, "QueryService: 0x80004002"},
             {"active_view", kNoInterface, "QueryActiveShellView: 0x80004002"},
             {"view_background", kNoInterface, "GetItemObject: 0x80004002"},
             {"folder_view", kNoInterface, "IShellFolderViewDual: 0x80004002"},
             {"application", kNoInterface, "Application: 0x80004002"},
             {"shell_dispatch", kNoInterface, "IShellDispatch2: 0x80004002"},
             {"shell_execute", static_cast<std::int32_t>(0x80070005u), "ShellExecute: 0x80070005"},
         }) {
        CadeiaRoteirizada chain;
        chain.falha = c.passo;
        chain.hr = c.hr;
        auto direct = open_as_user_with(chain, "https://painel.example/");
        ASSERT_FALSE(direct) << c.passo;
        EXPECT_EQ(direct.error().message,
                  std::string("o shell do usuário não abriu o endereço (") + c.texto + ")");
        // Nothing after the failed step.
        ASSERT_FALSE(chain.chamadas.empty());
        EXPECT_EQ(chain.chamadas.back(), c.passo);
        EXPECT_EQ(chain.chamadas,
                  std::vector<std::string>(kChain.begin(), kChain.begin() + chain.chamadas.size()));

        CadeiaRoteirizada again;
        again.falha = c.passo;
        again.hr = c.hr;
        std::vector<std::string> fallbacks;
        auto r = open_address_with(
            again,
            [&](std::string_view a) -> Result<> {
                fallbacks.emplace_back(a);
                return fail("sem navegador");
            },
            "https://painel.example/");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "sem navegador") << "the fallback's own outcome";
        EXPECT_EQ(fallbacks, std::vector<std::string>{"https://painel.example/"}) << c.passo;
    }
}

// The real calls: a batch file that leaves a mark, opened by open_address. Through the
// desktop's shell where it offers the whole chain (Windows); Wine's stops at
// QueryActiveShellView, which names the step, and the address still opens the old way.
TEST(ShellDoUsuario, TheRealCallsOpenAFileOneWayOrTheOther) {
    test::TempDir tmp;
    const auto marca = tmp / "marca.txt";
    const auto bat = tmp / "marca.bat";
    ASSERT_TRUE(write_file(bat, "@echo ok> \"" + path_to_utf8(marca) + "\"\r\n"));
    {
        auto chain = real_user_shell();
        auto direct = open_as_user_with(*chain, path_to_utf8(tmp / "nao-existe.bat"));
        if (!direct) {
            EXPECT_EQ(direct.error().message.rfind("o shell do usuário não abriu o endereço (", 0),
                      0u)
                << direct.error().message;
            std::printf("%s\n", direct.error().message.c_str());
        }
    }
    auto r = open_address(path_to_utf8(bat));
    ASSERT_TRUE(r) << r.error().message;
    for (int i = 0; i < 200 && !std::filesystem::exists(marca); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(std::filesystem::exists(marca));
}

} // namespace
} // namespace sms::os
