#include "main/cli/argumentos.hpp"

#include "parse/codigo_vinculo.hpp"

#include <set>

namespace sms::cli {

std::optional<std::string> find_option(const std::vector<std::string>& args,
                                       std::string_view name) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 < args.size()) {
                return args[i + 1];
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

namespace {

// The arguments find_option reads: each option's first occurrence and the value after it.
std::set<size_t> option_places(const std::vector<std::string>& args) {
    std::set<size_t> used;
    for (std::string_view name : {"--chipeira", "--painel"}) {
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == name) {
                used.insert(i);
                if (i + 1 < args.size()) {
                    used.insert(i + 1);
                }
                break;
            }
        }
    }
    return used;
}

} // namespace

Result<std::string> linking_code(const std::vector<std::string>& args) {
    size_t end = 1; // the code's words are args[1, end)
    while (end < args.size() && !args[end].starts_with("--")) {
        ++end;
    }
    if (end <= 1) {
        return fail(std::string(kUsageVincular));
    }
    auto joined = [&](size_t from, size_t to) {
        std::string out;
        for (size_t i = from; i < to; ++i) {
            out += (i > from ? " " : "") + args[i];
        }
        return out;
    };
    // The first words that make a whole code; the words after them are left over, like
    // anything past the options.
    size_t code_end = end;
    std::string so_far;
    for (size_t i = 1; i < end; ++i) {
        so_far += parse::normalize_linking_code(args[i]);
        if (so_far.size() >= parse::kLinkingCodeLength) {
            code_end = so_far.size() == parse::kLinkingCodeLength ? i + 1 : end;
            break;
        }
    }
    std::string left_over = joined(code_end, end);
    const auto options = option_places(args);
    for (size_t i = end; i < args.size(); ++i) {
        if (!options.contains(i)) {
            left_over += (left_over.empty() ? "" : " ") + args[i];
        }
    }
    if (!left_over.empty()) {
        return fail(Error(
            std::string(kUsageVincular),
            {"sobrou \"" + left_over + "\" depois do código; o código não foi enviado ao painel"}));
    }
    if (code_end == 2) {
        return args[1]; // one word: the panel judges it as typed
    }
    const std::string typed = joined(1, end);
    std::string normalized = parse::normalize_linking_code(typed);
    if (normalized.size() != parse::kLinkingCodeLength) {
        return fail(Error(std::string(kUsageVincular),
                          {"\"" + typed +
                           "\" não é um código: ele tem 12 letras e números (ex.: "
                           "ABCD-EFGH-JKMN); o código não foi enviado ao painel"}));
    }
    return normalized;
}

} // namespace sms::cli
