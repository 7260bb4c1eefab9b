#include "assistente/acoes.hpp"
#include "config/pasta_dados.hpp"
#include "main/cli/comandos.hpp"
#include "servico/instalacao.hpp"

namespace sms::cli {

namespace {
servico::Ambiente printing_to(const Terminal& t) {
    servico::Ambiente a;
    a.print = t.out;
    return a;
}
} // namespace

Result<> cmd_instalar(const Terminal& t) {
    return servico::install_service(printing_to(t));
}

Result<> cmd_desinstalar(const Terminal& t) {
    return servico::uninstall_service(printing_to(t));
}

Result<> cmd_remover(const Terminal& t) {
    // The credentials are read (to unlink them from the panel) before anything is deleted.
    if (auto secured = config::secure_before_reading(); !secured) {
        return fail(secured.error());
    }
    assistente::DependenciasRemocao deps;
    deps.uninstall = [&t] { return servico::uninstall_service(printing_to(t)); };
    auto text = assistente::remove_everything(deps);
    if (!text) {
        return fail(text.error());
    }
    t.out(*text + "\n");
    return {};
}

} // namespace sms::cli
