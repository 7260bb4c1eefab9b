#include "plataforma/textos_sistema.hpp"

namespace sms::os {

const TextosSistema& host_texts() {
    static constexpr TextosSistema t{
        "systemd",
        "rode com sudo",
        "instala e inicia o serviço do systemd (rode com sudo)",
        "",
        "Arquivos: /var/lib/SmsOlvan (config.json, credenciais, fila, logs)",
        true,
        "O serviço não está rodando: ele só conecta depois de `sudo sms-agent instalar` ou "
        "`sudo systemctl enable --now sms-olvan-agent`; para testar agora, rode `sms-agent "
        "executar`.",
        "instalar o serviço precisa de root: feche o assistente e abra de novo com `pkexec "
        "sms-agent` ou `sudo sms-agent`",
        "sistema",
        "rode com sudo",
        "Sem a janela, use o terminal: \"sudo sms-agent instalar\", depois \"sudo sms-agent "
        "vincular <CÓDIGO>\" para cada chipeira; \"sms-agent status\" mostra como está.",
    };
    return t;
}

} // namespace sms::os
