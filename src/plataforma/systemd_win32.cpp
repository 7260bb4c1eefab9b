#include "plataforma/systemd.hpp"

namespace sms::os {

namespace {
constexpr const char* kNoSystemd = "não há systemd no Windows";
}

ServiceHost service_host() {
    return ServiceHost::WindowsScm;
}

bool systemd_running() {
    return false;
}

bool running_as_root() {
    return true;
}

Result<> ensure_service_account(const std::filesystem::path&) {
    return fail(kNoSystemd);
}

Result<Conta> service_account() {
    return fail(kNoSystemd);
}

Result<> give_to_service_account(const std::filesystem::path&) {
    return fail(kNoSystemd);
}

void adopt_folder_owner(const std::filesystem::path&) {}

Result<std::string> run_systemctl(const std::vector<std::string>&) {
    return fail(kNoSystemd);
}

} // namespace sms::os
