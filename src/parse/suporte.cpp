#include "parse/suporte.hpp"

#include "parse/respostas.hpp"
#include "parse/texto.hpp"

#include <algorithm>

namespace sms::parse {

namespace {

// The innermost parenthesised groups of a text, in order ("(0-3),(1)" → "0-3", "1"); a value
// outside any parentheses at the top level is a group of its own.
std::vector<std::string> groups(std::string_view text) {
    std::vector<std::string> out;
    int depth = 0;
    bool quoted = false;
    std::string current;
    std::string bare;
    auto flush_bare = [&] {
        auto t = trim(bare);
        if (!t.empty()) {
            out.emplace_back(t);
        }
        bare.clear();
    };
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        }
        if (!quoted && c == '(') {
            if (depth == 0) {
                flush_bare();
            }
            ++depth;
            current.clear();
            continue;
        }
        if (!quoted && c == ')') {
            if (depth > 0) {
                --depth;
                if (!current.empty()) {
                    out.push_back(std::move(current));
                    current.clear();
                }
            }
            continue;
        }
        if (depth > 0) {
            current += c;
        } else if (!quoted && c == ',') {
            flush_bare();
        } else {
            bare += c;
        }
    }
    flush_bare();
    return out;
}

// "0-2,4" → 0 1 2 4.
std::optional<Valores> values(std::string_view group) {
    Valores out;
    for (const auto& item : split_fields(group)) {
        auto dash = item.find('-');
        if (dash == std::string::npos) {
            auto v = parse_u32(item);
            if (!v) {
                return std::nullopt;
            }
            out.push_back(*v);
            continue;
        }
        auto lo = parse_u32(std::string_view(item).substr(0, dash));
        auto hi = parse_u32(std::string_view(item).substr(dash + 1));
        if (!lo || !hi || *hi < *lo || *hi - *lo > 255) {
            return std::nullopt;
        }
        for (auto v = *lo; v <= *hi; ++v) {
            out.push_back(v);
        }
    }
    if (out.empty()) {
        return std::nullopt;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool has(const Valores& v, std::uint32_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

std::uint32_t zero_or_lowest(const Valores& v) {
    return has(v, 0) ? 0 : v.front();
}

bool listed(const std::vector<std::string>& v, std::string_view m) {
    return std::find(v.begin(), v.end(), m) != v.end();
}

std::string preferred(const std::vector<std::string>& v) {
    for (std::string_view m : {"SM", "ME", "MT"}) {
        if (listed(v, m)) {
            return std::string(m);
        }
    }
    return v.front();
}

} // namespace

std::optional<std::vector<Valores>> parse_cnmi_test(const std::vector<std::string>& lines) {
    auto rest = find_line(lines, "+CNMI:");
    if (!rest) {
        return std::nullopt;
    }
    std::vector<Valores> out;
    for (const auto& g : groups(*rest)) {
        auto v = values(g);
        if (!v) {
            return std::nullopt;
        }
        out.push_back(std::move(*v));
    }
    if (out.size() < 2) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> choose_cnmi(const std::vector<Valores>& listas) {
    if (listas.size() < 2) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> mode;
    for (std::uint32_t m : {2u, 3u, 1u}) {
        if (has(listas[0], m)) {
            mode = m;
            break;
        }
    }
    if (!mode || !has(listas[1], 1)) {
        return std::nullopt;
    }
    std::string out = std::to_string(*mode) + ",1";
    for (std::size_t i = 2; i < listas.size() && i < 5; ++i) {
        out += ',';
        out += std::to_string(zero_or_lowest(listas[i]));
    }
    return out;
}

std::optional<std::vector<std::vector<std::string>>>
parse_cpms_test(const std::vector<std::string>& lines) {
    auto rest = find_line(lines, "+CPMS:");
    if (!rest) {
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> out;
    for (const auto& g : groups(*rest)) {
        std::vector<std::string> mems;
        for (auto& f : split_fields(g)) {
            if (!f.empty()) {
                mems.push_back(std::move(f));
            }
        }
        if (mems.empty()) {
            return std::nullopt;
        }
        out.push_back(std::move(mems));
    }
    if (out.empty() || out.size() > 3) {
        return std::nullopt;
    }
    return out;
}

std::vector<std::string> choose_cpms(const std::vector<std::vector<std::string>>& listas) {
    std::vector<std::string> out;
    if (listas.empty()) {
        return out;
    }
    const std::string leitura = preferred(listas[0]);
    out.push_back(leitura);
    for (std::size_t i = 1; i < listas.size(); ++i) {
        out.push_back(listed(listas[i], leitura) ? leitura : preferred(listas[i]));
    }
    return out;
}

std::string cpms_command(const std::vector<std::string>& memorias) {
    std::string out = "AT+CPMS=";
    for (std::size_t i = 0; i < memorias.size(); ++i) {
        out += i ? ",\"" : "\"";
        out += memorias[i];
        out += '"';
    }
    return out;
}

std::optional<Valores> parse_cnmi_read(const std::vector<std::string>& lines) {
    auto rest = find_line(lines, "+CNMI:");
    if (!rest) {
        return std::nullopt;
    }
    Valores out;
    for (const auto& f : split_fields(*rest)) {
        auto v = parse_u32(f);
        if (!v) {
            return std::nullopt;
        }
        out.push_back(*v);
    }
    return out;
}

std::optional<std::uint32_t> parse_csms_service(const std::vector<std::string>& lines) {
    auto rest = find_line(lines, "+CSMS:");
    if (!rest) {
        return std::nullopt;
    }
    return parse_u32(split_fields(*rest).front());
}

std::optional<Ocupacao> parse_cpms_read(const std::vector<std::string>& lines) {
    auto rest = find_line(lines, "+CPMS:");
    if (!rest) {
        return std::nullopt;
    }
    auto f = split_fields(*rest);
    // "SM",used,total per storage; some modules leave the names out of the read form.
    const std::size_t step = f.size() % 3 == 0 && !parse_u32(f[0]) ? 3 : 2;
    const std::size_t offset = step == 3 ? 1 : 0;
    const std::size_t count = f.size() / step;
    if (count == 0) {
        return std::nullopt;
    }
    const std::size_t which = count >= 3 ? 2 : 0;
    auto used = parse_u32(f[which * step + offset]);
    auto total = parse_u32(f[which * step + offset + 1]);
    if (!used || !total) {
        return std::nullopt;
    }
    return Ocupacao{*used, *total};
}

} // namespace sms::parse
