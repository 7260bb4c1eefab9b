#include "at/canal.hpp"

#include "parse/respostas.hpp"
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

private:
    os::PortaSerial port_;
};

bool is_error_result(std::string_view line) {
    return line == "ERROR" ||
           (line.size() > 9 && (line.starts_with("+CME ERROR") || line.starts_with("+CMS ERROR")));
}

} // namespace

std::unique_ptr<Fluxo> fluxo_serial(os::PortaSerial port) {
    return std::make_unique<FluxoSerial>(std::move(port));
}

ErroAt ErroAt::modem(std::string_view command, std::string_view line) {
    std::string text(command);
    text += ": ";
    text += line;
    return {TipoErroAt::Modem, std::move(text)};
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
    std::array<char, os::PortaSerial::kMaxLeitura> chunk;
    auto n = fluxo_->read(chunk, wait);
    if (!n) {
        return std::unexpected(ErroAt::io(n.error().message));
    }
    if (*n == 0) {
        return Leitura::Nada;
    }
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

std::optional<std::string> CanalAt::take_line() {
    auto lf = buffer_.find('\n');
    if (lf == std::string::npos) {
        return std::nullopt;
    }
    std::string line = parse::line_text(std::string_view(buffer_).substr(0, lf + 1));
    buffer_.erase(0, lf + 1);
    return line;
}

void CanalAt::keep_notification(const std::string& line) {
    if (auto idx = parse::parse_cmti(line)) {
        pendentes_.push_back(*idx);
    }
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

ResultadoAt<std::vector<std::string>> CanalAt::send(std::string_view command,
                                                    std::chrono::seconds limit) {
    if (auto d = drain(); !d) {
        return std::unexpected(std::move(d.error()));
    }
    std::string out(command);
    out += '\r';
    if (auto w = fluxo_->write(out); !w) {
        return std::unexpected(ErroAt::io(w.error().message));
    }
    const auto deadline = opcoes_.relogio->now() + limit;
    std::vector<std::string> lines;
    for (;;) {
        if (auto line = take_line()) {
            if (line->empty() || *line == command) {
                continue; // blank separator or the module's echo
            }
            if (auto idx = parse::parse_cmti(*line)) {
                pendentes_.push_back(*idx);
                continue;
            }
            if (*line == "OK") {
                return lines;
            }
            if (is_error_result(*line)) {
                return std::unexpected(ErroAt::modem(command, *line));
            }
            lines.push_back(std::move(*line));
            continue;
        }
        if (opcoes_.relogio->now() >= deadline || opcoes_.stop.stop_requested()) {
            return std::unexpected(ErroAt::timeout(std::string(command)));
        }
        if (auto r = read_once(true); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
}

std::vector<std::uint32_t> CanalAt::take_notifications() {
    return std::exchange(pendentes_, {});
}

} // namespace sms::at
