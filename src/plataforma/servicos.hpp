#pragma once
// The Windows service manager. Linux has none: the service is never installed there.

#include <string>

namespace sms::os {

// "rodando", "parado", "não instalado" (manager or service cannot be opened, or its status
// cannot be queried), or the state's name ("StartPending", "StopPending", "ContinuePending",
// "PausePending", "Paused").
std::string query_service_state(const std::wstring& service_name);

} // namespace sms::os
