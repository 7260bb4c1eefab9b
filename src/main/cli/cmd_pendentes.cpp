// Commands whose subsystems are not part of this build yet: each fails with a clear text.
#include "main/cli/comandos.hpp"

namespace sms::cli {

Result<> open_window() {
    return fail("não foi possível abrir a janela: o assistente ainda não está disponível nesta "
                "versão do agente");
}

} // namespace sms::cli
