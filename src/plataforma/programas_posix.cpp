#include "plataforma/programas.hpp"

namespace sms::os {

std::string system_program(Programa p) {
    switch (p) {
    case Programa::PowerShell:
        return "powershell";
    case Programa::Explorer:
        return "explorer";
    }
    return {};
}

std::filesystem::path system_dir() {
    return "/usr/bin";
}

void restrict_dll_search() {}

} // namespace sms::os
