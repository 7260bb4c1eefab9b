#include "plataforma/texto_win32.hpp"
#include "plataforma/tls.hpp"

#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <fmt/format.h>

#include <memory>
#include <string>

namespace sms::os {

namespace {

struct CertFree {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};

std::string reason(DWORD status) {
    switch (status) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDTESTROOT):
        return "emitido por uma autoridade em que este computador não confia";
    case static_cast<DWORD>(CERT_E_CHAINING):
        return "a cadeia não chega a uma autoridade conhecida";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        return "emitido para outro nome";
    case static_cast<DWORD>(CERT_E_EXPIRED):
        return "vencido ou ainda não válido";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
        return "revogado";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        return "não serve para autenticar servidores";
    case static_cast<DWORD>(CERT_E_REVOCATION_FAILURE):
        return "não foi possível saber se foi revogado";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        return "assinatura inválida";
    default:
        return fmt::format("erro 0x{:08X}", status);
    }
}

Error untrusted(std::string_view host, const std::string& why) {
    return Error(fmt::format("certificado do servidor não é confiável ({}): {}", host, why));
}

// What the chain engine found, as the SSL policy's status would name it; revocation that could
// not be learnt is left to the caller's best-effort rule.
DWORD chain_status_verdict(DWORD errors) {
    errors &= ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                  CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_NOT_TIME_NESTED);
    if (errors == 0) {
        return 0;
    }
    if (errors & CERT_TRUST_IS_REVOKED) {
        return static_cast<DWORD>(CRYPT_E_REVOKED);
    }
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID) {
        return static_cast<DWORD>(CERT_E_EXPIRED);
    }
    if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) {
        return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    }
    if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
        return static_cast<DWORD>(CERT_E_WRONG_USAGE);
    }
    if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) {
        return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
    }
    return static_cast<DWORD>(CERT_E_CHAINING); // partial chain, cyclic, bad constraints...
}

// The SSL policy's verdict (0: trusted) on the chain built from the server's certificate
// (the intermediates it sent are in the certificate's own store).
Result<DWORD> chain_verdict(PCCERT_CONTEXT cert, std::string_view host, DWORD chain_flags) {
    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, chain_flags,
                                 nullptr, &raw_chain) ||
        raw_chain == nullptr) {
        return fail(fmt::format("cadeia não montada (erro {})", GetLastError()));
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(raw_chain);

    std::wstring name = widen(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
        return fail(fmt::format("política não verificada (erro {})", GetLastError()));
    }
    if (status.dwError != 0) {
        return status.dwError;
    }
    // Wine's SSL policy passes a chain whose issuer was never found (a self-signed or unknown
    // CA) when the name matches: the chain's own trust status is read as well.
    return chain_status_verdict(chain->TrustStatus.dwErrorStatus);
}

} // namespace

Result<> verify_schannel_peer(const void* schannel_context, std::string_view host) {
    auto* context = const_cast<CtxtHandle*>(static_cast<const CtxtHandle*>(schannel_context));
    PCCERT_CONTEXT raw_cert = nullptr;
    const SECURITY_STATUS got =
        QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw_cert);
    if (got != SEC_E_OK || raw_cert == nullptr) {
        return fail(untrusted(host, fmt::format("o servidor não apresentou certificado (0x{:08X})",
                                                static_cast<unsigned long>(got))));
    }
    std::unique_ptr<const CERT_CONTEXT, CertFree> cert(raw_cert);

    // Best effort on revocation: a certificate known to be revoked is refused; one whose
    // revocation cannot be learnt (no list, servers unreachable behind a firewall, nothing in
    // the cache) is judged again without it.
    const DWORD with_revocation =
        CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
    auto verdict = chain_verdict(cert.get(), host, with_revocation);
    if (verdict && (*verdict == static_cast<DWORD>(CERT_E_REVOCATION_FAILURE) ||
                    *verdict == static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE) ||
                    *verdict == static_cast<DWORD>(CRYPT_E_NO_REVOCATION_CHECK))) {
        verdict = chain_verdict(cert.get(), host, 0);
    }
    if (!verdict) {
        return fail(untrusted(host, verdict.error().message));
    }
    if (*verdict != 0) {
        return fail(untrusted(host, reason(*verdict)));
    }
    return {};
}

} // namespace sms::os
