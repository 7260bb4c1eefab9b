#pragma once
// The AT command channel of one port: one command at a time, its information lines back, the
// final result recognised, and +CMTI notifications kept aside for the SMS intake.
// Used from one thread only; nothing in it is locked.

#include "at/relogio.hpp"
#include "plataforma/erro.hpp"
#include "plataforma/serial.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sms::at {

// The bytes of one port. read() waits at most about 100 ms (with wait false: not at all, only
// what has already arrived) and returns 0 on a quiet port; write() writes everything and
// flushes. Errors carry the OS's text.
class Fluxo {
public:
    virtual ~Fluxo() = default;
    virtual Result<std::size_t> read(std::span<char> buf, bool wait) = 0;
    virtual Result<> write(std::string_view bytes) = 0;
};

std::unique_ptr<Fluxo> fluxo_serial(os::PortaSerial port);

enum class TipoErroAt { Io, Timeout, Modem };

struct ErroAt {
    TipoErroAt tipo;
    // Io: the OS's I/O error text; Timeout: the command; Modem: "{command}: {final line}".
    std::string detalhe;

    static ErroAt io(std::string os_text) { return {TipoErroAt::Io, std::move(os_text)}; }
    static ErroAt timeout(std::string command) { return {TipoErroAt::Timeout, std::move(command)}; }
    static ErroAt modem(std::string_view command, std::string_view line);

    // "E/S na porta: {}", "timeout: {}", or the Modem text as is.
    std::string texto() const;

    bool operator==(const ErroAt&) const = default;
};

template <class T = void> using ResultadoAt = std::expected<T, ErroAt>;

struct OpcoesCanal {
    std::shared_ptr<Relogio> relogio = relogio_real();
    // Slot label for the channel's own warnings, e.g. "Porta3 COM7".
    std::string rotulo;
    // A requested stop ends a send at once (as a Timeout): the task is going away.
    std::stop_token stop;
    // The unterminated-data warning was already given for this port.
    bool aviso_buffer_dado = false;
};

class CanalAt {
public:
    // Bytes without a line feed are dropped past this (a wrong baud rate sends exactly that).
    static constexpr std::size_t kLimiteBuffer = 64 * 1024;

    // Opens the serial port (8N1, no flow control, DTR then RTS). The error is the OS's.
    static Result<CanalAt> open(std::string_view port, std::uint32_t baud, OpcoesCanal opcoes);

    CanalAt(std::unique_ptr<Fluxo> fluxo, OpcoesCanal opcoes);

    // The information lines of the reply, or the error. The command goes without terminator.
    ResultadoAt<std::vector<std::string>> send(std::string_view command,
                                               std::chrono::seconds limit);
    // Consumes everything already received; only +CMTI indexes are kept.
    ResultadoAt<> drain();
    // The indexes announced by +CMTI since the last call, in arrival order (duplicates kept).
    std::vector<std::uint32_t> take_notifications();

    bool aviso_buffer_dado() const { return opcoes_.aviso_buffer_dado; }
    std::size_t buffered() const { return buffer_.size(); }

private:
    enum class Leitura { Dados, Nada };
    ResultadoAt<Leitura> read_once(bool wait);
    std::optional<std::string> take_line();
    void keep_notification(const std::string& line);

    std::unique_ptr<Fluxo> fluxo_;
    OpcoesCanal opcoes_;
    std::string buffer_;
    std::vector<std::uint32_t> pendentes_;
};

} // namespace sms::at
