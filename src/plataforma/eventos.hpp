#pragma once
// The Windows Application event log: the service's start, stop and fatal errors, where an
// administrator looks first. The texts are ours (Portuguese); the exe's message table
// (assets/mensagens.mc) only frames them ("%1"), one message per severity. The source is
// registered under ...\EventLog\Application\<source> by the installer so the Event Viewer
// finds that table; the POSIX stand-in has no event log and says so.

#include "plataforma/erro.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace sms::os {

inline constexpr const char* kNoEventLog = "não há log de eventos do Windows aqui";

enum class EventKind { Information, Warning, Error };

// The message ids of assets/mensagens.mc as windmc writes them: severity in the top two bits
// (informational 01, warning 10, error 11), message numbers 1, 2 and 3.
inline constexpr std::uint32_t kMessageInformation = 0x40000001;
inline constexpr std::uint32_t kMessageWarning = 0x80000002;
inline constexpr std::uint32_t kMessageError = 0xC0000003;

std::uint32_t message_id(EventKind kind);
// EVENTLOG_INFORMATION_TYPE (4), EVENTLOG_WARNING_TYPE (2), EVENTLOG_ERROR_TYPE (1).
std::uint16_t event_type(EventKind kind);

// What TypesSupported says: the three types above.
inline constexpr std::uint32_t kTypesSupported = 7;

// RegisterEventSourceW / ReportEventW / DeregisterEventSource, one for one.
class EventLogApi {
public:
    virtual ~EventLogApi() = default;
    using Handle = void*;
    virtual Result<Handle> register_source(const std::string& source) = 0;
    // One insertion string, no category, no binary data, no user SID.
    virtual Result<> report(Handle h, std::uint16_t type, std::uint32_t id,
                            const std::string& text) = 0;
    virtual void deregister(Handle h) = 0;
};

// The registry calls of registering a source, under HKEY_LOCAL_MACHINE.
class EventSourceRegistry {
public:
    virtual ~EventSourceRegistry() = default;
    // RegCreateKeyExW; the values are set on the key created last.
    virtual Result<> create_key(const std::string& path) = 0;
    virtual Result<> set_expand_string(const std::string& name, const std::string& value) = 0;
    virtual Result<> set_dword(const std::string& name, std::uint32_t value) = 0;
    // RegDeleteKeyW; a key that is not there counts as deleted.
    virtual Result<> delete_key(const std::string& path) = 0;
};

// "SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>".
std::string event_source_key(std::string_view source);

// Opens the source, reports one event, closes the source (each report on its own: the
// service writes a handful in its life).
Result<> report_event(EventLogApi& api, const std::string& source, EventKind kind,
                      const std::string& text);
// EventMessageFile (REG_EXPAND_SZ) = `message_file`, TypesSupported (REG_DWORD) = 7.
Result<> register_event_source(EventSourceRegistry& registry, const std::string& source,
                               const std::filesystem::path& message_file);
Result<> remove_event_source(EventSourceRegistry& registry, const std::string& source);

// The same over the real calls.
Result<> report_event(const std::string& source, EventKind kind, const std::string& text);
Result<> register_event_source(const std::string& source,
                               const std::filesystem::path& message_file);
Result<> remove_event_source(const std::string& source);

} // namespace sms::os
