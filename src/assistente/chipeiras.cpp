#include "assistente/chipeiras.hpp"

#include "config/rotulos.hpp"
#include "nuvem/mensagens.hpp"
#include "parse/codigo_vinculo.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace sms::assistente {

namespace {

using Json = nlohmann::json;

std::optional<std::string> text_at(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<bool> bool_at(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_boolean()) {
        return std::nullopt;
    }
    return it->get<bool>();
}

std::int64_t millis_at(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) {
        return 0;
    }
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(v);
    }
    return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::optional<std::uint64_t> smallest_port(const Json& o) {
    auto it = o.find("portas");
    if (it == o.end() || !it->is_array()) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> best;
    for (const auto& p : *it) {
        if (!p.is_object()) {
            continue;
        }
        auto name = text_at(p, "porta");
        if (!name) {
            continue;
        }
        if (auto n = config::com_number(*name); n && (!best || *n < *best)) {
            best = n;
        }
    }
    return best;
}

ChipeiraEntry entry_from(const Json& o) {
    ChipeiraEntry e;
    if (!o.is_object()) {
        return e;
    }
    e.chave = text_at(o, "chave").value_or("");
    e.vinculada = bool_at(o, "vinculada").value_or(false);
    if (e.vinculada) {
        e.vinculada_em = millis_at(o, "vinculadaEm");
        e.chipeira_id = text_at(o, "chipeiraId").value_or("");
    }
    e.nuvem = text_at(o, "nuvem");
    e.detectada = bool_at(o, "detectada");
    e.rotulo = text_at(o, "rotulo").value_or("");
    e.smallest_port = smallest_port(o);
    if (auto ps = o.find("portas"); ps != o.end() && ps->is_array()) {
        for (const auto& p : *ps) {
            if (!p.is_object()) {
                continue;
            }
            if (auto name = text_at(p, "porta")) {
                e.portas.push_back(*name);
            }
            e.online += text_at(p, "status") == "Online";
        }
    }
    if (e.vinculada) {
        e.ultimo_sms = text_at(o, "ultimoSmsEm");
    }
    return e;
}

bool listed_before(const ChipeiraEntry& a, const ChipeiraEntry& b) {
    if (a.vinculada != b.vinculada) {
        return a.vinculada;
    }
    if (a.vinculada_em != b.vinculada_em) {
        return a.vinculada_em < b.vinculada_em;
    }
    if (int c = a.chipeira_id.compare(b.chipeira_id); c != 0) {
        return c < 0;
    }
    // No port at all sorts after every port number.
    auto port = [](const ChipeiraEntry& e) {
        return e.smallest_port ? *e.smallest_port : std::numeric_limits<std::uint64_t>::max();
    };
    auto pa = port(a), pb = port(b);
    if (pa != pb) {
        return pa < pb;
    }
    return a.smallest_port.has_value() && !b.smallest_port.has_value();
}

} // namespace

std::vector<ChipeiraEntry> listed_chipeiras(const std::optional<Json>& state) {
    std::vector<ChipeiraEntry> out;
    if (!state || !state->is_object()) {
        return out;
    }
    auto it = state->find("chipeiras");
    if (it == state->end() || !it->is_array()) {
        return out;
    }
    for (const auto& o : *it) {
        out.push_back(entry_from(o));
    }
    std::stable_sort(out.begin(), out.end(), listed_before);
    return out;
}

Badge badge_for(const ChipeiraEntry& e) {
    if (!e.vinculada) {
        return Badge::NotLinked;
    }
    if (!e.nuvem || e.nuvem->empty() || *e.nuvem == "conectando" ||
        *e.nuvem == "aguardando código") {
        return Badge::Connecting;
    }
    return *e.nuvem == "ok" ? Badge::Linked : Badge::CloudError;
}

std::string cloud_error_text(const ChipeiraEntry& e) {
    return e.nuvem ? nuvem::user_message_for(*e.nuvem) : std::string();
}

std::string shortened(std::string_view text, std::size_t max_chars) {
    const auto head = first_chars(text, max_chars);
    if (head.size() == text.size()) {
        return std::string(text);
    }
    return std::string(head) + "…";
}

