#pragma once
// Checking a TLS server's certificate against the system's trust store ourselves, where the
// TLS layer may not: Wine's Schannel finishes handshakes without judging the certificate at
// all, so an exe relying on it alone would talk to any server.

#include "plataforma/erro.hpp"

#include <string_view>

namespace sms::os {

// Windows: the certificate of an established Schannel session (`schannel_context` is its
// CtxtHandle*) must chain to a trusted root for server authentication and be issued for
// `host` (CertGetCertificateChain + CertVerifyCertificateChainPolicy with the SSL policy;
// revocation from the cache only, unknown revocation tolerated). Elsewhere OpenSSL checks the
// certificate itself and this fails: it must not be called there.
Result<> verify_schannel_peer(const void* schannel_context, std::string_view host);

} // namespace sms::os
