// The event log facility over the real calls (Wine's here): reporting succeeds, and the
// source's key holds what the Event Viewer reads, until it is removed.
#include "plataforma/eventos.hpp"
#include "plataforma/texto_win32.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace sms {
namespace {

constexpr const char* kSource = "SmsOlvanAgentTeste";

TEST(EventLogWindows, ReportsOfEveryKindSucceed) {
    for (auto kind : {os::EventKind::Information, os::EventKind::Warning, os::EventKind::Error}) {
        auto r = os::report_event(kSource, kind, "teste do log de eventos: ação…");
        EXPECT_TRUE(r) << r.error().message;
    }
}

TEST(EventLogWindows, SourceKeyIsWrittenAndRemoved) {
    const std::wstring key = os::widen(os::event_source_key(kSource));
    const std::filesystem::path exe = L"C:\\ProgramData\\SmsOlvan\\sms-agent.exe";
    auto r = os::register_event_source(kSource, exe);
    ASSERT_TRUE(r) << r.error().message;

    wchar_t file[MAX_PATH] = {};
    DWORD bytes = sizeof file;
    DWORD type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile",
                           RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, file, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(std::wstring(file), exe.wstring());
    DWORD types = 0;
    bytes = sizeof types;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"TypesSupported", RRF_RT_REG_DWORD,
                           nullptr, &types, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(types, 7u);

    ASSERT_TRUE(os::remove_event_source(kSource));
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);
    // Removing what is not there is no error (uninstalling twice, an older install).
    EXPECT_TRUE(os::remove_event_source(kSource));
}

} // namespace
} // namespace sms
