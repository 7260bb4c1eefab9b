#include "main/cli/uso.hpp"

namespace sms::cli {

const std::string_view kUsageText =
    "SMS Olvan - agente da chipeira\n"
    "\n"
    "Uso:\n"
    "  sms-agent vincular <CÓDIGO> [--chipeira COMx] vincula uma chipeira (código gerado no "
    "painel)\n"
    "  sms-agent desvincular [--chipeira COMx]      desvincula uma chipeira (tira do painel)\n"
    "  sms-agent instalar                           instala e inicia o serviço do Windows (como "
    "administrador)\n"
    "  sms-agent desinstalar                        para e remove o serviço\n"
    "  sms-agent remover                            remove tudo: serviço, chipeiras do painel e "
    "dados locais\n"
    "  sms-agent status                             mostra chipeiras, portas, fila e conexão com "
    "o painel\n"
    "  sms-agent executar                           roda no terminal (teste/diagnóstico)\n"
    "  (sem argumentos / clique duplo)              abre o assistente de instalação\n"
    "\n"
    "No PowerShell, para esperar o comando terminar e ver a saída (o sms-agent é um programa de\n"
    "janela), use um pipe:  .\\sms-agent.exe status | Out-Host\n"
    "\n"
    "Arquivos: %ProgramData%\\SmsOlvan (config.json, credenciais, fila, logs)";

} // namespace sms::cli
