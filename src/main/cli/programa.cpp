#include "main/cli/programa.hpp"

#include "plataforma/sistema.hpp"

namespace sms::cli {
int run_program(int, char**) {
    os::write_stdout("SMS Olvan\n");
    return 0;
}
} // namespace sms::cli
