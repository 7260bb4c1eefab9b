#include "plataforma/energia_win32.hpp"
#include "plataforma/energia.hpp"
#include "plataforma/sistema.hpp"

#include <windows.h>

namespace sms::os {

Result<> keep_system_awake_with(bool on, const DefinirEstadoExecucao& set_state) {
    // No ES_DISPLAY_REQUIRED: the screen may go dark, only the system must not sleep.
    const unsigned long flags = on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
    if (set_state(flags) == 0) {
        return fail(Error("SetThreadExecutionState falhou", {last_error_text()}));
    }
    return {};
}

Result<> keep_system_awake(bool on) {
    return keep_system_awake_with(on, [](unsigned long flags) -> unsigned long {
        return SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags));
    });
}

} // namespace sms::os
