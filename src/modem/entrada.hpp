#pragma once
// SMS intake: one stored message from the SIM into the queue, and only then off the SIM.

#include "at/canal.hpp"
#include "modem/porta.hpp"

#include <cstdint>

namespace sms::modem {

// AT+CMGR, decode, find the code, enqueue (which wakes the cloud task), AT+CMGD. A message the
// queue refuses stays on the SIM (a warning, and success: the next full read tries again).
at::ResultadoAt<> read_one(at::CanalAt& canal, const ContextoPorta& ctx, std::uint32_t index);
// AT+CMGL="ALL", then read_one for each listed index; the first error stops it.
at::ResultadoAt<> read_all(at::CanalAt& canal, const ContextoPorta& ctx);

} // namespace sms::modem