namespace {

// "YYYY-MM-DDTHH:MM:SS", then optional fraction, then "Z".
std::optional<std::chrono::system_clock::time_point> utc_time(std::string_view s) {
    auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
        int v = 0;
        if (at + len > s.size()) {
            return std::nullopt;
        }
        auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + len, v);
        if (ec != std::errc() || end != s.data() + at + len) {
            return std::nullopt;
        }
        return v;
    };
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':' || s.back() != 'Z') {
        return std::nullopt;
    }
    auto y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    auto h = number(11, 2), mi = number(14, 2), se = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !se || *h > 23 || *mi > 59 || *se > 60) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*y),
                                           std::chrono::month(static_cast<unsigned>(*mo)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*mi) +
           std::chrono::seconds(*se);
}

std::string count(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::optional<std::string> stale_list_text(const std::optional<Json>& state,
                                           std::chrono::system_clock::time_point now) {
    if (!state || !state->is_object()) {
        return std::nullopt;
    }
    auto at = text_at(*state, "atualizadoEm");
    auto written = at ? utc_time(*at) : std::nullopt;
    if (!written || now < *written) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const auto age = duration_cast<seconds>(now - *written);
    if (age <= minutes(1)) {
        return std::nullopt;
    }
    std::string ago;
    if (age < hours(1)) {
        ago = count(duration_cast<minutes>(age).count(), "minuto", "minutos");
    } else if (age < hours(48)) {
        ago = count(duration_cast<hours>(age).count(), "hora", "horas");
    } else {
        ago = count(duration_cast<days>(age).count(), "dia", "dias");
    }
    return "Esta lista é de " + ago + " atrás; o agente não a atualizou desde então.";
}

std::string normalize_code(std::string_view text) {
    return parse::normalize_linking_code(text);
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a sequence starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == max_chars) {
                return text.substr(0, i);
            }
            ++chars;
        }
    }
    return text;
}

float list_height(std::span<const float> card_heights, float item_spacing) {
    const std::size_t k = std::min<std::size_t>(card_heights.size(), 3);
    if (k == 0) {
        return 0;
    }
    float h = (item_spacing + 8) * static_cast<float>(k - 1);
    for (std::size_t i = 0; i < k; ++i) {
        h += card_heights[i];
    }
    return h;
}

std::string ports_line(const ChipeiraEntry& e) {
    std::optional<std::uint64_t> low, high;
    bool all_com = !e.portas.empty();
    for (const auto& p : e.portas) {
        auto n = config::com_number(p);
        if (!n) {
            all_com = false;
            break;
        }
        low = low ? std::min(*low, *n) : *n;
        high = high ? std::max(*high, *n) : *n;
    }
    std::string span;
    if (all_com) {
        span = "COM" + std::to_string(*low);
        if (*high != *low) {
            span += "–COM" + std::to_string(*high);
        }
    } else if (!e.portas.empty()) {
        span = e.portas.front();
        if (e.portas.size() > 1) {
            span += "–" + e.portas.back();
        }
    }
    const std::string modules = count(static_cast<long long>(e.portas.size()), "módulo", "módulos");
    return span.empty() ? modules : span + " · " + modules;
}

std::optional<std::string> activity_line(const ChipeiraEntry& e,
                                         std::chrono::system_clock::time_point now,
                                         std::chrono::minutes utc_offset) {
    if (!e.vinculada) {
        return std::nullopt;
    }
    std::string line =
        std::to_string(e.online) + " de " + std::to_string(e.portas.size()) + " online";
    auto at = e.ultimo_sms ? utc_time(*e.ultimo_sms) : std::nullopt;
    if (!at) {
        return line;
    }
    using namespace std::chrono;
    const auto local = floor<minutes>(*at + utc_offset);
    const auto day = floor<days>(local);
    const hh_mm_ss clock(local - day);
    auto two = [](long long v) {
        const char digits[] = {static_cast<char>('0' + (v / 10) % 10),
                               static_cast<char>('0' + v % 10)};
        return std::string(digits, 2);
    };
    const std::string hour = two(clock.hours().count()) + ":" + two(clock.minutes().count());
    if (day == floor<days>(now + utc_offset)) {
        return line + " · último SMS às " + hour;
    }
    const year_month_day ymd(day);
    return line + " · último SMS em " + two(static_cast<unsigned>(ymd.day())) + "/" +
           two(static_cast<unsigned>(ymd.month())) + " às " + hour;
}

} // namespace sms::assistente
