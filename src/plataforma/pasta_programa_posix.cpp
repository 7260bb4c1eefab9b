#include "plataforma/pasta_programa.hpp"
#include "plataforma/processo_solto.hpp"

namespace sms::os {

Result<> show_program_folder(const std::filesystem::path& file) {
    return start_detached(show_in_file_manager(file));
}

} // namespace sms::os
