// The Linux usage text: the Windows one without the PowerShell hint, naming the real folder
// and systemd.
#include "main/cli/uso.hpp"

#include <gtest/gtest.h>

namespace sms::cli {
namespace {

TEST(UsageText, LinuxNamesItsFolderAndServiceAndNoPowerShell) {
    const std::string text = usage_text();
    EXPECT_EQ(text,
              "SMS Olvan - agente da chipeira\n"
              "\n"
              "Uso:\n"
              "  sms-agent vincular <CÓDIGO> [--chipeira COMx] vincula uma chipeira (código "
              "gerado no painel)\n"
              "  sms-agent desvincular [--chipeira COMx]      desvincula uma chipeira (tira do "
              "painel)\n"
              "  sms-agent instalar                           instala e inicia o serviço do "
              "systemd (rode com sudo)\n"
              "  sms-agent desinstalar                        para e remove o serviço\n"
              "  sms-agent remover                            remove tudo: serviço, chipeiras do "
              "painel e dados locais\n"
              "  sms-agent status                             mostra chipeiras, portas, fila e "
              "conexão com o painel\n"
              "  sms-agent executar                           roda no terminal "
              "(teste/diagnóstico)\n"
              "  (sem argumentos / clique duplo)              abre o assistente de instalação\n"
              "\n"
              "Arquivos: /var/lib/SmsOlvan (config.json, credenciais, fila, logs)");
    EXPECT_EQ(text.find("PowerShell"), std::string::npos);
    EXPECT_EQ(text.find("%ProgramData%"), std::string::npos);
}

} // namespace
} // namespace sms::cli
