#include "at/canal.hpp"

#include "parse/texto.hpp"
#include "plataforma/registro.hpp"

#include <array>
#include <optional>

namespace sms::at {

namespace {

class FluxoSerial final : public Fluxo {
public:
    explicit FluxoSerial(os::PortaSerial port) : port_(std::move(port)) {}
    Result<std::size_t> read(std::span<char> buf, bool wait) override {
        return wait ? port_.read(buf) : port_.read_ready(buf);
    }
    Result<> write(std::string_view bytes) override { return port_.write(bytes); }
    Result<bool> wait_readable(std::chrono::milliseconds limit,
                               const std::stop_token& stop) override {
        return port_.wait_readable(limit, stop);
    }

private:
    os::PortaSerial port_;
};

bool is_error_result(std::string_view line) {
    // Some modules end an unknown command with "COMMAND NOT SUPPORT" instead of ERROR.
    return line == "ERROR" || line == "COMMAND NOT SUPPORT" ||
           (line.size() > 9 && (line.starts_with("+CME ERROR") || line.starts_with("+CMS ERROR")));
}

bool is_hex_line(std::string_view line) {
    if (line.empty()) {
        return false;
    }
    for (char c : line) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) {
            return false;
        }
    }
    return true;
}

bool is_message_header(std::string_view line) {
    return line.starts_with("+CMGR:") || line.starts_with("+CMGL:");
}

constexpr auto kEsperaLf = std::chrono::milliseconds(20);

// Sent after a time-out: its OK tells that the module has caught up.
constexpr std::string_view kMarcador = "AT";
constexpr auto kLimiteMarcador = std::chrono::seconds(5);

} // namespace

Result<bool> Fluxo::wait_readable(std::chrono::milliseconds, const std::stop_token&) {
    return true;
}

std::unique_ptr<Fluxo> fluxo_serial(os::PortaSerial port) {
    return std::make_unique<FluxoSerial>(std::move(port));
}

ErroAt ErroAt::modem(std::string_view command, std::string_view line) {
    std::string text(command);
    text += ": ";
    text += line;
    return {TipoErroAt::Modem, std::move(text), {}};
}

std::string ErroAt::texto() const {
    switch (tipo) {
    case TipoErroAt::Io:
        return "E/S na porta: " + detalhe;
    case TipoErroAt::Timeout:
        return "timeout: " + detalhe;
    case TipoErroAt::Modem:
        break;
    }
    return detalhe;
}

Result<CanalAt> CanalAt::open(std::string_view port, std::uint32_t baud, OpcoesCanal opcoes) {
    auto serial = os::PortaSerial::open(port, baud);
    if (!serial) {
        return std::unexpected(std::move(serial.error()));
    }
    return CanalAt(fluxo_serial(std::move(*serial)), std::move(opcoes));
}

CanalAt::CanalAt(std::unique_ptr<Fluxo> fluxo, OpcoesCanal opcoes)
    : fluxo_(std::move(fluxo)), opcoes_(std::move(opcoes)) {
    if (!opcoes_.relogio) {
        opcoes_.relogio = relogio_real();
    }
}

ResultadoAt<CanalAt::Leitura> CanalAt::read_once(bool wait) {
    if (wait && !silencio_ && !buffer_.empty() && buffer_.back() == '\r') {
        // A CR and its LF come in one write: if nothing follows soon, the CR ends the line
        // (a module that ends lines with CR alone), without waiting a whole read time-out.
        auto more = fluxo_->wait_readable(kEsperaLf, opcoes_.stop);
        if (!more) {
            return std::unexpected(ErroAt::io(more.error()));
        }
        if (!*more) {
            silencio_ = true;
            return Leitura::Nada;
        }
    }
    std::array<char, os::PortaSerial::kMaxLeitura> chunk;
    auto n = fluxo_->read(chunk, wait);
    if (!n) {
        return std::unexpected(ErroAt::io(n.error()));
    }
    if (*n == 0) {
        silencio_ = true;
        return Leitura::Nada;
    }
    silencio_ = false;
    // Reads happen only when the buffer holds no line feed, so everything buffered here is
    // one unfinished line: past the cap it can only be noise.
    if (buffer_.size() + *n > kLimiteBuffer) {
        if (!opcoes_.aviso_buffer_dado) {
            opcoes_.aviso_buffer_dado = true;
            log::modem().warn("[{}] {} bytes recebidos sem fim de linha: descartados (taxa de "
                              "transmissão errada?)",
                              opcoes_.rotulo, buffer_.size());
        }
        buffer_.clear();
    }
    buffer_.append(chunk.data(), *n);
    return Leitura::Dados;
}

