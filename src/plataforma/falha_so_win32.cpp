#include "plataforma/falha_so.hpp"

#include <windows.h>

namespace sms::os {

TipoFalhaSo classify_os_error(unsigned long code, bool porta) {
    switch (code) {
    case ERROR_ACCESS_DENIED: // a COM port opened by another program answers this
        return porta ? TipoFalhaSo::EmUso : TipoFalhaSo::SemPermissao;
    case ERROR_PRIVILEGE_NOT_HELD:
        return TipoFalhaSo::SemPermissao;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return TipoFalhaSo::NaoEncontrado;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return TipoFalhaSo::EmUso;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_COMMAND: // usbser's answer on a port whose device was unplugged
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
        return TipoFalhaSo::DispositivoSumiu;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return TipoFalhaSo::DiscoCheio;
    case ERROR_WRITE_PROTECT:
        return TipoFalhaSo::SomenteLeitura;
    case ERROR_TIMEOUT: // a COM write the device never took
    case ERROR_SEM_TIMEOUT:
        return porta ? TipoFalhaSo::PortaParada : TipoFalhaSo::Outra;
    default:
        return TipoFalhaSo::Outra;
    }
}

std::string_view admin_hint() {
    return "rode como administrador";
}

std::string_view open_as_admin_hint() {
    return "abra como administrador";
}

} // namespace sms::os
