#include "assistente/ambiente.hpp"

#include "assistente/acoes.hpp"
#include "assistente/estado_servico.hpp"
#include "assistente/procedimentos.hpp"
#include "build_settings.hpp"
#include "config/configuracao.hpp"
#include "config/pasta_dados.hpp"
#include "plataforma/servicos.hpp"
#include "plataforma/systemd.hpp"
#include "plataforma/textos_sistema.hpp"
#include "servico/instalacao.hpp"

#include <thread>

namespace sms::assistente {

namespace {

std::string service_state() {
    return os::query_service_state(servico::kServiceName);
}

InstallSteps real_install_steps() {
    InstallSteps s;
    s.service_state = service_state;
    s.installed_exe = [] { return servico::installed_program_path(); };
    s.running_exe = os::executable_path;
    s.install = [] { return servico::install_service(); };
    s.load_config = [] { (void)config::load_config(); };
    // Windows: the manifest elevates the whole program, so this never fails there.
    s.may_install = os::running_as_root;
    s.needs_rights_text = std::string(os::host_texts().window_needs_admin);
    return s;
}

LinkSteps real_link_steps() {
    LinkSteps s;
    s.panel_base = settings::kDefaultPanelUrl;
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    s.read_state = read_state_file;
    return s;
}

JobOutcome outcome_of(const Result<std::string>& r) {
    return r ? JobOutcome::success(*r) : JobOutcome::failure(failure_text(r.error()));
}

// `work` with the window's service queries held from now until it ends, however it ends.
std::function<JobOutcome()> service_job(const std::shared_ptr<EstadoServico>& cached,
                                        std::function<JobOutcome()> work) {
    cached->hold();
    return [cached, work = std::move(work)] {
        struct Release {
            EstadoServico& e;
            ~Release() { e.release(); }
        } release{*cached};
        return work();
    };
}

} // namespace

Environment real_environment(std::shared_ptr<Repaint> repaint) {
    Environment env;
    env.now = [] { return std::chrono::steady_clock::now(); };
    // One manager handle for the window's whole life, asked at most once a second: opening
    // handles at frame rate upset the manager's answers to the removal job under Wine.
    auto query = std::make_shared<os::ServiceStateQuery>(servico::kServiceName);
    auto cached = std::make_shared<EstadoServico>([query] { return query->state(); }, env.now);
    env.service_state = [cached] { return cached->get(); };
    env.read_state = read_state_file;
    // The jobs that work on the service ask the manager themselves, as it is now; the pages
    // leave it alone meanwhile and ask again as soon as they end.
    env.start_install = [repaint, cached] {
        return start_job(service_job(cached, [] { return run_install(real_install_steps()); }),
                         repaint);
    };
    env.start_link = [repaint](std::string chave, std::string code) {
        return start_job(
            [chave = std::move(chave), code = std::move(code)] {
                return run_link(chave, code, real_link_steps());
            },
            repaint);
    };
    env.start_unlink = [repaint](std::string chave) {
        return start_job([chave = std::move(chave)] { return outcome_of(unlink_chipeira(chave)); },
                         repaint);
    };
    env.start_removal = [repaint, cached] {
        return start_job(service_job(cached, [] { return outcome_of(remove_everything()); }),
                         repaint);
    };
    env.open_in_browser = [](const std::string& address) { assistente::open_in_browser(address); };
    env.open_program_folder = [] { assistente::open_program_folder(); };
    env.panel_url = settings::kDefaultPanelUrl;
    env.maker_name = settings::kMakerName;
    env.maker_url = settings::kMakerUrl;
    return env;
}

} // namespace sms::assistente
