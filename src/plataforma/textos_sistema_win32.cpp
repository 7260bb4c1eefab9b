#include "plataforma/textos_sistema.hpp"

namespace sms::os {

const TextosSistema& host_texts() {
    static constexpr TextosSistema t{
        "Windows",
        "rode o terminal como administrador",
        "instala e inicia o serviço do Windows (como administrador)",
        "No PowerShell, para esperar o comando terminar e ver a saída (o sms-agent é um programa "
        "de\njanela), use um pipe:  .\\sms-agent.exe status | Out-Host\n\n",
        "Arquivos: %ProgramData%\\SmsOlvan (config.json, credenciais, fila, logs)",
        false,
        "",
        "",
        "Windows",
        "rode como administrador",
        "Sem a janela, use o terminal como administrador: \"sms-agent.exe instalar\", depois "
        "\"sms-agent.exe vincular <CÓDIGO>\" para cada chipeira; \"sms-agent.exe status\" "
        "mostra como está.",
    };
    return t;
}

} // namespace sms::os
