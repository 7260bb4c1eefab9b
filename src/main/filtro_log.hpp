#pragma once
// Which log events pass: directives "target=level" or a bare level, comma-separated.
// A directive's target matches every target that begins with it; the longest match wins.

#include <spdlog/common.h>

#include <string>
#include <string_view>
#include <vector>

namespace sms::registro {

class FiltroLog {
public:
    struct Diretiva {
        std::string alvo; // empty: every target
        spdlog::level::level_enum nivel;
    };

    // Unparseable directives are skipped; each adds "ignoring `{}`: {}" to `avisos`.
    static FiltroLog parse(std::string_view diretivas, std::vector<std::string>& avisos);
    // "sms_agent=info": the program's own events from info up, everything else off.
    static FiltroLog padrao();

    // Least severe level that passes for the target (off when nothing matches).
    spdlog::level::level_enum nivel_para(std::string_view alvo) const;
    bool permite(std::string_view alvo, spdlog::level::level_enum nivel) const;

private:
    std::vector<Diretiva> diretivas_;
};

} // namespace sms::registro
