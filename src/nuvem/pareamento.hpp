#pragma once
// Linking a chipeira with a code from the panel: the panel's pairing endpoint gives a custom
// token, Firebase Auth exchanges it for the refresh token kept in the credential.

#include "config/credencial.hpp"
#include "nuvem/http.hpp"
#include "plataforma/erro.hpp"

#include <string>
#include <string_view>

namespace sms::nuvem {

// The panel's pairing answer on success.
struct RespostaPair {
    std::string customToken;
    std::string projectId;
    std::string apiKey;
    std::string chipeiraId;
};

// The code travels to the panel and a sign-in token comes back, so only https:// is accepted,
// and http:// for this computer alone (localhost, 127.0.0.0/8, ::1).
Result<> check_panel_address(std::string_view base);

// The pairing address: the base without its trailing "/" characters, then "/api/pair".
std::string pair_address(std::string_view base);

// Sends the code as given (not trimmed, not checked) and returns the new credential for the
// chipeira key; nothing is saved here.
Result<config::Credencial> pair_chipeira(std::string_view base, std::string_view codigo,
                                         std::string_view chave);
// The same over a given client.
Result<config::Credencial> pair_chipeira(HttpClient& client, std::string_view base,
                                         std::string_view codigo, std::string_view chave);

} // namespace sms::nuvem
