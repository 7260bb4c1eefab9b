#include "assistente/acoes.hpp"
#include "build_settings.hpp"
#include "config/configuracao.hpp"
#include "config/credencial.hpp"
#include "config/deteccao.hpp"
#include "config/pasta_dados.hpp"
#include "config/vinculacao.hpp"
#include "main/cli/argumentos.hpp"
#include "main/cli/comandos.hpp"
#include "main/cli/escolha_chipeira.hpp"
#include "nuvem/pareamento.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/servicos.hpp"
#include "plataforma/textos_sistema.hpp"

namespace sms::cli {

namespace {

// The attached chipeiras, plus the "manual" one when config.json fixes the ports: without it
// a fixed-port setup could never be linked.
std::vector<Candidata> candidates() {
    std::vector<Candidata> out;
    for (auto& d : config::detect_chipeiras()) {
        out.push_back({std::move(d.chave), std::move(d.portas)});
    }
    // Read only: a missing or broken config.json simply offers no fixed ports.
    if (auto text = os::read_file(config::config_path())) {
        if (auto cfg = config::parse_config(*text); cfg && !cfg->ports.empty()) {
            out.push_back({"manual", cfg->ports});
        }
    }
    return out;
}

std::set<std::string> linked_keys() {
    std::set<std::string> keys;
    for (const auto& c : config::load_all_credentials()) {
        keys.insert(c.chave);
    }
    return keys;
}

} // namespace

Result<> cmd_vincular(const std::vector<std::string>& args, const Terminal& t) {
    const std::string painel = find_option(args, "--painel").value_or(settings::kDefaultPanelUrl);
    const auto code = linking_code(args);
    if (!code) {
        return fail(code.error());
    }
    // The credential list and config.json are read first: the folder is ours before that.
    if (auto secured = config::secure_before_reading(); !secured) {
        return fail(secured.error());
    }
    auto chave = choose_chipeira(candidates(), linked_keys(), find_option(args, "--chipeira"),
                                 Modo::SemVinculo);
    if (!chave) {
        return fail(chave.error());
    }
    // Checked, paired and saved under the chipeira's link lock (see config/vinculacao.hpp).
    auto cred =
        config::link_chipeira(*chave, [&] { return nuvem::pair_chipeira(painel, *code, *chave); });
    if (!cred) {
        return fail(cred.error());
    }
    (void)config::load_config(); // only so that config.json exists for the user to edit
    // Only a running service picks the link up; otherwise say how to get one.
    const auto& host = os::host_texts();
    const bool running = os::query_service_state(kServiceName) == "rodando";
    t.out("Chipeira vinculada (" + cred->chipeiraId + "). " +
          (running || host.linked_not_running.empty()
               ? std::string("O serviço conecta sozinho em alguns segundos.")
               : std::string(host.linked_not_running)) +
          "\n");
    return {};
}

Result<> cmd_desvincular(const std::vector<std::string>& args, const Terminal& t) {
    if (auto secured = config::secure_before_reading(); !secured) {
        return fail(secured.error());
    }
    auto chave = choose_chipeira(candidates(), linked_keys(), find_option(args, "--chipeira"),
                                 Modo::Vinculada);
    if (!chave) {
        return fail(chave.error());
    }
    auto text = assistente::unlink_chipeira(*chave);
    if (!text) {
        return fail(text.error());
    }
    t.out(*text + "\n");
    return {};
}

} // namespace sms::cli
