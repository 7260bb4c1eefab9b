#pragma once
// The AT command channel of one port: one command at a time, its information lines back, the
// final result recognised, and unsolicited lines kept out of replies (+CMTI indexes aside for
// the SMS intake, a module restart noticed). After a time-out the channel resynchronises before
// the next command, so a late answer is never taken for a later command's.
// Used from one thread only; nothing in it is locked.

#include "at/avisos.hpp"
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
#include <utility>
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
    // Sleeps until bytes arrive (true), limit passes or stop is requested (false). A stream
    // that cannot sleep answers true at once: its read(wait) then waits as usual.
    virtual Result<bool> wait_readable(std::chrono::milliseconds limit,
                                       const std::stop_token& stop);
};

std::unique_ptr<Fluxo> fluxo_serial(os::PortaSerial port);

enum class TipoErroAt { Io, Timeout, Modem };

struct ErroAt {
    TipoErroAt tipo;
    // Io: the OS's I/O error text; Timeout: the command; Modem: "{command}: {final line}".
    std::string detalhe;

    // Io: the OS's code behind detalhe, when it gave one (not part of the comparison).
    std::optional<unsigned long> codigo_so;

    static ErroAt io(std::string os_text) { return {TipoErroAt::Io, std::move(os_text), {}}; }
    static ErroAt io(const Error& os_error) {
        return {TipoErroAt::Io, os_error.message, os_error.codigo_so};
    }
    static ErroAt timeout(std::string command) {
        return {TipoErroAt::Timeout, std::move(command), {}};
    }
    static ErroAt modem(std::string_view command, std::string_view line);

    // "E/S na porta: {}", "timeout: {}", or the Modem text as is.
    std::string texto() const;

    bool operator==(const ErroAt& o) const { return tipo == o.tipo && detalhe == o.detalhe; }
};

template <class T = void> using ResultadoAt = std::expected<T, ErroAt>;

// How one command is waited for.
struct Envio {
    std::chrono::seconds limite;
    // The limit counts from the last byte received, up to this in all: a long listing goes on
    // as long as its entries keep arriving.
    std::optional<std::chrono::seconds> maximo = std::nullopt;
    // "0" and "4" are taken for OK and ERROR: a module with ATV0 saved, before ATV1.
    bool numerico = false;
};

// An SMS the module delivered straight to the terminal (+CMT), or a status report (+CDS):
// the PDU line that followed it. The module may want it acknowledged (AT+CNMA).
struct EntregaDireta {
    bool relatorio = false; // +CDS
    std::string pdu;

    bool operator==(const EntregaDireta&) const = default;
};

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

    // Resynchronising: silence this long ends the wait for a late answer...
    static constexpr std::chrono::milliseconds kSilencio{500};
    // ...which is waited for at most this long before the marker command goes out.
    static constexpr std::chrono::seconds kEsperaAtrasada{10};

    // The information lines of the reply, or the error. The command goes without terminator.
    // The PDU of a "+CMGR:" / "+CMGL:" header is the next hexadecimal line: any other line in
    // between is unsolicited (handled as such, or dropped), never part of the reply. When the
    // channel is out of step (an earlier time-out) it resynchronises first; if that fails the
    // command is not sent and the send fails with its Timeout.
    ResultadoAt<std::vector<std::string>> send(std::string_view command,
                                               std::chrono::seconds limit);
    ResultadoAt<std::vector<std::string>> send(std::string_view command, const Envio& envio);
    // Is anyone there: writes the command and waits up to limit for OK (or a numeric "0"),
    // dropping every other line. A module that answers late may still send the OKs of earlier
    // probes, so after any failed probe the next send resynchronises first.
    ResultadoAt<> probe(std::string_view command, std::chrono::milliseconds limit);
    // Consumes everything already received; only notifications are kept.
    ResultadoAt<> drain();
    // Rest between polls: true when a complete line has arrived (or a notification or a
    // restart is already waiting) or a stop came, false after limit. A partial line is waited
    // out without spinning. Only an I/O error fails it.
    ResultadoAt<bool> wait_for_line(std::chrono::milliseconds limit);
    // The messages announced since the last call, in arrival order (duplicates kept).
    std::vector<AvisoSms> take_notifications();
    // The +CMT / +CDS deliveries since the last call, in arrival order.
    std::vector<EntregaDireta> take_deliveries() { return std::exchange(entregas_, {}); }
    // A storage-full notification (^SMMEMFULL, ^SMGO: 2) came since the last call.
    bool take_memory_full() { return std::exchange(memoria_cheia_, false); }
    // A module start-up line was seen since the last call (its settings are the defaults).
    bool take_restart() { return std::exchange(reinicio_, false); }
    // The information lines the last failed send had collected (a reply without its final
    // result, e.g. "+CPIN: READY" from modules that never send the OK).
    const std::vector<std::string>& partial_lines() const { return parciais_; }
    // A time-out left a reply possibly still on its way.
    bool out_of_step() const { return dessincronizado_; }

    bool aviso_buffer_dado() const { return opcoes_.aviso_buffer_dado; }
    std::size_t buffered() const { return buffer_.size(); }

private:
    enum class Leitura { Dados, Nada };
    ResultadoAt<Leitura> read_once(bool wait);
    std::optional<std::string> take_line();
    bool has_line() const;
    // True when the line was unsolicited (and is handled here).
    bool keep_notification(const std::string& line);
    ResultadoAt<> resynchronise();
    ResultadoAt<> wait_for_silence(std::chrono::milliseconds quiet,
                                   std::chrono::milliseconds limit);

    std::unique_ptr<Fluxo> fluxo_;
    OpcoesCanal opcoes_;
    std::string buffer_;
    std::vector<AvisoSms> pendentes_;
    std::vector<std::string> parciais_;
    std::vector<EntregaDireta> entregas_;
    // A +CMT / +CDS / +CBM line was seen: the next hexadecimal line is its PDU.
    TipoAviso aguarda_pdu_ = TipoAviso::Nenhum;
    bool reinicio_ = false;
    bool dessincronizado_ = false;
    bool memoria_cheia_ = false;
    // The last read found nothing: a carriage return at the buffer's end ends a line.
    bool silencio_ = false;
};

} // namespace sms::at
