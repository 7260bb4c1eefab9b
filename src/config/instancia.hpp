#pragma once
// One agent per data folder: the service and `executar` hold an OS lock on "agente.lock" for
// their whole run, and "agente.json" says who holds it (how it runs and its process id) for a
// second agent's refusal and for `status`. The lock, not the record, decides: the record only
// names the holder.

#include "plataforma/erro.hpp"
#include "plataforma/trava.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sms::config {

enum class ModoAgente { Servico, Executar };

struct DonoAgente {
    ModoAgente modo = ModoAgente::Executar;
    std::uint32_t pid = 0;
    bool operator==(const DonoAgente&) const = default;
};

std::filesystem::path instance_lock_path();  // {data}/agente.lock
std::filesystem::path instance_owner_path(); // {data}/agente.json

// "serviço SmsOlvanAgent, PID 412" / "executar, PID 412".
std::string describe_owner(const DonoAgente& dono);

// The record's text and its reading; nullopt for anything else than a record we wrote.
std::string owner_text(const DonoAgente& dono);
std::optional<DonoAgente> parse_owner(std::string_view text);

// Held by the running agent; the record goes before the lock does.
class InstanciaAgente {
public:
    InstanciaAgente(os::TravaArquivo trava, std::filesystem::path registro);
    InstanciaAgente(InstanciaAgente&&) noexcept;
    InstanciaAgente& operator=(InstanciaAgente&&) = delete;
    ~InstanciaAgente();

private:
    os::TravaArquivo trava_;
    std::filesystem::path registro_; // empty once moved from
};

// How long a refused agent waits for the holder's record (written just after its lock).
struct EsperaDono {
    std::chrono::milliseconds limite{1'000};
    std::chrono::milliseconds passo{50};
    std::function<void(std::chrono::milliseconds)> sleep; // empty: this_thread::sleep_for
};

// Takes the lock in the (secured) data folder and writes the record. Held by another agent:
// fails at once with "o agente já está rodando neste PC (<describe_owner>)".
Result<InstanciaAgente> take_instance_lock(ModoAgente modo, const EsperaDono& espera = {});

// The agent running on this folder now, as its record names it; nullopt when none runs (no
// record, or its process is gone: a crash leaves the record behind).
std::optional<DonoAgente> running_agent();

} // namespace sms::config
