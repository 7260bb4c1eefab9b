#include "support/painel/painel_dev.hpp"

#include "nuvem/http.hpp"
#include "plataforma/arquivos.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace sms::test {

namespace {
nlohmann::json call(int port, const std::string& method, const std::string& path,
                    const std::optional<nlohmann::json>& body) {
    auto client = nuvem::make_http_client();
    if (!client) {
        throw std::runtime_error(client.error().message);
    }
    nuvem::HttpRequest req;
    req.method = method;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/_control/" + path;
    if (body) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = body->dump();
    }
    auto r = (*client)->send(req);
    if (!r) {
        throw std::runtime_error(method + " " + path + ": " + r.error().message);
    }
    if (r->status < 200 || r->status > 299) {
        throw std::runtime_error(method + " " + path + ": HTTP " + std::to_string(r->status) + " " +
                                 r->body);
    }
    return r->body.empty() ? nlohmann::json::object() : nlohmann::json::parse(r->body);
}
} // namespace

PainelDev::PainelDev(os::ProcessoFilho processo, int port, std::unique_ptr<TempDir> dir)
    : processo_(std::move(processo)), port_(port), dir_(std::move(dir)) {}

PainelDev::~PainelDev() {
    processo_.stop();
}

Result<std::unique_ptr<PainelDev>> PainelDev::start(std::vector<std::string> extra_args) {
    auto dir = std::make_unique<TempDir>();
    const auto port_file = dir->path() / "porta";
    std::vector<std::string> args = {std::string(SMS_SOURCE_DIR) +
                                         "/tools/painel-dev/painel_dev.py",
                                     "--port", "0", "--port-file", port_file.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    auto proc = os::ProcessoFilho::start("python3", args);
    if (!proc) {
        return fail(proc.error().context("não foi possível iniciar o painel local"));
    }
    for (int i = 0; i < 1000; ++i) {
        if (auto text = os::read_file(port_file); text && !text->empty()) {
            int port = std::stoi(*text);
            return std::make_unique<PainelDev>(std::move(*proc), port, std::move(dir));
        }
        if (!proc->running()) {
            return fail("o painel local terminou antes de abrir a porta");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fail("o painel local não abriu a porta em 10 s");
}

nlohmann::json PainelDev::get(const std::string& path) {
    return call(port_, "GET", path, {});
}
nlohmann::json PainelDev::post(const std::string& path, const nlohmann::json& body) {
    return call(port_, "POST", path, body);
}
nlohmann::json PainelDev::del(const std::string& path) {
    return call(port_, "DELETE", path, {});
}

std::string PainelDev::new_code() {
    return post("codigos").at("formatado").get<std::string>();
}

std::vector<nlohmann::json> PainelDev::requests(const std::string& prefix) {
    auto r = get(prefix.empty() ? "requisicoes" : "requisicoes?prefixo=" + prefix);
    return r.at("requisicoes").get<std::vector<nlohmann::json>>();
}

} // namespace sms::test
