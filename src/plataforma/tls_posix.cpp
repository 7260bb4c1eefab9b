#include "plataforma/tls.hpp"

namespace sms::os {

Result<> verify_schannel_peer(const void*, std::string_view) {
    return fail("verificação de certificado do Schannel só existe no Windows");
}

} // namespace sms::os
