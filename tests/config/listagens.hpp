#pragma once
// How many times the process listed a folder (POSIX test executables only).
#include <cstddef>
#include <filesystem>

namespace sms::test {
std::size_t listings_of(const std::filesystem::path& dir);
}
