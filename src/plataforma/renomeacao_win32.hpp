#pragma once
// Replace-by-rename on Windows, with its OS calls as parameters so tests can script them
// (only included by *_win32.cpp files and Windows tests).

#include "plataforma/erro.hpp"

#include <chrono>
#include <filesystem>
#include <functional>

namespace sms::os {

// Each call gives 0 (done) or the Win32 error code.
struct ChamadasRenomeacao {
    // MoveFileExW with MOVEFILE_REPLACE_EXISTING (and MOVEFILE_WRITE_THROUGH when durable).
    std::function<unsigned long(const std::filesystem::path& from, const std::filesystem::path& to,
                                bool duravel)>
        move;
    // The rename through SetFileInformationByHandle (FileRenameInfoEx, replace if exists).
    std::function<unsigned long(const std::filesystem::path& from, const std::filesystem::path& to)>
        rename_by_handle;
    std::function<void(std::chrono::milliseconds)> pause;
};

// An antivirus or the indexer may hold the fresh file for a moment: sharing violations and
// access denials are tried again, kRenameTries times kRenamePause apart (2 s in all), then
// the last OS error is returned. An access denial also tries the rename by handle, which
// works while the target is open elsewhere without delete sharing.
inline constexpr int kRenameTries = 41;
inline constexpr std::chrono::milliseconds kRenamePause{50};
Result<> replace_file_with(const std::filesystem::path& tmp,
                           const std::filesystem::path& final_path, bool duravel,
                           const ChamadasRenomeacao& calls);

// The real calls.
ChamadasRenomeacao real_rename_calls();

} // namespace sms::os
