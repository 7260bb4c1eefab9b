#pragma once
// Unlinking and removal, shared by the command line and the setup window. Both block their
// caller until done.

#include "plataforma/erro.hpp"

#include <string>
#include <string_view>

namespace sms::assistente {

// Removes the chipeira from the panel and deletes its local credential (even when the panel
// could not be reached: the text then says so).
Result<std::string> unlink_chipeira(std::string_view chave);

} // namespace sms::assistente
