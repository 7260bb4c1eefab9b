#pragma once
// The mark of the web: the "Zone.Identifier" stream a browser adds to a download. A copy made
// with the streams carries it, and Windows then warns about the installed program too.

#include "plataforma/erro.hpp"

#include <filesystem>

namespace sms::os {

// Windows: deletes "<file>:Zone.Identifier"; success when there is none. POSIX: nothing.
Result<> remove_mark_of_the_web(const std::filesystem::path& file);

} // namespace sms::os
