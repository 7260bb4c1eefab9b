#include "assistente/acoes.hpp"

#include "config/credencial.hpp"
#include "nuvem/conexao.hpp"
#include "nuvem/desvinculo.hpp"
#include "plataforma/falha_so.hpp"

#include <optional>

namespace sms::assistente {

Result<std::string> unlink_chipeira(std::string_view chave) {
    auto cred = config::load_credential(chave);
    if (!cred) {
        // No credential file: said plainly, the OS's text kept under it.
        if (os::kind_of(cred.error()) == os::TipoFalhaSo::NaoEncontrado) {
            Error missing(
                "esta chipeira não está vinculada",
                {cred.error().causes.empty() ? cred.error().message : cred.error().causes.back()});
            missing.codigo_so = cred.error().codigo_so;
            return fail(std::move(missing));
        }
        return fail(cred.error());
    }
    // Whatever happens in the panel, the chipeira leaves this PC.
    std::optional<std::string> remote_failure;
    if (auto conn = nuvem::open_cloud_connection(*cred); !conn) {
        remote_failure = conn.error().message;
    } else if (auto remote = nuvem::delete_remote_chipeira(**conn); !remote) {
        remote_failure = remote.error().text();
    }
    config::delete_credential(chave);
    if (!remote_failure) {
        return std::string("Chipeira desvinculada e removida do painel.");
    }
    return "Desvinculada neste PC, mas não foi possível tirá-la do painel (" + *remote_failure +
           "). Remova pelo painel.";
}

} // namespace sms::assistente
