#pragma once
// Unlinking and removal, shared by the command line and the setup window. Both block their
// caller until done.

#include "config/credencial.hpp"
#include "plataforma/erro.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace sms::assistente {

// Removes the chipeira from the panel and deletes its local credential (even when the panel
// could not be reached: the text then says so).
Result<std::string> unlink_chipeira(std::string_view chave);

// The steps of remove_everything that leave this PC; the defaults are the real ones.
struct DependenciasRemocao {
    std::function<std::string()> query_state; // empty: the service manager's answer
    std::function<Result<>()> uninstall;      // empty: servico::uninstall_service
    // empty: a cloud connection for the credential and the remote unlink
    std::function<Result<>(const config::Credencial&)> unlink_remote;
};

// Uninstalls the service (unless it is not installed), removes every linked chipeira from the
// panel as far as the network allows, then deletes estado.json, config.json and the folders
// credenciais, fila and logs. Fails only when the uninstall fails (and then nothing else is
// done); chipeiras that stayed in the panel are counted in the text.
Result<std::string> remove_everything(const DependenciasRemocao& deps = {});

// The running executable's folder, shown without granting anyone a new right (see
// os::show_program_folder), on a thread of its own; one at a time. Failures are ignored.
void open_program_folder();

// The default browser on `address`, one of the program's own fixed addresses. Anything but a
// plain http(s) address is refused (it would reach cmd's command line). Failures are ignored.
void open_in_browser(std::string_view address);

// Whether open_in_browser passes `address` on.
bool is_plain_web_address(std::string_view address);

} // namespace sms::assistente
