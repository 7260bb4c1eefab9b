#pragma once
// The data folder and the paths of its entries. Every path is built anew from ProgramData.

#include "plataforma/erro.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace sms::config {

std::filesystem::path data_dir();           // {ProgramData}/SmsOlvan
std::filesystem::path credentials_dir();    // .../credenciais
std::filesystem::path queue_dir();          // .../fila
std::filesystem::path logs_dir();           // .../logs
std::filesystem::path config_path();        // .../config.json
std::filesystem::path state_path();         // .../estado.json
std::filesystem::path installed_exe_path(); // .../sms-agent.exe

// Creates the data folder with its private rights (only the local system account and the
// Administrators group, owner Administrators, nothing inherited), or checks that an existing
// one is ours (os::make_private_dir): one that is not (a link, a junction, a folder someone
// else made) is renamed aside and a fresh one made; that is logged and kept for
// take_aside_notice. Every writer runs it before writing into the folder; it does a constant
// amount of work (nothing inside is looked at). POSIX stand-in: mode 0700.
Result<> secure_data_dir();

// Before the program is copied into the folder and before a secret is written there: the data
// folder is still ours (os::check_private_dir).
Result<> check_data_dir();

// The line a command shows once after secure_data_dir moved a folder aside, then forgets.
std::optional<std::string> take_aside_notice();

// secure_data_dir for an entry point that reads from the folder before it writes (linking,
// unlinking, removal, the window): its error tells the user to run as administrator.
Result<> secure_before_reading();

// Write-permission test run before a pairing code is spent: creates the credential folder,
// writes and deletes "teste-gravacao.tmp" there.
Result<> check_writable();

} // namespace sms::config
