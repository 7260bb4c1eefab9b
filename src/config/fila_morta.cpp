#include "config/fila_morta.hpp"

#include "plataforma/arquivos.hpp"

#include <system_error>

namespace sms::config {

std::filesystem::path dead_letter_dir(const std::filesystem::path& queue) {
    return queue / "recusadas";
}

Result<> move_to_dead_letter(const std::filesystem::path& entry, std::string_view reason) {
    const auto dir = dead_letter_dir(entry.parent_path());
    if (auto made = os::create_dirs(dir); !made) {
        return made;
    }
    const auto target = dir / entry.filename();
    auto note = target;
    note += ".motivo.txt";
    // The reason first: a crash between the two leaves the SMS in the queue, never a lost note.
    (void)os::write_file(note, reason);
    auto moved = os::replace_file(entry, target, /*duravel=*/true);
    if (!moved) {
        std::error_code ec;
        std::filesystem::remove(note, ec);
    }
    return moved;
}

std::size_t count_dead_letters(const std::filesystem::path& queue) {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dead_letter_dir(queue), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() == ".json") {
            ++n;
        }
    }
    return n;
}

std::size_t count_dead_letters_unlinked(const std::filesystem::path& queue) {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dead_letter_dir(queue), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() != ".json") {
            continue;
        }
        auto note = it->path();
        note += ".motivo.txt";
        if (auto reason = os::read_file(note); reason && *reason == kMotivoDesvinculada) {
            ++n;
        }
    }
    return n;
}

} // namespace sms::config
