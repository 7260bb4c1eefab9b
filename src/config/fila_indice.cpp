#include "config/fila_indice.hpp"

#include "plataforma/arquivos.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace sms::config {

namespace {

bool is_hex_id(std::string_view id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// One folder, one key, however the caller spells it.
std::string key_of(const std::filesystem::path& dir) {
    std::error_code ec;
    auto p = std::filesystem::absolute(dir, ec);
    if (ec) {
        p = dir;
    }
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) {
        p = p.parent_path();
    }
    return os::path_to_utf8(p);
}

// The "*.json" names of one listing; nullopt when the folder cannot be listed.
std::optional<std::vector<std::pair<std::string, std::filesystem::path>>>
json_names(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, std::filesystem::path>> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) {
        return std::nullopt;
    }
    for (; !ec && it != end; it.increment(ec)) {
        try {
            const auto& p = it->path();
            if (p.extension() != ".json") {
                continue; // temporaries ("*.json.tmp") and foreign files stay as they are
            }
            out.emplace_back(os::path_to_utf8(p.filename()), p);
        } catch (const std::exception&) {
            // A name that cannot be read is not one of ours.
        }
    }
    return out;
}

} // namespace

std::optional<std::string_view> id_in_name(std::string_view name) {
    constexpr std::size_t kTail = 1 + 32 + 5; // "_{id}.json"
    if (name.size() < kTail || !name.ends_with(".json") || name[name.size() - kTail] != '_') {
        return std::nullopt;
    }
    auto id = name.substr(name.size() - kTail + 1, 32);
    if (!is_hex_id(id)) {
        return std::nullopt;
    }
    return id;
}

std::shared_ptr<IndiceFila> IndiceFila::of(const std::filesystem::path& dir) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<IndiceFila>> all;
    auto key = key_of(dir);
    std::lock_guard lock(mutex);
    auto& slot = all[key];
    if (!slot) {
        slot = std::make_shared<IndiceFila>(os::path_from_utf8(key));
    }
    return slot;
}

bool IndiceFila::ensure_built() {
    if (built_.load(std::memory_order_acquire)) {
        return true;
    }
    // Held across the one listing: every first use of the folder waits for the same one.
    std::lock_guard build(build_mutex_);
    if (built_.load(std::memory_order_acquire)) {
        return true;
    }
    auto names = json_names(dir_);
    if (!names) {
        return false; // no folder yet: nothing queued, and the next use tries again
    }
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, path] : *names) {
            if (!names_.contains(name)) {
                insert_locked(name, Nome{std::nullopt, geracao_});
            }
        }
    }
    built_.store(true, std::memory_order_release);
    return true;
}

void IndiceFila::insert_locked(const std::string& name, Nome entry) {
    auto [it, fresh] = names_.insert_or_assign(name, std::move(entry));
    if (!fresh) {
        return;
    }
    if (auto id = id_in_name(name)) {
        by_id_[std::string(*id)].push_back(name);
    }
}

void IndiceFila::erase_locked(const std::string& name) {
    if (names_.erase(name) == 0) {
        return;
    }
    if (auto id = id_in_name(name)) {
        auto it = by_id_.find(std::string(*id));
        if (it != by_id_.end()) {
            std::erase(it->second, name);
            if (it->second.empty()) {
                by_id_.erase(it);
            }
        }
    }
}

bool IndiceFila::holds(std::string_view id) {
    if (!ensure_built()) {
        return false;
    }
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        auto it = by_id_.find(std::string(id));
        if (it == by_id_.end()) {
            return false;
        }
        names = it->second;
    }
    bool any = false;
    std::vector<std::string> gone;
    for (const auto& name : names) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir_ / os::path_from_utf8(name), ec)) {
            any = true;
        } else if (!ec || ec == std::errc::no_such_file_or_directory) {
            gone.push_back(name);
        }
    }
    if (!gone.empty()) {
        std::lock_guard lock(mutex_);
        for (const auto& name : gone) {
            erase_locked(name);
        }
    }
    return any;
}

