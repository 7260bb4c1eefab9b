#pragma once
// Showing the program's own folder to the administrator at the setup window.

#include "plataforma/erro.hpp"

#include <filesystem>

namespace sms::os {

// Windows: a common file dialog inside this process (the window runs elevated), opened at
// `file`'s folder with its name filled in. It browses with our own token, so the protected
// data folder needs no new right; Explorer runs as the user and would offer to add a
// permanent one. Waits until the dialog is closed (so: not on the window's thread); closing
// it is a success. Elsewhere: the file manager on the folder, not waited for.
Result<> show_program_folder(const std::filesystem::path& file);

} // namespace sms::os
