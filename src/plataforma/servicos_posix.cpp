#include "plataforma/servicos.hpp"
#include "plataforma/sistema.hpp"

#include <cerrno>
#include <climits>
#include <system_error>
#include <unistd.h>

namespace sms::os {

std::string query_service_state(const std::wstring&) {
    return "não instalado";
}

struct ServiceStateQuery::Impl {};

ServiceStateQuery::ServiceStateQuery(std::wstring) : impl_(std::make_unique<Impl>()) {}

ServiceStateQuery::~ServiceStateQuery() = default;

std::string ServiceStateQuery::state() {
    return "não instalado";
}

bool has_service_manager() {
    return false;
}

Result<std::unique_ptr<ServiceManager>> open_service_manager(bool) {
    return fail(kNoServiceManager);
}

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return fail(ec.message());
    }
    return p;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

Result<> copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        return fail(ec.message());
    }
    return {};
}

Result<std::unique_ptr<ServiceStatusReporter>> register_control_handler(const std::wstring&,
                                                                        ControlHandler) {
    return fail(kNoServiceManager);
}

Result<> run_service_dispatcher(const std::wstring&, std::function<void()>) {
    return fail(kNoServiceManager);
}

} // namespace sms::os
