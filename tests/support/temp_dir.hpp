#pragma once
// Test helpers: a temporary folder removed on destruction, and an environment variable
// set for the lifetime of a guard.

#include <filesystem>
#include <optional>
#include <string>

namespace sms::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points ProgramData at a fresh temporary folder for one test.
class DataRoot {
public:
    DataRoot() : env_("ProgramData", dir_.path().string()) {}
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path data() const { return dir_.path() / "SmsOlvan"; }

private:
    TempDir dir_;
    EnvGuard env_;
};

std::string read_all(const std::filesystem::path& p);
void write_all(const std::filesystem::path& p, const std::string& bytes);

} // namespace sms::test
