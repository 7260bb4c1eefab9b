#pragma once
// Logging set-up for `executar` (with a terminal copy) and `servico` (file only).

#include "main/saidas_log.hpp"
#include "plataforma/erro.hpp"

#include <memory>
#include <optional>
#include <string>

namespace sms::registro {

// Name of the environment variable with the filter directives.
inline constexpr const char* kVariavelFiltro = "SPDLOG_LEVEL";

struct OpcoesRegistro {
    bool terminal = false;
    std::filesystem::path pasta;       // the logs folder
    std::optional<std::string> filtro; // directives; nullopt (or blank): the default
    bool sem_cores = false;            // NO_COLOR, or standard output draws no colour
    Relogio relogio = [] { return std::chrono::system_clock::now(); };
    Escritor saida; // terminal copy
    Escritor erro;  // filter warnings, file open failures
};

// Keeps the outputs installed; releasing it writes what is still queued and detaches them.
class GuardaRegistro {
public:
    explicit GuardaRegistro(std::shared_ptr<SaidaArquivoDiario> arquivo);
    GuardaRegistro(GuardaRegistro&&) noexcept = default;
    GuardaRegistro& operator=(GuardaRegistro&&) noexcept = default;
    ~GuardaRegistro();

private:
    std::shared_ptr<SaidaArquivoDiario> arquivo_;
};

Result<GuardaRegistro> setup_logging(OpcoesRegistro opcoes);
// The process's own set-up: logs_dir(), SPDLOG_LEVEL, NO_COLOR, standard output and error.
Result<GuardaRegistro> setup_logging(bool terminal);

} // namespace sms::registro
