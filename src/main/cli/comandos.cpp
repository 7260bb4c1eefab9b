#include "main/cli/comandos.hpp"

#include "main/cli/relatorio_erro.hpp"
#include "main/cli/uso.hpp"

#include <map>

namespace sms::cli {

int dispatch(const std::vector<std::string>& args, const Terminal& t) {
    Result<> r;
    if (args.empty()) {
        r = open_window();
    } else {
        using Command = std::function<Result<>()>;
        const std::map<std::string, Command, std::less<>> commands = {
            {"vincular", [&] { return cmd_vincular(args, t); }},
            {"desvincular", [&] { return cmd_desvincular(args, t); }},
            {"instalar", [&] { return cmd_instalar(t); }},
            {"desinstalar", [&] { return cmd_desinstalar(t); }},
            {"remover", [&] { return cmd_remover(t); }},
            {"status", [&] { return cmd_status(t); }},
            {"executar", [&] { return cmd_executar(t); }},
            {"servico", [&] { return cmd_servico(t); }},
        };
        auto it = commands.find(args.front());
        if (it == commands.end()) {
            t.out(usage_text() + "\n");
            return 0;
        }
        r = it->second();
    }
    if (!r) {
        t.err(format_error_report(r.error()));
        return 1;
    }
    return 0;
}

} // namespace sms::cli
