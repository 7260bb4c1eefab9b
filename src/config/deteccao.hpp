#pragma once
// Which COM ports belong to which chipeira, with a key that survives re-plugging and reboots.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sms::config {

struct ChipeiraDetectada {
    std::string chave;               // 16 lowercase hex digits: FNV-1a 64 of the hub's text
    std::vector<std::string> portas; // COM names in slot order (slot 1 first)

    bool operator==(const ChipeiraDetectada&) const = default;
};

// FNV-1a, 64 bits, over the bytes of the text, as 16 lowercase hex digits (zero-padded).
std::string fnv1a64_hex(std::string_view text);

// The lister's output to chipeiras: UTF-8 decoded (invalid sequences replaced), lines split
// at line feeds, a final carriage return dropped, white space trimmed at both ends; only
// lines of exactly four "|" fields whose fourth begins with "COM" are kept; sorted by the four
// fields byte by byte; grouped by hub, in ascending order of the hub text.
std::vector<ChipeiraDetectada> parse_port_lines(std::string_view output);

// The stable name udev gives a chipeira's port, /dev/sms-olvan/<chave>-<slot>: the chipeira's
// key (the hub's, as detection computes it) and the number of the hub port its chip sits on,
// neither of which moves when the ttys are numbered anew. Nothing for a tty that is not a
// chipeira's.
struct NomeEstavel {
    std::string chave;
    unsigned slot = 0;
    bool operator==(const NomeEstavel&) const = default;
};
std::optional<NomeEstavel> stable_port_name(const std::filesystem::path& sysfs_root,
                                            std::string_view tty_name);

// Runs the platform's lister and parses its output. Never fails: a lister that cannot start,
// runs past its limit or is ended by `stop` gives an empty list and the warning
// "detecção de portas falhou: {}". Blocks while it runs.
std::vector<ChipeiraDetectada> detect_chipeiras(std::stop_token stop = {});

} // namespace sms::config