void IndiceFila::added(const std::string& name, const SmsPendente& sms) {
    (void)ensure_built();
    std::lock_guard lock(mutex_);
    insert_locked(name, Nome{sms, ++geracao_});
}

std::vector<std::string> IndiceFila::forget_copies(const std::string& name) {
    (void)ensure_built();
    std::vector<std::string> out{name};
    std::lock_guard lock(mutex_);
    if (auto id = id_in_name(name)) {
        if (auto it = by_id_.find(std::string(*id)); it != by_id_.end()) {
            for (const auto& other : it->second) {
                if (other != name) {
                    out.push_back(other);
                }
            }
        }
    }
    for (const auto& n : out) {
        erase_locked(n);
    }
    return out;
}

std::vector<EntradaFila> IndiceFila::list(const std::filesystem::path& dir) {
    std::uint64_t before = 0;
    {
        std::lock_guard lock(mutex_);
        before = ++geracao_;
    }
    auto listed = json_names(dir);
    if (!listed) {
        // The folder is gone: so is everything it held, except what is written after this.
        std::lock_guard lock(mutex_);
        std::vector<std::string> gone;
        for (const auto& [name, entry] : names_) {
            if (entry.geracao < before) {
                gone.push_back(name);
            }
        }
        for (const auto& name : gone) {
            erase_locked(name);
        }
        return {};
    }
    std::sort(listed->begin(), listed->end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    // What is known already, and what the listing no longer shows.
    std::vector<std::optional<SmsPendente>> known(listed->size());
    {
        std::lock_guard lock(mutex_);
        std::set<std::string_view> seen;
        for (std::size_t i = 0; i < listed->size(); ++i) {
            const auto& name = (*listed)[i].first;
            seen.insert(name);
            if (auto it = names_.find(name); it != names_.end()) {
                known[i] = it->second.sms;
            } else {
                insert_locked(name, Nome{std::nullopt, before});
            }
        }
        std::vector<std::string> gone;
        for (const auto& [name, entry] : names_) {
            // Written after the listing began: it may be missing from it and still be there.
            if (entry.geracao < before && !seen.contains(name)) {
                gone.push_back(name);
            }
        }
        for (const auto& name : gone) {
            erase_locked(name);
        }
    }
    if (!built_.load(std::memory_order_acquire)) {
        std::lock_guard build(build_mutex_);
        built_.store(true, std::memory_order_release);
    }

    // Files never read are read now (those already on disk at start, those put by others).
    std::vector<std::pair<std::string, SmsPendente>> read_now;
    for (std::size_t i = 0; i < listed->size(); ++i) {
        if (known[i]) {
            continue;
        }
        auto bytes = os::read_file((*listed)[i].second);
        if (!bytes) {
            continue;
        }
        auto sms = sms_from_json(*bytes);
        if (!sms) {
            continue; // unreadable or foreign: skipped, left on disk, tried again next time
        }
        known[i] = *sms;
        read_now.emplace_back((*listed)[i].first, std::move(*sms));
    }
    if (!read_now.empty()) {
        std::lock_guard lock(mutex_);
        for (auto& [name, sms] : read_now) {
            if (auto it = names_.find(name); it != names_.end()) {
                it->second.sms = std::move(sms);
            }
        }
    }

    std::vector<EntradaFila> entries;
    entries.reserve(listed->size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < listed->size(); ++i) {
        if (!known[i] || !ids.insert(known[i]->id).second) {
            continue; // another copy of the same SMS: one upload, removed with the first
        }
        entries.push_back({std::move((*listed)[i].second), std::move(*known[i])});
    }
    return entries;
}

std::size_t IndiceFila::size() {
    std::lock_guard lock(mutex_);
    return names_.size();
}

} // namespace sms::config
