#pragma once
// Ctrl+C (and SIGTERM / console close) as a stop request for `executar`.

#include <stop_token>

namespace sms::os {

// Call before any other thread starts: from then on an interrupt requests a stop on `fonte`
// instead of killing the process. Safe to call once per process.
void stop_on_interrupt(std::stop_source fonte);

} // namespace sms::os
