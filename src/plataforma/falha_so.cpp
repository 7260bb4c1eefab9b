#include "plataforma/falha_so.hpp"

#include <string>

namespace sms::os {

namespace {

bool is_port(Acao a) {
    return a == Acao::AbrirPorta || a == Acao::UsarPorta;
}

std::string permission_text(Acao acao, std::string_view alvo) {
    std::string what;
    switch (acao) {
    case Acao::Ler:
        what = "ler ";
        break;
    case Acao::Gravar:
        what = "gravar em ";
        break;
    case Acao::Apagar:
        what = "apagar ";
        break;
    case Acao::Proteger:
        what = "proteger ";
        break;
    case Acao::AbrirPorta:
    case Acao::UsarPorta:
        what = "abrir a porta ";
        break;
    }
    return "sem permissão para " + what + std::string(alvo) + ": " + std::string(admin_hint());
}

// Empty: no sentence of ours for this kind.
std::string sentence(TipoFalhaSo tipo, Acao acao, std::string_view alvo) {
    const std::string a(alvo);
    const bool porta = is_port(acao);
    switch (tipo) {
    case TipoFalhaSo::SemPermissao:
        return permission_text(acao, alvo);
    case TipoFalhaSo::NaoEncontrado:
        if (porta) {
            return "a porta " + a + " não existe neste PC (chipeira desligada do USB?)";
        }
        return acao == Acao::Gravar ? "a pasta de " + a + " não existe" : a + " não existe";
    case TipoFalhaSo::EmUso:
        return porta ? "a porta " + a + " está em uso por outro programa"
                     : a + " está em uso por outro programa";
    case TipoFalhaSo::DispositivoSumiu:
        return porta ? "a porta " + a + " sumiu (cabo USB da chipeira desligado?)"
                     : "o disco de " + a + " não responde";
    case TipoFalhaSo::DiscoCheio:
        return "disco cheio: não há espaço para gravar " + a;
    case TipoFalhaSo::PortaParada:
        return porta ? "o módulo da porta " + a +
                           " parou de aceitar comandos (travado?): desligue e ligue a chipeira"
                     : "";
    case TipoFalhaSo::SomenteLeitura:
        return "não é possível gravar " + a + ": o disco está só para leitura";
    case TipoFalhaSo::Outra:
        break;
    }
    return {};
}

} // namespace

TipoFalhaSo kind_of(const Error& e, bool porta) {
    return e.codigo_so ? classify_os_error(*e.codigo_so, porta) : TipoFalhaSo::Outra;
}

Error explain_os_failure(const Error& e, Acao acao, std::string_view alvo) {
    auto kind = kind_of(e, is_port(acao));
    if (acao == Acao::UsarPorta && kind == TipoFalhaSo::EmUso) {
        // Nobody can take a port we hold open: "access denied" there is the device leaving.
        kind = TipoFalhaSo::DispositivoSumiu;
    }
    std::string text = sentence(kind, acao, alvo);
    if (text.empty()) {
        return e;
    }
    return e.context(std::move(text));
}

} // namespace sms::os
