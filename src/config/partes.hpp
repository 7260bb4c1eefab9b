#pragma once
// The parts of long SMS waiting for the rest: one small JSON file per part in the folder
// "partes" of the queue folder, written to the disk (file and folder) before the part leaves
// its SIM, so that a crash or a restart loses none. Named "{group}_{sequence}.json"; the group
// is an id of the message the part belongs to (chipeira, SIM, sender, reference, count).

#include "config/fila.hpp"
#include "plataforma/erro.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sms::config {

struct ParteGuardada {
    std::string grupo; // 32 lowercase hex digits
    std::uint32_t sequencia = 0;
    OrigemSms origem;
    std::string pdu;        // as the module listed it (the part is decoded again from it)
    std::string recebidoEm; // when this part was read, RFC 3339 UTC

    bool operator==(const ParteGuardada&) const = default;
};

// queue_folder / "partes".
std::filesystem::path parts_dir(const std::filesystem::path& fila);

std::string part_to_json(const ParteGuardada& p);
Result<ParteGuardada> part_from_json(std::string_view text);

// Durably: the file synced before its rename, the folder after it (the folder is created
// first if needed, itself durably). Saving a part again replaces it: a part seen twice is one.
Result<> save_part(const std::filesystem::path& fila, const ParteGuardada& p);

// Every readable part, sorted by file name (group, then sequence); foreign and invalid files
// are skipped and left alone.
std::vector<ParteGuardada> list_parts(const std::filesystem::path& fila);
std::vector<ParteGuardada> list_parts(const std::filesystem::path& fila, std::string_view grupo);

// Deletes the part files of a group; failures are ignored (they are found again later and
// their message is queued once more under the same id).
void remove_parts(const std::filesystem::path& fila, std::string_view grupo);

} // namespace sms::config
