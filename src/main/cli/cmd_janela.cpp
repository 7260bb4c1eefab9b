#include "assistente/janela.hpp"
#include "config/pasta_dados.hpp"
#include "main/cli/comandos.hpp"

namespace sms::cli {

// The setup window; its error already reads "não foi possível abrir a janela: {}".
Result<> open_window() {
    // The window reads the state file from its first frame. It opens even when this fails:
    // each of its writes secures the folder again and shows that error.
    (void)config::secure_data_dir();
    return assistente::open_window();
}

} // namespace sms::cli
