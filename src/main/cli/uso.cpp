#include "main/cli/uso.hpp"

#include "plataforma/textos_sistema.hpp"

namespace sms::cli {

std::string usage_text() {
    const auto& host = os::host_texts();
    std::string text =
        "SMS Olvan - agente da chipeira\n"
        "\n"
        "Uso:\n"
        "  sms-agent vincular <CÓDIGO> [--chipeira COMx] vincula uma chipeira (código gerado no "
        "painel)\n"
        "  sms-agent desvincular [--chipeira COMx]      desvincula uma chipeira (tira do painel)\n"
        "  sms-agent instalar                           ";
    text += host.usage_install;
    text += "\n"
            "  sms-agent desinstalar                        para e remove o serviço\n"
            "  sms-agent remover                            remove tudo: serviço, chipeiras do "
            "painel e dados locais\n"
            "  sms-agent status                             mostra chipeiras, portas, fila e "
            "conexão com o painel\n"
            "  sms-agent executar                           roda no terminal (teste/diagnóstico)\n"
            "  (sem argumentos / clique duplo)              abre o assistente de instalação\n"
            "\n";
    text += host.usage_console_hint;
    text += host.usage_files;
    return text;
}

} // namespace sms::cli