namespace {

// Where the first line of buf ends (its last byte), or npos. A line feed ends a line; so does
// a carriage return that no line feed follows (modules set to end lines with CR alone), once
// the next byte is there or the port has gone quiet.
std::size_t line_end(std::string_view buf, bool quiet) {
    for (std::size_t i = buf.find_first_of("\r\n"); i != std::string_view::npos;
         i = buf.find_first_of("\r\n", i + 1)) {
        if (buf[i] == '\n') {
            return i;
        }
        if (i + 1 < buf.size() ? buf[i + 1] != '\n' : quiet) {
            return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

bool CanalAt::has_line() const {
    return line_end(buffer_, silencio_) != std::string::npos;
}

std::optional<std::string> CanalAt::take_line() {
    auto end = line_end(buffer_, silencio_);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = parse::line_text(std::string_view(buffer_).substr(0, end + 1));
    buffer_.erase(0, end + 1);
    return line;
}

bool CanalAt::keep_notification(const std::string& line) {
    if (line.empty()) {
        return false;
    }
    if (aguarda_pdu_ != TipoAviso::Nenhum) {
        const TipoAviso tipo = std::exchange(aguarda_pdu_, TipoAviso::Nenhum);
        if (is_hex_line(line)) {
            if (tipo != TipoAviso::Difusao) {
                entregas_.push_back(EntregaDireta{tipo == TipoAviso::Relatorio, line});
            }
            return true;
        }
        log::modem().warn("[{}] entrega direta sem PDU: a linha seguinte não é hexadecimal",
                          opcoes_.rotulo);
    }
    Aviso aviso = classify_unsolicited(line);
    switch (aviso.tipo) {
    case TipoAviso::Nenhum:
        return false;
    case TipoAviso::Entrega:
    case TipoAviso::Relatorio:
    case TipoAviso::Difusao:
        aguarda_pdu_ = aviso.tipo;
        break;
    case TipoAviso::MemoriaCheia:
        memoria_cheia_ = true;
        break;
    case TipoAviso::Sms:
        pendentes_.push_back(std::move(aviso.sms));
        break;
    case TipoAviso::Reinicio:
        reinicio_ = true;
        break;
    case TipoAviso::Outro:
        break;
    }
    return true;
}

ResultadoAt<> CanalAt::drain() {
    for (;;) {
        while (auto line = take_line()) {
            keep_notification(*line);
        }
        // What the module has already sent, without waiting for more: a drain costs no time
        // on a quiet port, so a command or a notification is handled without delay.
        auto r = read_once(false);
        if (!r) {
            return std::unexpected(std::move(r.error()));
        }
        if (*r == Leitura::Nada) {
            return {};
        }
    }
}

ResultadoAt<bool> CanalAt::wait_for_line(std::chrono::milliseconds limit) {
    // The port sleeps in real time, whatever clock the task keeps.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!pendentes_.empty() || !entregas_.empty() || reinicio_ || has_line() ||
            opcoes_.stop.stop_requested()) {
            return true;
        }
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            return false;
        }
        auto ready = fluxo_->wait_readable(left, opcoes_.stop);
        if (!ready) {
            return std::unexpected(ErroAt::io(ready.error()));
        }
        if (!*ready) {
            continue; // limit or stop: checked above
        }
        auto r = read_once(false);
        if (!r) {
            return std::unexpected(std::move(r.error()));
        }
        if (*r == Leitura::Nada) {
            // Readable yet empty: a bounded read keeps this from spinning.
            if (auto w = read_once(true); !w) {
                return std::unexpected(std::move(w.error()));
            }
        }
    }
}

ResultadoAt<> CanalAt::wait_for_silence(std::chrono::milliseconds quiet,
                                        std::chrono::milliseconds limit) {
    const auto start = opcoes_.relogio->now();
    auto last_data = start;
    for (;;) {
        while (auto line = take_line()) {
            keep_notification(*line); // anything else is a stray answer: dropped
        }
        const auto now = opcoes_.relogio->now();
        if (now - last_data >= quiet || now - start >= limit || opcoes_.stop.stop_requested()) {
            return {};
        }
        auto r = read_once(true);
        if (!r) {
            return std::unexpected(std::move(r.error()));
        }
        if (*r == Leitura::Dados) {
            last_data = opcoes_.relogio->now();
        }
    }
}

// A late answer may still be coming: let it arrive and drop it, then prove with a marker
// command that the next reply is the next command's. The module answers in order, so once the
// marker's OK is in and a short silence follows, every older answer has been consumed.
ResultadoAt<> CanalAt::resynchronise() {
    if (auto w = wait_for_silence(kSilencio, kEsperaAtrasada); !w) {
        return w;
    }
    std::string out(kMarcador);
    out += '\r';
    if (auto w = fluxo_->write(out); !w) {
        return std::unexpected(ErroAt::io(w.error()));
    }
    const auto deadline = opcoes_.relogio->now() + kLimiteMarcador;
    for (;;) {
        if (auto line = take_line()) {
            if (keep_notification(*line)) {
                continue;
            }
            if (*line == "OK") {
                break;
            }
            continue; // the tail of a late answer, or the marker's echo
        }
        if (opcoes_.relogio->now() >= deadline || opcoes_.stop.stop_requested()) {
            return std::unexpected(ErroAt::timeout(std::string(kMarcador)));
        }
        if (auto r = read_once(true); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    // The OK may have been the late answer's own: the marker's follows within the silence.
    if (auto w = wait_for_silence(kSilencio / 2, kLimiteMarcador); !w) {
        return w;
    }
    dessincronizado_ = false;
    return {};
}

ResultadoAt<std::vector<std::string>> CanalAt::send(std::string_view command,
                                                    std::chrono::seconds limit) {
    return send(command, Envio{limit});
}

ResultadoAt<std::vector<std::string>> CanalAt::send(std::string_view command, const Envio& envio) {
    parciais_.clear();
    if (dessincronizado_) {
        if (auto s = resynchronise(); !s) {
            if (s.error().tipo == TipoErroAt::Io) {
                return std::unexpected(std::move(s.error()));
            }
            return std::unexpected(ErroAt::timeout(std::string(command)));
        }
    }
    if (auto d = drain(); !d) {
        return std::unexpected(std::move(d.error()));
    }
    std::string out(command);
    out += '\r';
    if (auto w = fluxo_->write(out); !w) {
        return std::unexpected(ErroAt::io(w.error()));
    }
    const auto start = opcoes_.relogio->now();
    auto deadline = start + envio.limite;
    std::vector<std::string> lines;
    bool pdu_next = false; // a message header waits for its PDU
    for (;;) {
        if (auto line = take_line()) {
            if (line->empty()) {
                continue;
            }
            if (keep_notification(*line)) {
                continue;
            }
            if (*line == command) {
                continue; // the module's echo
            }
            if (*line == "OK" || (envio.numerico && *line == "0")) {
                return lines;
            }
            if (is_error_result(*line) || (envio.numerico && *line == "4")) {
                return std::unexpected(ErroAt::modem(command, *line));
            }
            if (pdu_next && is_hex_line(*line)) {
                pdu_next = false;
                lines.push_back(std::move(*line));
                continue;
            }
            if (pdu_next && !is_message_header(*line)) {
                // Between a header and its PDU: an unsolicited line this channel does not
                // know. It is no part of the message.
                log::modem().debug("[{}] linha ignorada entre cabeçalho e PDU: {}", opcoes_.rotulo,
                                   *line);
                continue;
            }
            pdu_next = is_message_header(*line);
            lines.push_back(std::move(*line));
            continue;
        }
        if (opcoes_.relogio->now() >= deadline || opcoes_.stop.stop_requested()) {
            dessincronizado_ = true;
            parciais_ = std::move(lines);
            return std::unexpected(ErroAt::timeout(std::string(command)));
        }
        auto r = read_once(true);
        if (!r) {
            return std::unexpected(std::move(r.error()));
        }
        if (*r == Leitura::Dados && envio.maximo) {
            deadline = std::min(start + *envio.maximo, opcoes_.relogio->now() + envio.limite);
        }
    }
}

ResultadoAt<> CanalAt::probe(std::string_view command, std::chrono::milliseconds limit) {
    if (auto d = drain(); !d) {
        return d;
    }
    std::string out(command);
    out += '\r';
    if (auto w = fluxo_->write(out); !w) {
        return std::unexpected(ErroAt::io(w.error()));
    }
    const auto deadline = opcoes_.relogio->now() + limit;
    for (;;) {
        if (auto line = take_line()) {
            if (!keep_notification(*line) && (*line == "OK" || *line == "0")) {
                return {};
            }
            continue;
        }
        if (opcoes_.relogio->now() >= deadline || opcoes_.stop.stop_requested()) {
            dessincronizado_ = true;
            return std::unexpected(ErroAt::timeout(std::string(command)));
        }
        if (auto r = read_once(true); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
}

std::vector<AvisoSms> CanalAt::take_notifications() {
    return std::exchange(pendentes_, {});
}

} // namespace sms::at
