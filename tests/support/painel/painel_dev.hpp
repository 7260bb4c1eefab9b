#pragma once
// The local panel (tools/painel-dev) as a child process for one test, with its control API.
// Only where python3 runs it (the Linux build); elsewhere start() fails and tests skip.

#include "plataforma/erro.hpp"
#include "plataforma/processo_filho.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sms::test {

class PainelDev {
public:
    static Result<std::unique_ptr<PainelDev>> start(std::vector<std::string> extra_args = {});
    ~PainelDev();

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string base_url() const { return "http://" + host(); }

    // Control API under /_control/; throws on a transport failure or a non-2xx answer.
    nlohmann::json get(const std::string& path);
    nlohmann::json post(const std::string& path,
                        const nlohmann::json& body = nlohmann::json::object());
    nlohmann::json del(const std::string& path);

    // A fresh linking code (formatted XXXX-XXXX-XXXX).
    std::string new_code();
    // Requests the agent sent (method, path, query) since the last clear.
    std::vector<nlohmann::json> requests(const std::string& prefix = "");

    PainelDev(os::ProcessoFilho processo, int port, std::unique_ptr<TempDir> dir);

private:
    os::ProcessoFilho processo_;
    int port_;
    std::unique_ptr<TempDir> dir_;
};

// Points the agent's Firebase traffic at the panel for one test.
class EmuladorAponta {
public:
    explicit EmuladorAponta(const PainelDev& p)
        : auth_("FIREBASE_AUTH_EMULATOR_HOST", p.host()),
          store_("FIRESTORE_EMULATOR_HOST", p.host()) {}

private:
    EnvGuard auth_, store_;
};

} // namespace sms::test
