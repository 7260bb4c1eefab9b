#pragma once
// The agent run: configuration, queue folder, the port discovery loop with one modem task per
// port, and the cloud synchronisation task, until a stop is requested.

#include "config/instancia.hpp"
#include "plataforma/erro.hpp"

#include <stop_token>

namespace sms::agente {

// Returns success once `stop` is requested, or the error that ended the run (another agent
// on this data folder, a broken config.json, a queue folder that cannot be created). `modo`
// is what the instance record tells a second agent and `status`.
Result<> run_agent(std::stop_token stop, config::ModoAgente modo);

} // namespace sms::agente
