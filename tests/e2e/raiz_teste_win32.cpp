// Test helper under Wine: puts a test CA (DER file) into, or takes it out of, the machine's
// trusted root store (LocalMachine\ROOT) of the current prefix, as an administrator's
// certificate import would on Windows.
//
//   raiz-teste.exe adicionar|remover <ca.der>
#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "uso: raiz-teste adicionar|remover <ca.der>\n");
        return 2;
    }
    const std::string action = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (der.empty()) {
        std::fprintf(stderr, "não li %s\n", argv[2]);
        return 1;
    }
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (store == nullptr) {
        std::fprintf(stderr, "CertOpenStore: %lu\n", GetLastError());
        return 1;
    }
    int rc = 0;
    if (action == "adicionar") {
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            std::fprintf(stderr, "CertAddEncodedCertificateToStore: %lu\n", GetLastError());
            rc = 1;
        }
    } else if (action == "remover") {
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                             static_cast<DWORD>(der.size()));
        PCCERT_CONTEXT found =
            wanted == nullptr ? nullptr
                              : CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                           CERT_FIND_EXISTING, wanted, nullptr);
        if (found != nullptr && !CertDeleteCertificateFromStore(found)) { // frees found
            std::fprintf(stderr, "CertDeleteCertificateFromStore: %lu\n", GetLastError());
            rc = 1;
        }
        // Wine keeps the registry entry of a certificate deleted through a system store
        // (Windows removes it): take the entry out by its SHA-1 thumbprint as well.
        BYTE sha1[20];
        DWORD size = sizeof sha1;
        if (wanted != nullptr &&
            CertGetCertificateContextProperty(wanted, CERT_SHA1_HASH_PROP_ID, sha1, &size)) {
            std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
            static const wchar_t hex[] = L"0123456789ABCDEF";
            for (DWORD i = 0; i < size; ++i) {
                key += hex[sha1[i] >> 4];
                key += hex[sha1[i] & 15];
            }
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str()); // absent already on Windows
        }
        if (wanted != nullptr) {
            CertFreeCertificateContext(wanted);
        }
    } else {
        std::fprintf(stderr, "ação desconhecida: %s\n", action.c_str());
        rc = 2;
    }
    CertCloseStore(store, 0);
    if (rc == 0) {
        std::printf("%s: feito\n", action.c_str()); // tells a Wine failure from ours
    }
    return rc;
}
