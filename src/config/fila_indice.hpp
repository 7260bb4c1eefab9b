#pragma once
// What one queue folder holds, kept in memory: the queued file names, the SMS ids their names
// carry, and the records already read. It comes from one listing of the folder at first use and
// is then kept by every write and removal, so that neither looks at the rest of the folder.
// Files that others put in or take out (an older agent, a person, the "recusadas" move) are
// picked up by the next list(), which compares one listing with what is known.

#include "config/fila.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sms::config {

// "{stamp}_{id}.json" -> id; nullopt for any other name.
std::optional<std::string_view> id_in_name(std::string_view name);

class IndiceFila {
public:
    explicit IndiceFila(std::filesystem::path dir) : dir_(std::move(dir)) {}
    IndiceFila(const IndiceFila&) = delete;
    IndiceFila& operator=(const IndiceFila&) = delete;

    // The one index of this folder in the process (same folder, same index).
    static std::shared_ptr<IndiceFila> of(const std::filesystem::path& dir);
    // The folder, absolute.
    const std::filesystem::path& dir() const { return dir_; }

    // Whether a queued file carries this id. Only the index's own names are looked at (one
    // status call each); a name whose file has gone is forgotten.
    bool holds(std::string_view id);
    // A file just made durable under this name.
    void added(const std::string& name, const SmsPendente& sms);
    // Forgets the name and every other name with the same id; returns them all (the caller
    // deletes the files).
    std::vector<std::string> forget_copies(const std::string& name);
    // Every readable "*.json" entry of one listing of dir (the caller's spelling of the folder),
    // sorted by name byte by byte, one per SMS id; only files not read before are read.
    std::vector<EntradaFila> list(const std::filesystem::path& dir);
    // Names known (tests).
    std::size_t size();

private:
    struct Nome {
        std::optional<SmsPendente> sms; // once read or written
        std::uint64_t geracao = 0;      // when it became known
    };

    // One listing of the names, the first time; false while the folder cannot be listed.
    bool ensure_built();
    void insert_locked(const std::string& name, Nome entry);
    void erase_locked(const std::string& name);

    const std::filesystem::path dir_;
    std::mutex build_mutex_; // only the first listing waits on it
    std::atomic<bool> built_{false};
    std::mutex mutex_;
    std::map<std::string, Nome> names_;
    std::unordered_map<std::string, std::vector<std::string>> by_id_;
    std::uint64_t geracao_ = 0;
};

} // namespace sms::config
