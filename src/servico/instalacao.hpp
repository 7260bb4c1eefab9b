#pragma once
// Installing, replacing and removing the service SmsOlvanAgent, the data folder's access list
// and the shortcuts. Every OS step goes through Ambiente so the sequence can be checked
// without a service manager.

#include "plataforma/erro.hpp"
#include "plataforma/eventos.hpp"
#include "plataforma/marca_web.hpp"
#include "plataforma/pasta_segura.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/processo_solto.hpp"
#include "plataforma/servicos.hpp"
#include "plataforma/systemd.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sms::servico {

inline constexpr const wchar_t* kServiceName = L"SmsOlvanAgent";
inline constexpr const char* kServiceNameUtf8 = "SmsOlvanAgent";
inline constexpr const char* kDisplayName = "SMS Olvan - Agente da chipeira";
inline constexpr const char* kDescription =
    "Lê a chipeira (portas COM) e envia status e SMS ao painel SMS Olvan.";
inline constexpr const char* kShortcutName = "SMS Olvan - Agente.lnk";
inline constexpr const char* kShortcutDescription = "SMS Olvan - agente da chipeira";

using Runner =
    std::function<Result<os::ProcessResult>(std::string_view, std::span<const std::string>)>;

// The Linux service's OS steps; the defaults are the real ones.
struct PassosSystemd {
    std::function<os::ServiceHost()> host = os::service_host;
    std::function<bool()> running = os::systemd_running;
    std::function<bool()> root = os::running_as_root;
    std::function<Result<>(const std::filesystem::path&)> ensure_account =
        os::ensure_service_account;
    std::function<Result<>(const std::filesystem::path&)> give_to_account =
        os::give_to_service_account;
    std::function<Result<std::string>(const std::vector<std::string>&)> systemctl =
        os::run_systemctl;
    // Empty: the real file system.
    std::function<bool(const std::filesystem::path&)> exists;
    std::function<Result<>(const std::filesystem::path&, std::string_view)> write_unit;
    std::function<void(const std::filesystem::path&)> remove;
    std::filesystem::path packaged_program = os::kPackagedProgram;
    std::filesystem::path copied_program = os::kCopiedProgram;
    std::filesystem::path packaged_unit = os::kPackagedUnitPath;
    std::filesystem::path local_unit = os::kLocalUnitPath;
    std::filesystem::path machine_key; // empty: os::machine_key_path()
};

// The OS steps of installing and uninstalling; the defaults are the real ones.
struct Ambiente {
    std::function<bool()> has_manager = os::has_service_manager;
    std::function<std::string()> query_state = [] { return os::query_service_state(kServiceName); };
    std::function<Result<std::unique_ptr<os::ServiceManager>>(bool create)> open_manager =
        os::open_service_manager;
    std::function<Result<std::filesystem::path>()> executable = os::executable_path;
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> same_file =
        os::same_file;
    std::function<Result<>(const std::filesystem::path&, const std::filesystem::path&)> copy =
        os::copy_file_replacing;
    // After the copy: the download's mark of the web is not carried over, and Users may run
    // the installed copy (the shortcuts); neither failing stops the install.
    std::function<Result<>(const std::filesystem::path&)> drop_mark = os::remove_mark_of_the_web;
    std::function<Result<>(const std::filesystem::path&)> open_to_users = os::allow_users_to_run;
    Runner run = os::run_process;
    std::function<void(std::chrono::milliseconds)> sleep;       // empty: really sleep
    std::function<std::chrono::steady_clock::time_point()> now; // empty: the steady clock
    std::function<std::optional<std::string>(const char*)> env; // empty: os::get_env
    std::function<void(std::string_view)> print;                // empty: standard output
    // The event log source of the service, pointing at the installed exe's message table.
    std::function<Result<>(const std::filesystem::path&)> register_events =
        [](const std::filesystem::path& exe) {
            return os::register_event_source(kServiceNameUtf8, exe);
        };
    std::function<Result<>()> remove_events = [] {
        return os::remove_event_source(kServiceNameUtf8);
    };
    PassosSystemd systemd;
};

// The program the installed service runs: the data folder's copy on Windows; on Linux the
// packaged program when this is it, else the copy under /usr/local/lib.
std::filesystem::path installed_program_path(const Ambiente& a = {});

// The unit `instalar` writes for a program at `program`: the packaged unit with its
// ExecStart pointing there.
std::string systemd_unit_text(const std::filesystem::path& program);

// The service as it is created (the executable is the data folder's copy).
os::ServiceDefinition service_definition(const std::filesystem::path& executable);
// Three restarts after 5 s each; the count resets after a day.
os::FailureActions failure_actions();

// The two folders that get "SMS Olvan - Agente.lnk": the all-users Start Menu programs
// (ProgramData) and the public desktop (PUBLIC); each left out when its variable is unset.
std::vector<std::filesystem::path>
shortcut_folders(const std::function<std::optional<std::string>(const char*)>& env);

// Text inside a PowerShell single-quoted string: every single quote (and each of the typographic
// ones PowerShell also ends such a string with) doubled.
std::string powershell_quoted(std::string_view text);

// The PowerShell run that writes one shortcut, as the process layer starts it.
os::CommandLine shortcut_command(const std::filesystem::path& link,
                                 const std::filesystem::path& target);

// The two icacls runs of restrict_data_folder, in order.
std::vector<std::string> icacls_grant_arguments(const std::filesystem::path& dir);
std::vector<std::string> icacls_reset_arguments(const std::filesystem::path& dir);

// Only the local system account and the Administrators group may touch `dir`, and what is
// inside takes that by inheritance. Errors: "executar icacls" (cause: the OS's),
// "icacls [\"...\", ...] falhou: {output}".
Result<> restrict_with_icacls(const std::filesystem::path& dir, const Runner& run);

// The data folder's access list: icacls on Windows, mode 0700 on the POSIX stand-in.
Result<> restrict_data_folder();

// How long installing over a service and uninstalling wait for it to stop, and how often they
// look.
inline constexpr std::chrono::seconds kStopWait{30};
inline constexpr std::chrono::milliseconds kStopPoll{500};

// On Linux (no Windows manager, systemd host) install_service and uninstall_service are the
// systemd unit's: see instalacao_systemd.cpp.
Result<> install_systemd_service(const Ambiente& a);
Result<> uninstall_systemd_service(const Ambiente& a);

// Copies this executable into the data folder and creates the service, or, when it exists,
// stops it (waiting up to kStopWait), copies, changes its configuration in place; then sets the
// description and failure actions, starts it, writes the shortcuts and prints two lines. An
// existing service is never deleted: another program's open handle would leave it marked for
// deletion and the new one could not be created.
Result<> install_service(const Ambiente& a = {});

// Stops the service, waits up to kStopWait for STOPPED, and only then deletes it; removes the
// shortcuts and prints one line. A service that does not exist or does not stop is an error,
// and then nothing is deleted.
Result<> uninstall_service(const Ambiente& a = {});

} // namespace sms::servico
