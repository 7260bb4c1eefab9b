// The setup window for the screenshot test on Linux, where no service manager exists: the same
// window over the real environment, with the service state given on the command line.
//
//   janela-teste <service state>      e.g. "rodando" for the Installed page
#include "assistente/janela.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: janela-teste <estado do serviço>\n");
        return 2;
    }
    auto repaint = std::make_shared<sms::assistente::Repaint>();
    auto env = sms::assistente::real_environment(repaint);
    env.service_state = [state = std::string(argv[1])] { return state; };
    auto r = sms::assistente::run_window(std::move(env), repaint);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message.c_str());
        return 1;
    }
    return 0;
}
