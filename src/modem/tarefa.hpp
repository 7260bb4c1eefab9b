#pragma once
// The modem task of one port: opens it, initialises the module, polls its status into the
// port's record, hands every SMS to the intake, and retries for ever (10 s after a module that
// answered before, 60 s once a port proved empty).

#include "at/relogio.hpp"
#include "modem/porta.hpp"
#include "plataforma/erro.hpp"

#include <memory>
#include <stop_token>
#include <thread>

namespace sms::modem {

// Runs the task on the calling thread until stop is requested.
void run_port_task(const ContextoPorta& ctx, std::shared_ptr<at::Relogio> relogio,
                   std::stop_token stop);

// Starts the task on a new thread named "modem-{port}". In the agent it runs until the
// process ends (keep or detach the thread); destroying the jthread stops it and joins
// (within about a read time-out). Failing to create the thread: "thread do modem".
Result<std::jthread> start_port_task(ContextoPorta ctx,
                                     std::shared_ptr<at::Relogio> relogio = at::relogio_real());

} // namespace sms::modem
