#pragma once
// Dispatch on the first argument and the commands' own steps.

#include "plataforma/erro.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sms::cli {

struct Terminal {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};

inline constexpr const wchar_t* kServiceName = L"SmsOlvanAgent";

// Runs the command named by args[0] (or the window when args is empty); prints the result or
// the error report; returns the exit status.
int dispatch(const std::vector<std::string>& args, const Terminal& t);

Result<> cmd_status(const Terminal& t);
Result<> cmd_vincular(const std::vector<std::string>& args, const Terminal& t);
Result<> cmd_desvincular(const std::vector<std::string>& args, const Terminal& t);
Result<> cmd_instalar(const Terminal& t);
Result<> cmd_desinstalar(const Terminal& t);
Result<> cmd_remover(const Terminal& t);
Result<> cmd_executar(const Terminal& t);
Result<> cmd_servico(const Terminal& t);
Result<> open_window();

} // namespace sms::cli
