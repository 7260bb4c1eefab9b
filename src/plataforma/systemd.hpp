#pragma once
// The Linux host of the service: systemd, the system account the agent runs as, and the
// ownership of what root writes for it. Windows has none of these: there the calls fail (or
// answer false) and the service manager of servicos.hpp is used instead.

#include "plataforma/erro.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sms::os {

// The unit, the account and the paths the Linux service uses.
inline constexpr const char* kSystemdUnit = "sms-olvan-agent.service";
inline constexpr const char* kServiceAccount = "sms-olvan";
inline constexpr const char* kSerialGroup = "dialout";
// The packaged program, and where `instalar` copies one started from anywhere else.
inline constexpr const char* kPackagedProgram = "/usr/bin/sms-agent";
inline constexpr const char* kCopiedProgram = "/usr/local/lib/sms-olvan/sms-agent";
// The packaged unit, and the one `instalar` writes for a copied program.
inline constexpr const char* kPackagedUnitPath = "/usr/lib/systemd/system/sms-olvan-agent.service";
inline constexpr const char* kLocalUnitPath = "/etc/systemd/system/sms-olvan-agent.service";

// Which service manager this build installs with.
enum class ServiceHost { WindowsScm, Systemd };
ServiceHost service_host();

// systemd is this machine's init (/run/systemd/system exists). Windows: false.
bool systemd_running();

// The effective user is root. Windows: true (the manifest elevates the program).
bool running_as_root();

// Creates the system account kServiceAccount (group of its own, member of kSerialGroup, home
// the data folder, no login) unless it exists. The error is useradd's or the OS's.
Result<> ensure_service_account(const std::filesystem::path& home);

// The account's uid and gid, when it exists.
struct Conta {
    unsigned uid = 0;
    unsigned gid = 0;
};
Result<Conta> service_account();

// Gives `path` and everything below it to the account (lchown: links are never followed).
Result<> give_to_service_account(const std::filesystem::path& path);

// A root process that creates an entry inside a folder owned by someone else makes the entry
// that owner's, so the service keeps its access to what `vincular` writes in its folder.
// Called by the file layer on every entry it creates. Windows: nothing to do.
void adopt_folder_owner(const std::filesystem::path& entry);

// systemctl by full path with `args`; its standard output, or an error naming the failed
// command and its exit status.
Result<std::string> run_systemctl(const std::vector<std::string>& args);

// The state query's systemctl arguments, and its answer as a state text: "rodando" (active),
// "parado" (inactive or failed, and enabled), "não instalado" (not loaded, or disabled and not
// running: the package's unit before `instalar`), else systemd's own word (activating,
// deactivating).
std::vector<std::string> systemd_show_arguments();
std::string systemd_state_text(std::string_view show_output);

} // namespace sms::os
