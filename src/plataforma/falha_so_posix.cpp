#include "plataforma/falha_so.hpp"
#include "plataforma/textos_sistema.hpp"

#include <cerrno>

namespace sms::os {

TipoFalhaSo classify_os_error(unsigned long code, bool porta) {
    switch (static_cast<int>(code)) {
    case EACCES:
    case EPERM:
        return TipoFalhaSo::SemPermissao;
    case ENOENT:
        return TipoFalhaSo::NaoEncontrado;
    case EBUSY:
    case ETXTBSY:
        return TipoFalhaSo::EmUso;
    case EWOULDBLOCK: // flock(LOCK_NB) on a port someone else holds
        return porta ? TipoFalhaSo::EmUso : TipoFalhaSo::Outra;
    case ENODEV:
    case ENXIO:
    case EIO:
        return TipoFalhaSo::DispositivoSumiu;
    case ENOSPC:
    case EDQUOT:
        return TipoFalhaSo::DiscoCheio;
    case EROFS:
        return TipoFalhaSo::SomenteLeitura;
    case ETIMEDOUT: // a serial write the device never took
        return porta ? TipoFalhaSo::PortaParada : TipoFalhaSo::Outra;
    default:
        return TipoFalhaSo::Outra;
    }
}

// The same words as the other texts that need root here.
std::string_view admin_hint() {
    return host_texts().admin_hint;
}

std::string_view open_as_admin_hint() {
    return host_texts().admin_hint;
}

} // namespace sms::os
