#pragma once
// Keeping the PC from sleeping on idle while the agent has chipeiras to serve: codes sent to a
// sleeping PC arrive late or never.

#include "plataforma/erro.hpp"

namespace sms::os {

// `on`: the system stays awake on idle (the display may still turn off); off lets it sleep
// again. Windows: SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), and
// ES_CONTINUOUS alone to let go. The request belongs to the calling thread and ends with it:
// make both calls from the same long-lived thread. Elsewhere nothing (servers do not sleep).
Result<> keep_system_awake(bool on);

} // namespace sms::os
