#pragma once
// keep_system_awake with SetThreadExecutionState as a parameter, so tests check the exact
// flags (only included by *_win32.cpp files and Windows tests).

#include "plataforma/erro.hpp"

#include <functional>

namespace sms::os {

// SetThreadExecutionState: the previous state, or 0 when it failed.
using DefinirEstadoExecucao = std::function<unsigned long(unsigned long flags)>;

Result<> keep_system_awake_with(bool on, const DefinirEstadoExecucao& set_state);

} // namespace sms::os
