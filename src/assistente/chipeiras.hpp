#pragma once
// The chipeira cards as the state file describes them: what each card needs, in the order the
// Installed page lists them, and the rules of the code field.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sms::assistente {

// One entry of the state file's "chipeiras"; a missing key or a value of the wrong kind reads
// as absent.
struct ChipeiraEntry {
    std::string chave;
    bool vinculada = false;
    std::int64_t vinculada_em = 0; // 0 when not linked, missing, not an integer or too large
    std::string chipeira_id;       // empty when not linked or missing
    std::optional<std::string> nuvem;
    std::optional<bool> detectada;
    std::string rotulo;
    std::optional<std::uint64_t> smallest_port; // absent: no port named COM<number>
    std::vector<std::string> portas;            // port names, slot order
    std::size_t online = 0;                     // ports whose "status" is "Online"
    std::optional<std::string> ultimo_sms;      // "ultimoSmsEm", UTC RFC 3339
};

// The list, sorted (stable): linked first, then vinculadaEm, chipeiraId (bytes), smallest port
// (a chipeira without one after every other). Empty without a usable "chipeiras" list.
std::vector<ChipeiraEntry> listed_chipeiras(const std::optional<nlohmann::json>& state);

enum class Badge { NotLinked, Linked, Connecting, CloudError };
// A linked chipeira: "ok" is Linked; no status, "conectando" or "aguardando código" is
// Connecting; any other text is the last failure of its cloud link.
Badge badge_for(const ChipeiraEntry& e);
// What a CloudError badge says in full: the user's sentence for the failure text.
std::string cloud_error_text(const ChipeiraEntry& e);
// The first `max_chars` characters and "…" when the text is longer.
std::string shortened(std::string_view text, std::size_t max_chars);

// How old the list is when the state file's "atualizadoEm" (UTC, "2025-01-31T12:00:00.000Z")
// is more than a minute before `now`: "Esta lista é de 5 minutos atrás; o agente não a
// atualizou desde então." Nothing when it is recent, missing, unreadable or in the future.
std::optional<std::string> stale_list_text(const std::optional<nlohmann::json>& state,
                                           std::chrono::system_clock::time_point now);
// The line under a card's name that tells pools apart: the ports it spans and how many,
// "COM5–COM12 · 8 módulos" ("COM11 · 1 módulo"; names as they are when not COM<number>).
std::string ports_line(const ChipeiraEntry& e);
// For a linked chipeira: "6 de 8 online · último SMS às 14:05" (another day: "em 31/01 às
// 14:05"; none yet: only the count), in the PC's local time (`utc_offset` from it).
std::optional<std::string> activity_line(const ChipeiraEntry& e,
                                         std::chrono::system_clock::time_point now,
                                         std::chrono::minutes utc_offset);

// Only an explicit "detectada": false means the cable is out.
inline bool cable_unplugged(const ChipeiraEntry& e) {
    return e.detectada == false;
}

// ASCII letters and digits only, a-z upper-cased.
std::string normalize_code(std::string_view text);
inline constexpr std::size_t kCodeLength = 12;
inline constexpr std::size_t kCodeFieldChars = 20;
inline bool can_link(std::string_view field) {
    return normalize_code(field).size() == kCodeLength;
}
inline bool shows_code_hint(std::string_view field) {
    return !field.empty() && !can_link(field);
}
// The first `max_chars` UTF-8 characters of the text.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// Height the list asks for: the first three cards (or fewer) and the gaps between them.
float list_height(std::span<const float> card_heights, float item_spacing);
inline bool list_scroll_bar_always(std::size_t entries) {
    return entries > 3;
}

} // namespace sms::assistente
