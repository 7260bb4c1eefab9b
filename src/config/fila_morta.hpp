#pragma once
// SMS the panel keeps refusing (the same SMS, for over an hour, after the agent checked that it
// is not already stored) leave the queue for its "recusadas" folder, so that the chipeira's
// later SMS go on. They are kept there for a person to look at; the agent never deletes them.

#include "plataforma/erro.hpp"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace sms::config {

// queue / "recusadas".
std::filesystem::path dead_letter_dir(const std::filesystem::path& queue);

// Moves the queue entry, under its own name, into the folder (created when missing), and writes
// the panel's reason beside it as "{name}.motivo.txt". The OS's error when the move fails: the
// entry then stays in the queue.
Result<> move_to_dead_letter(const std::filesystem::path& entry, std::string_view reason);

// SMS files ("*.json") in the folder; 0 when it is absent or unreadable.
std::size_t count_dead_letters(const std::filesystem::path& queue);

// The reason written for the SMS of a chipeira retired while they waited.
inline constexpr std::string_view kMotivoDesvinculada = "desvinculada";

// Of the folder's SMS, those set aside because their chipeira was retired (their reason file
// says kMotivoDesvinculada). Reads every reason file: for a person's question, not a loop.
std::size_t count_dead_letters_unlinked(const std::filesystem::path& queue);

} // namespace sms::config
