#include "main/cli/programa.hpp"
#include "plataforma/programas.hpp"

int main(int argc, char** argv) {
    // Before anything can load a DLL: never from our own folder or the working folder.
    sms::os::restrict_dll_search();
    return sms::cli::run_program(argc, argv);
}
