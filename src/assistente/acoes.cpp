#include "assistente/acoes.hpp"

#include "config/credencial.hpp"
#include "nuvem/conexao.hpp"
#include "nuvem/desvinculo.hpp"

namespace sms::assistente {

Result<std::string> unlink_chipeira(std::string_view chave) {
    auto cred = config::load_credential(chave);
    if (!cred) {
        return fail(cred.error());
    }
    auto conn = nuvem::open_cloud_connection(*cred);
    if (!conn) {
        return fail(conn.error());
    }
    auto remote = nuvem::delete_remote_chipeira(**conn);
    config::delete_credential(chave);
    if (remote) {
        return std::string("Chipeira desvinculada e removida do painel.");
    }
    return "Desvinculada neste PC, mas não foi possível tirá-la do painel (" +
           remote.error().text() + "). Remova pelo painel.";
}

} // namespace sms::assistente
