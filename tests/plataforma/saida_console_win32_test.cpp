// Standard output through the real Windows calls: code-page conversion, a file, a pipe, and
// the agent's own `status` through a pipe while a console is attached (what `| Out-Host` in
// PowerShell does). The console cases need a console: under Wine one exists when the test
// runs on a terminal (tests/e2e/saida_console.py gives it one); without it they check the
// no-console behaviour instead.
#include "plataforma/saida_console.hpp"
#include "plataforma/texto_win32.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace sms {
namespace {

TEST(CodePageText, PortugueseInTheConsolePagesOfWindows) {
    struct Case {
        unsigned cp;
        const char* utf8;
        std::string expected;
    } cases[] = {
        // Code page tables as published (cp850: ç 0x87, ã 0xC6; cp1252: ç 0xE7, ã 0xE3, … 0x85).
        {850, "Serviço: não instalado", "Servi\x87o: n\xC6o instalado"},
        {850, "Conectando…", "Conectando..."},
        {437, "Serviço: não instalado", "Servi\x87o: nao instalado"},
        {437, "“ação”", "\"a\x87\x61o\""},
        {1252, "Serviço: não instalado…", "Servi\xE7o: n\xE3o instalado\x85"},
        {850, "emoji \xF0\x9F\x98\x80 fim", "emoji ? fim"},
        {65001, "não…", "não…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::encode_for_code_page(c.utf8, c.cp), c.expected) << c.cp << " " << c.utf8;
    }
}

struct StdoutSwap {
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    explicit StdoutSwap(HANDLE h) { SetStdHandle(STD_OUTPUT_HANDLE, h); }
    ~StdoutSwap() { SetStdHandle(STD_OUTPUT_HANDLE, saved); }
};

std::string read_all(HANDLE h) {
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
        out.append(buf, n);
    }
    return out;
}

const std::string kText = "Serviço: não instalado …\n";

TEST(StandardOutputWindows, AFileGetsUtf8) {
    const auto path = std::filesystem::temp_directory_path() / "sms-saida-console.txt";
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    {
        StdoutSwap swap(f);
        os::write_stdout(kText);
    }
    CloseHandle(f);
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove(path);
    EXPECT_EQ(got, kText);
}

TEST(StandardOutputWindows, APipeGetsTheConsolePageOrUtf8WithoutAConsole) {
    const bool console = GetConsoleOutputCP() != 0;
    const UINT before = GetConsoleOutputCP();
    if (console) {
        ASSERT_TRUE(SetConsoleOutputCP(850));
    }
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    {
        StdoutSwap swap(w);
        os::write_stdout(kText);
        EXPECT_FALSE(os::stdout_takes_colour()); // colour is for consoles, never for a pipe
    }
    CloseHandle(w);
    const std::string got = read_all(r);
    CloseHandle(r);
    if (console) {
        SetConsoleOutputCP(before);
        EXPECT_EQ(got, "Servi\x87o: n\xC6o instalado ...\n");
    } else {
        EXPECT_EQ(got, kText);
    }
}

// `sms-agent.exe status` with its standard output on a pipe, started from a process that has
// a console whose output page is 850: the bytes are what PowerShell decodes with that page.
TEST(StandardOutputWindows, StatusThroughAPipeReadsInTheConsolePage) {
    const DWORD len = GetEnvironmentVariableW(L"SMS_TEST_AGENTE", nullptr, 0);
    if (len == 0) {
        GTEST_SKIP() << "SMS_TEST_AGENTE (the agent's exe) not given";
    }
    std::wstring agent(len, L'\0');
    agent.resize(GetEnvironmentVariableW(L"SMS_TEST_AGENTE", agent.data(), len));
    if (GetConsoleOutputCP() == 0) {
        GTEST_SKIP() << "no console here";
    }
    const UINT before = GetConsoleOutputCP();
    ASSERT_TRUE(SetConsoleOutputCP(850));

    const auto root = std::filesystem::temp_directory_path() / "sms-saida-console-pd";
    std::filesystem::create_directories(root / "SmsOlvan");
    const std::string state = "{\"erro\": \"sem conexão…\"}";
    std::ofstream(root / "SmsOlvan" / "estado.json", std::ios::binary) << state;
    SetEnvironmentVariableW(L"ProgramData", root.c_str());

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &inherit, 0));
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = w;
    si.hStdError = w;
    std::wstring cmd = L"\"" + agent + L"\" status";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(agent.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &si, &pi))
        << GetLastError();
    CloseHandle(w);
    const std::string got = read_all(r);
    CloseHandle(r);
    WaitForSingleObject(pi.hProcess, 60000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    SetConsoleOutputCP(before);
    std::filesystem::remove_all(root);

    EXPECT_EQ(got, "Servi\x87o: n\xC6o instalado\n{\"erro\": \"sem conex\xC6o...\"}\n");
}

} // namespace
} // namespace sms
