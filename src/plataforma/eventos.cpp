#include "plataforma/eventos.hpp"
#include "plataforma/arquivos.hpp"

namespace sms::os {

std::uint32_t message_id(EventKind kind) {
    switch (kind) {
    case EventKind::Information:
        return kMessageInformation;
    case EventKind::Warning:
        return kMessageWarning;
    case EventKind::Error:
        break;
    }
    return kMessageError;
}

std::uint16_t event_type(EventKind kind) {
    switch (kind) {
    case EventKind::Information:
        return 4;
    case EventKind::Warning:
        return 2;
    case EventKind::Error:
        break;
    }
    return 1;
}

std::string event_source_key(std::string_view source) {
    return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::string(source);
}

Result<> report_event(EventLogApi& api, const std::string& source, EventKind kind,
                      const std::string& text) {
    auto h = api.register_source(source);
    if (!h) {
        return fail(h.error());
    }
    auto r = api.report(*h, event_type(kind), message_id(kind), text);
    api.deregister(*h);
    return r;
}

Result<> register_event_source(EventSourceRegistry& registry, const std::string& source,
                               const std::filesystem::path& message_file) {
    if (auto r = registry.create_key(event_source_key(source)); !r) {
        return r;
    }
    if (auto r = registry.set_expand_string("EventMessageFile", path_to_utf8(message_file)); !r) {
        return r;
    }
    return registry.set_dword("TypesSupported", kTypesSupported);
}

Result<> remove_event_source(EventSourceRegistry& registry, const std::string& source) {
    return registry.delete_key(event_source_key(source));
}

} // namespace sms::os
