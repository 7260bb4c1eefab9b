#pragma once
// The few user texts that name the host: its service manager, how to get administrator
// rights, where the files are. Windows keeps the established texts; Linux says the same in
// its own terms.

#include <string_view>

namespace sms::os {

struct TextosSistema {
    // Who starts the service mode: "este modo é iniciado pelo {}".
    std::string_view service_manager;
    // A command that needs rights it lacks: "rode o terminal como administrador" / "rode com sudo".
    std::string_view admin_hint;
    // The usage text's line for `instalar`, after the command's column.
    std::string_view usage_install;
    // The usage text's block between the command list and the files line (each line ended by
    // a line feed, then an empty line), or empty.
    std::string_view usage_console_hint;
    // The usage text's last line.
    std::string_view usage_files;
    // `executar` says where its log goes before it starts.
    bool announce_log_folder;
    // `vincular` when the service is not running: the text after "Chipeira vinculada ({}). ";
    // empty keeps the running service's text.
    std::string_view linked_not_running;
    // The window's "Começar" without the rights to install the service; empty: never.
    std::string_view window_needs_admin;
    // When the installed service starts: "Ele inicia junto com o {}.".
    std::string_view starts_with;
    // `status` that cannot read the agent's folder: "Sem acesso ao estado do agente: {} para
    // vê-lo."
    std::string_view to_see_state;
    // The window that cannot open: what to do in the terminal instead.
    std::string_view without_window;
};

const TextosSistema& host_texts();

} // namespace sms::os
