#include "main/cli/escolha_chipeira.hpp"

#include <algorithm>

namespace sms::cli {

namespace {
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += sep;
        }
        out += parts[i];
    }
    return out;
}
} // namespace

Result<std::string> choose_chipeira(const std::vector<Candidata>& detectadas,
                                    const std::set<std::string>& chaves_vinculadas,
                                    const std::optional<std::string>& porta, Modo modo) {
    if (porta) {
        for (const auto& c : detectadas) {
            if (std::ranges::any_of(c.portas, [&](const std::string& p) {
                    return same_ignoring_ascii_case(p, *porta);
                })) {
                return c.chave;
            }
        }
        return fail("nenhuma chipeira ligada usa a porta " + *porta);
    }
    std::vector<const Candidata*> found;
    for (const auto& c : detectadas) {
        bool linked = chaves_vinculadas.contains(c.chave);
        if (linked == (modo == Modo::Vinculada)) {
            found.push_back(&c);
        }
    }
    if (found.empty()) {
        return fail(std::string("nenhuma chipeira ") +
                    (modo == Modo::SemVinculo ? "sem vinculação" : "vinculada") + " ligada");
    }
    if (found.size() == 1) {
        return found.front()->chave;
    }
    std::vector<std::string> groups;
    for (const auto* c : found) {
        groups.push_back(join(c->portas, "/"));
    }
    return fail("há " + std::to_string(found.size()) +
                " chipeiras: escolha com --chipeira <COM>. Opções: " + join(groups, " | "));
}

} // namespace sms::cli
