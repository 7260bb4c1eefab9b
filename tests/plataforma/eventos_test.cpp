// The event log facility over scripted Win32 calls: what is opened, reported and closed, and
// what the source's registry key gets. Ids and types as in the ReportEventW documentation
// (EVENTLOG_ERROR_TYPE 1, EVENTLOG_WARNING_TYPE 2, EVENTLOG_INFORMATION_TYPE 4) and the
// message-compiler id layout (severity in bits 30-31).
#include "plataforma/arquivos.hpp"
#include "plataforma/eventos.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sms {
namespace {

using ::testing::ElementsAre;

struct ScriptedEventLog final : os::EventLogApi {
    std::vector<std::string> calls;
    std::optional<Error> register_error, report_error;
    int token = 0;

    Result<Handle> register_source(const std::string& source) override {
        calls.push_back("RegisterEventSourceW " + source);
        if (register_error) {
            return fail(*register_error);
        }
        return static_cast<Handle>(&token);
    }
    Result<> report(Handle h, std::uint16_t type, std::uint32_t id,
                    const std::string& text) override {
        char buf[64];
        std::snprintf(buf, sizeof buf, "ReportEventW %s type=%u id=%08X ", h == &token ? "h" : "?",
                      type, id);
        calls.push_back(buf + text);
        if (report_error) {
            return fail(*report_error);
        }
        return {};
    }
    void deregister(Handle h) override {
        calls.push_back(std::string("DeregisterEventSource ") + (h == &token ? "h" : "?"));
    }
};

TEST(EventLog, EachKindIsOneReportBetweenOpeningAndClosingTheSource) {
    struct Case {
        os::EventKind kind;
        const char* report;
    } cases[] = {
        {os::EventKind::Information, "ReportEventW h type=4 id=40000001 serviço iniciado"},
        {os::EventKind::Warning, "ReportEventW h type=2 id=80000002 serviço iniciado"},
        {os::EventKind::Error, "ReportEventW h type=1 id=C0000003 serviço iniciado"},
    };
    for (const auto& c : cases) {
        ScriptedEventLog api;
        ASSERT_TRUE(os::report_event(api, "SmsOlvanAgent", c.kind, "serviço iniciado"));
        EXPECT_THAT(api.calls, ElementsAre("RegisterEventSourceW SmsOlvanAgent", c.report,
                                           "DeregisterEventSource h"));
    }
}

TEST(EventLog, FailuresAreReturnedAndAnOpenSourceIsAlwaysClosed) {
    ScriptedEventLog refused;
    refused.register_error = Error("RegisterEventSourceW: Acesso negado (os error 5)");
    auto r = os::report_event(refused, "SmsOlvanAgent", os::EventKind::Error, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "RegisterEventSourceW: Acesso negado (os error 5)");
    EXPECT_THAT(refused.calls, ElementsAre("RegisterEventSourceW SmsOlvanAgent"));

    ScriptedEventLog full;
    full.report_error = Error("ReportEventW: O log de eventos está cheio (os error 1502)");
    r = os::report_event(full, "SmsOlvanAgent", os::EventKind::Error, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(full.calls.back(), "DeregisterEventSource h");
}

struct ScriptedRegistry final : os::EventSourceRegistry {
    std::vector<std::string> calls;
    std::optional<Error> create_error, delete_error;

    Result<> create_key(const std::string& path) override {
        calls.push_back("create " + path);
        if (create_error) {
            return fail(*create_error);
        }
        return {};
    }
    Result<> set_expand_string(const std::string& name, const std::string& value) override {
        calls.push_back("REG_EXPAND_SZ " + name + "=" + value);
        return {};
    }
    Result<> set_dword(const std::string& name, std::uint32_t value) override {
        calls.push_back("REG_DWORD " + name + "=" + std::to_string(value));
        return {};
    }
    Result<> delete_key(const std::string& path) override {
        calls.push_back("delete " + path);
        if (delete_error) {
            return fail(*delete_error);
        }
        return {};
    }
};

constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
                             "SmsOlvanAgent";

TEST(EventSource, RegisteredWithTheInstalledExeAsMessageFileAndRemoved) {
    ScriptedRegistry reg;
    const auto exe = std::filesystem::path("C:") / "ProgramData" / "SmsOlvan" / "sms-agent.exe";
    ASSERT_TRUE(os::register_event_source(reg, "SmsOlvanAgent", exe));
    ASSERT_TRUE(os::remove_event_source(reg, "SmsOlvanAgent"));
    EXPECT_THAT(reg.calls,
                ElementsAre(std::string("create ") + kKey,
                            "REG_EXPAND_SZ EventMessageFile=" + os::path_to_utf8(exe),
                            "REG_DWORD TypesSupported=7", std::string("delete ") + kKey));
}

TEST(EventSource, AKeyThatCannotBeCreatedGetsNoValues) {
    ScriptedRegistry reg;
    reg.create_error = Error("RegCreateKeyExW: Acesso negado (os error 5)");
    auto r = os::register_event_source(reg, "SmsOlvanAgent", "sms-agent.exe");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "RegCreateKeyExW: Acesso negado (os error 5)");
    EXPECT_EQ(reg.calls.size(), 1u);
}

} // namespace
} // namespace sms
