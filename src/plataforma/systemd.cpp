#include "plataforma/systemd.hpp"

namespace sms::os {

std::string systemd_state_text(std::string_view show_output) {
    std::string_view load, active, file_state;
    size_t at = 0;
    while (at < show_output.size()) {
        size_t end = show_output.find('\n', at);
        if (end == std::string_view::npos) {
            end = show_output.size();
        }
        auto line = show_output.substr(at, end - at);
        if (line.starts_with("LoadState=")) {
            load = line.substr(10);
        } else if (line.starts_with("ActiveState=")) {
            active = line.substr(12);
        } else if (line.starts_with("UnitFileState=")) {
            file_state = line.substr(14);
        }
        at = end + 1;
    }
    if (load != "loaded") {
        return "não instalado"; // not-found, masked, a broken unit file: nothing to run
    }
    if (active == "active" || active == "reloading") {
        return "rodando";
    }
    if (active == "inactive" || active == "failed") {
        // The package ships the unit disabled: until `instalar` enables it, there is no
        // service, as on Windows before the service is created.
        return file_state == "disabled" ? "não instalado" : "parado";
    }
    return active.empty() ? "não instalado" : std::string(active); // activating, deactivating
}

std::vector<std::string> systemd_show_arguments() {
    return {"show", "--property=LoadState,ActiveState,UnitFileState", kSystemdUnit};
}

} // namespace sms::os
