#pragma once
// The data folder and the paths of its entries. Every path is built anew from ProgramData.

#include "plataforma/erro.hpp"

#include <filesystem>

namespace sms::config {

std::filesystem::path data_dir();           // {ProgramData}/SmsOlvan
std::filesystem::path credentials_dir();    // .../credenciais
std::filesystem::path queue_dir();          // .../fila
std::filesystem::path logs_dir();           // .../logs
std::filesystem::path config_path();        // .../config.json
std::filesystem::path state_path();         // .../estado.json
std::filesystem::path installed_exe_path(); // .../sms-agent.exe

// Creates the data folder with its private rights (only the local system account and the
// Administrators group, owner Administrators, nothing inherited), or gives an existing one
// those rights, whoever made it. Every writer runs it before writing into the folder; what
// is inside inherits the rights. POSIX stand-in: mode 0700, owner root.
Result<> secure_data_dir();

// secure_data_dir for an entry point that reads from the folder before it writes (linking,
// unlinking, removal, the window): its error tells the user to run as administrator.
Result<> secure_before_reading();

// Write-permission test run before a pairing code is spent: creates the credential folder,
// writes and deletes "teste-gravacao.tmp" there.
Result<> check_writable();

} // namespace sms::config
