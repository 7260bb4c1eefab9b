#pragma once
// Which chipeira `vincular` and `desvincular` act on.

#include "plataforma/erro.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sms::cli {

struct Candidata {
    std::string chave;
    std::vector<std::string> portas;
};

enum class Modo {
    SemVinculo, // vincular: chipeiras without a credential
    Vinculada,  // desvincular: chipeiras with one
};

// `porta`: the --chipeira value, matched against port names ignoring ASCII case (the mode
// plays no part then). Without it, the one candidate of the mode, or an error naming them.
Result<std::string> choose_chipeira(const std::vector<Candidata>& detectadas,
                                    const std::set<std::string>& chaves_vinculadas,
                                    const std::optional<std::string>& porta, Modo modo);

} // namespace sms::cli
