/*
 * Undoes the agent on this PC: the service, the panel's record of its chipeiras, then the local
 * files. It also opens the program folder and web addresses for the user. The order matters: a
 * service that will not uninstall ends the removal before anything else is touched, and the
 * credentials are used to reach the panel before their folder is deleted. The two openers return
 * nothing, so a refusal is silent to the caller.
 */
#include "assistente/acoes.hpp"

#include "config/pasta_dados.hpp"
#include "nuvem/conexao.hpp"
#include "nuvem/desvinculo.hpp"
#include "plataforma/pasta_programa.hpp"
#include "plataforma/processo_solto.hpp"
#include "plataforma/servicos.hpp"
#include "servico/instalacao.hpp"

#include <atomic>
#include <system_error>
#include <thread>

namespace sms::assistente {

namespace {

Result<> unlink_remote(const config::Credencial& cred) {
    auto conn = nuvem::open_cloud_connection(cred);
    if (!conn) {
        return fail(conn.error());
    }
    auto remote = nuvem::delete_remote_chipeira(**conn);
    if (!remote) {
        return fail(remote.error().text());
    }
    return {};
}

} // namespace

Result<std::string> remove_everything(const DependenciasRemocao& deps) {
    const std::string state =
        deps.query_state ? deps.query_state() : os::query_service_state(servico::kServiceName);
    if (state != "não instalado") {
        auto removed = deps.uninstall ? deps.uninstall() : servico::uninstall_service();
        if (!removed) {
            return fail(removed.error());
        }
    }

    int failures = 0;
    const auto credentials = config::load_all_credentials();
    // One failure does not stop the rest: with three credentials and the second refused, the third
    // is still tried and failures ends at 1.
    for (const auto& cred : credentials) {
        auto r = deps.unlink_remote ? deps.unlink_remote(cred) : unlink_remote(cred);
        if (!r) {
            ++failures;
        }
    }

    const auto dir = config::data_dir();
    // The error_code overloads report through this variable instead of throwing, so one missing
    // file does not keep the later deletions from running.
    std::error_code ignored;
    std::filesystem::remove(dir / "estado.json", ignored);
    std::filesystem::remove(dir / "config.json", ignored);
    for (const char* folder : {"credenciais", "fila", "logs"}) {
        std::filesystem::remove_all(dir / folder, ignored);
    }

    if (credentials.empty()) {
        // Nothing was taken from the panel: a second removal must not say it was.
        return std::string(
            "Agente removido deste PC. Nenhuma chipeira estava vinculada ao painel.");
    }
    if (failures == 0) {
        return std::string("Agente removido deste PC e as chipeiras dele removidas do painel.");
    }
    return "Agente removido deste PC, mas " + std::to_string(failures) +
           " chipeira(s) não saíram do painel (sem internet?). Remova pelo painel.";
}

void open_program_folder() {
    auto exe = os::executable_path();
    if (!exe) {
        return;
    }
    // The dialog waits for its close: on its own thread so the window keeps drawing, and one
    // at a time.
    static std::atomic<bool> showing{false};
    // exchange hands back the earlier value: the first call gets false and goes on, a second one
    // while the dialog is up gets true and leaves.
    if (showing.exchange(true)) {
        return;
    }
    try {
        std::thread([file = *exe] {
            (void)os::show_program_folder(file);
            showing = false;
        }).detach();
    } catch (const std::system_error&) {
        // No thread started, so nothing else would lower the flag and later calls would return
        // early.
        showing = false;
    }
}

bool is_plain_web_address(std::string_view address) {
    if (!address.starts_with("https://") && !address.starts_with("http://")) {
        return false;
    }
    // cmd reads its own command line: none of its operators, quotes or variable marks.
    for (unsigned char c : address) {
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("\"&|<>^%").find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

void open_in_browser(std::string_view address) {
    if (!is_plain_web_address(address)) {
        return;
    }
    (void)os::open_address(address);
}

} // namespace sms::assistente
