// Commands whose subsystems are not part of this build yet: each fails with a clear text.
#include "main/cli/comandos.hpp"

namespace sms::cli {

namespace {
Error not_yet(std::string_view what) {
    return Error(std::string(what) + " ainda não está disponível nesta versão do agente");
}
} // namespace

Result<> cmd_instalar(const Terminal&) {
    return fail(not_yet("a instalação do serviço"));
}
Result<> cmd_desinstalar(const Terminal&) {
    return fail(not_yet("a remoção do serviço"));
}
Result<> cmd_remover(const Terminal&) {
    return fail(not_yet("a remoção completa"));
}

Result<> cmd_servico(const Terminal&) {
    return fail(Error("este modo é iniciado pelo Windows; use `sms-agent executar` no terminal",
                      {"o serviço ainda não está disponível nesta versão do agente"}));
}

Result<> open_window() {
    return fail("não foi possível abrir a janela: o assistente ainda não está disponível nesta "
                "versão do agente");
}

} // namespace sms::cli
