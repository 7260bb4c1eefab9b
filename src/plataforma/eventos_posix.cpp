#include "plataforma/eventos.hpp"

namespace sms::os {

// No event log on the POSIX stand-in; the service that would write to it never runs here.
Result<> report_event(const std::string&, EventKind, const std::string&) {
    return fail(kNoEventLog);
}
Result<> register_event_source(const std::string&, const std::filesystem::path&) {
    return fail(kNoEventLog);
}
Result<> remove_event_source(const std::string&) {
    return fail(kNoEventLog);
}

} // namespace sms::os
