#include "assistente/janela.hpp"
#include "main/cli/comandos.hpp"

namespace sms::cli {

// The setup window; its error already reads "não foi possível abrir a janela: {}".
Result<> open_window() {
    return assistente::open_window();
}

} // namespace sms::cli
