#pragma once
// Files: whole-file read and write, replace-by-rename, UTF-8 paths.

#include "plataforma/erro.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace sms::os {

// UTF-8 text <-> path (on Windows a narrow std::string would be taken in the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);

// Root under which the data folder lives: %ProgramData% (default C:\ProgramData) on Windows,
// $ProgramData (default /var/lib) elsewhere. Read anew on every call.
std::filesystem::path program_data_root();

// Whole file as bytes. The error's message is the OS's text.
Result<std::string> read_file(const std::filesystem::path& p);
// Creates or truncates, writes everything. The error's message is the OS's text.
// `duravel`: the bytes are on the disk before it returns (fsync / FlushFileBuffers).
Result<> write_file(const std::filesystem::path& p, std::string_view bytes, bool duravel = false);

// A file just created and written whole, still open: its sync can then run apart from its
// creation (several threads' syncs side by side, their creations one at a time).
class ArquivoNovo {
public:
    ArquivoNovo(ArquivoNovo&& o) noexcept : nativo_(std::exchange(o.nativo_, -1)) {}
    ArquivoNovo& operator=(ArquivoNovo&&) = delete;
    ArquivoNovo(const ArquivoNovo&) = delete;
    ~ArquivoNovo();
    // `duravel`: the bytes on the disk first (fsync / FlushFileBuffers).
    Result<> close(bool duravel);

private:
    friend Result<ArquivoNovo> create_file(const std::filesystem::path& p, std::string_view bytes);
    explicit ArquivoNovo(std::intptr_t nativo) : nativo_(nativo) {}
    std::intptr_t nativo_; // descriptor or HANDLE; -1 when closed
};
// Creates or truncates p and writes everything; the error's message is the OS's text.
Result<ArquivoNovo> create_file(const std::filesystem::path& p, std::string_view bytes);

// Creates the folder and its missing parents; success when it exists already.
Result<> create_dirs(const std::filesystem::path& dir);

// Moves tmp over final, replacing final if present (MoveFileExW with a rename-by-handle
// fallback on Windows, rename(2) on POSIX). On failure tmp stays where it is.
// `duravel`: the rename itself reaches the disk before it returns.
Result<> replace_file(const std::filesystem::path& tmp, const std::filesystem::path& final_path,
                      bool duravel = false);

// Several renames in one folder made durable together: replace_file_grouped for each, then one
// sync_dir for the folder; a rename is on the disk once sync_dir has succeeded. POSIX: a plain
// rename(2), then one fsync of the folder. Windows has no flush of a folder's entries alone: each
// move is write-through, and sync_dir has nothing left to do.
Result<> replace_file_grouped(const std::filesystem::path& tmp,
                              const std::filesystem::path& final_path);
Result<> sync_dir(const std::filesystem::path& dir);

// Writes tmp whole, then replace_file(tmp, final). Readers see the old or the new file only.
// `duravel` for what must survive a power cut (a queued SMS is deleted from its SIM next).
Result<> write_replacing(const std::filesystem::path& tmp, const std::filesystem::path& final_path,
                         std::string_view bytes, bool duravel = false);

} // namespace sms::os
