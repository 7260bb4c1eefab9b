// The simulator's control lines (README.md), shared by the executable and in-process users.
#include "simulador.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace sms::sim {

namespace {

std::vector<std::string> words(std::string_view line, std::size_t max_words) {
    // The first max_words - 1 words split at blanks; the last one is the rest of the line.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() + 1 < max_words) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        std::size_t j = line.find(' ', i);
        if (j == std::string_view::npos) {
            j = line.size();
        }
        if (j > i) {
            out.emplace_back(line.substr(i, j - i));
        }
        i = j;
    }
    while (i < line.size() && line[i] == ' ') {
        ++i;
    }
    if (i < line.size()) {
        out.emplace_back(line.substr(i));
    }
    return out;
}

// As words(), but the last field starts after exactly one blank, so a message text keeps its
// leading blanks; "\\n", "\\r" and "\\\\" in it stand for LF, CR and a backslash.
std::vector<std::string> text_fields(std::string_view line, std::size_t max_words) {
    auto out = words(line, max_words);
    if (out.size() == max_words) {
        // Find where the last field starts in the line: after the previous words.
        std::size_t i = 0;
        for (std::size_t k = 0; k + 1 < max_words; ++k) {
            while (i < line.size() && line[i] == ' ') {
                ++i;
            }
            i = line.find(' ', i);
        }
        out.back() = std::string(line.substr(std::min(line.size(), i + 1)));
    }
    if (out.size() < max_words) {
        return out; // no text field
    }
    std::string& t = out.back();
    std::string plain;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size() &&
            (t[i + 1] == 'n' || t[i + 1] == 'r' || t[i + 1] == '\\')) {
            plain += t[i + 1] == 'n' ? '\n' : t[i + 1] == 'r' ? '\r' : '\\';
            ++i;
        } else {
            plain += t[i];
        }
    }
    t = plain;
    return out;
}

std::string stamp(Relogio::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
}

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// "SENDER" or "NUMBER@TOA" (two hex digits forcing the type of address, e.g. 11987654321@A1).
pdu::Endereco address(const std::string& w) {
    auto at = w.rfind('@');
    if (at != std::string::npos && at + 3 == w.size() && at > 0 &&
        std::isxdigit(static_cast<unsigned char>(w[at + 1])) &&
        std::isxdigit(static_cast<unsigned char>(w[at + 2]))) {
        return pdu::Endereco{w.substr(0, at),
                             static_cast<std::uint8_t>(std::stoi(w.substr(at + 1), nullptr, 16))};
    }
    return pdu::Endereco{w, std::nullopt};
}

std::string joined(const std::vector<std::uint32_t>& v) {
    std::string out = "ok";
    for (auto i : v) {
        out += " " + std::to_string(i);
    }
    return out + "\n";
}

std::uint16_t next_reference() {
    static std::atomic<unsigned> counter{0x40};
    return static_cast<std::uint16_t>(counter++ & 0xFFFF);
}

// sms*, store* and status-report: build the message, store it, announce it or not.
std::string message_command(Modulo& m, const std::string& cmd, const std::string& kind,
                            bool announce, const std::string& rest) {
    auto put = [&](MensagemSim msg) {
        return announce ? m.deliver(std::move(msg)) : m.store(std::move(msg));
    };
    if (kind == "-pdu") {
        auto bytes = pdu::from_hex(rest);
        if (!bytes || bytes->empty()) {
            return "erro: PDU hexadecimal inválida\n";
        }
        MensagemSim msg;
        msg.de.clear();
        msg.pdu = pdu::hex(*bytes);
        msg.texto = msg.pdu;
        return "ok " + std::to_string(put(std::move(msg))) + "\n";
    }
    if (kind == "-status-report") {
        auto b = words(rest, 3);
        if (b.empty()) {
            return "erro: uso: " + cmd + " <n> <destinatario> [mr [status]]\n";
        }
        pdu::Relatorio r;
        r.destinatario = address(b[0]);
        r.mr = b.size() > 1 ? static_cast<std::uint8_t>(std::stoi(b[1])) : 1;
        r.status = b.size() > 2 ? static_cast<std::uint8_t>(std::stoi(b[2])) : 0;
        MensagemSim msg;
        msg.de = r.destinatario.valor;
        msg.pdu = pdu::hex(pdu::encode(r));
        msg.texto = "(relatorio de entrega)";
        return "ok " + std::to_string(put(std::move(msg))) + "\n";
    }
    if (kind == "-submit" || kind == "-sent") {
        auto b = text_fields(rest, 2);
        if (b.empty()) {
            return "erro: uso: " + cmd + " <n> <destino> <texto>\n";
        }
        pdu::Submissao sub;
        sub.destino = address(b[0]);
        std::string texto = b.size() > 1 ? b[1] : "";
        sub.corpo = pdu::corpo_automatico(texto);
        sub.validade = 0xA7; // 24 hours
        MensagemSim msg;
        msg.de = b[0];
        msg.texto = texto;
        msg.pdu = pdu::hex(pdu::encode(sub));
        msg.enviada = kind == "-sent";
        return "ok " + std::to_string(m.store(std::move(msg))) + "\n";
    }
    bool long_form = kind.starts_with("-long");
    std::string alpha = long_form ? kind.substr(5) : kind;
    if (alpha != "" && alpha != "-ucs2" && alpha != "-8bit" && alpha != "-alnum" &&
        alpha != "-gsm") {
        return "erro: comando desconhecido: " + cmd + "\n";
    }
    auto b = text_fields(rest, long_form ? 4 : 2);
    if (b.empty() || (long_form && b.size() < 3)) {
        return long_form ? "erro: uso: " + cmd + " <n> <remetente> ref8|ref16[:valor] " +
                               "all|<ordem> <texto>\n"
                         : "erro: uso: " + cmd + " <n> <remetente> <texto>\n";
    }
    MensagemSim msg;
    pdu::Endereco de = address(b[0]);
    msg.de = de.valor;
    msg.tipo_remetente = alpha == "-alnum" ? std::optional<std::uint8_t>(0xD0) : de.tipo;
    if (alpha == "-ucs2") {
        msg.ucs2 = true;
        msg.alfabeto = pdu::Alfabeto::ucs2;
    } else if (alpha == "-8bit") {
        msg.alfabeto = pdu::Alfabeto::dados8;
    } else if (alpha == "-gsm") {
        msg.alfabeto = pdu::Alfabeto::gsm7;
    }
    msg.texto = b.size() > (long_form ? 3u : 1u) ? b.back() : "";
    if (alpha == "-gsm" && !pdu::gsm7_septets(msg.texto)) {
        return "erro: texto fora do alfabeto GSM\n";
    }

    pdu::Referencia ref{false, next_reference()};
    std::vector<int> order;
    if (long_form) {
        const std::string& r = b[1];
        if (!r.starts_with("ref8") && !r.starts_with("ref16")) {
            return "erro: referência: ref8, ref16, ref8:<valor> ou ref16:<valor>\n";
        }
        ref.dezesseis_bits = r.starts_with("ref16");
        if (auto colon = r.find(':'); colon != std::string::npos) {
            ref.valor = static_cast<std::uint16_t>(std::stoul(r.substr(colon + 1)));
        }
        if (b[2] != "all") {
            std::stringstream ss(b[2]);
            std::string part;
            while (std::getline(ss, part, ',')) {
                order.push_back(std::stoi(part));
            }
        }
    } else if (pdu::cabe_em_uma(entrega_of(msg).corpo)) {
        return "ok " + std::to_string(put(std::move(msg))) + "\n";
    }
    // Too long for one SMS (or asked for parts): concatenated parts, as a network delivers them.
    return joined(m.deliver_parts(msg, ref, order, announce));
}

} // namespace

std::string control(Simulador& sim, std::string_view line) {
    auto w = words(line, 2);
    if (w.empty()) {
        return "erro: linha vazia\n";
    }
    const std::string& cmd = w[0];
    if (cmd == "quit") {
        return "bye\n";
    }
    if (cmd == "list") {
        std::string out;
        for (int i = 1; i <= sim.size(); ++i) {
            out += "modulo " + std::to_string(i) + " " + sim.modulo(i).link().string() + " " +
                   sim.modulo(i).slave_path() + "\n";
        }
        return out + "ok\n";
    }
    try {
        auto a = words(line, 3);
        if (a.size() < 2) {
            return "erro: falta o número do módulo\n";
        }
        int n = std::stoi(a[1]);
        if (n < 1 || n > sim.size()) {
            return "erro: módulo inexistente\n";
        }
        Modulo& m = sim.modulo(n);
        std::string rest = a.size() > 2 ? a[2] : "";

        if (cmd == "path") {
            return "ok " + m.link().string() + " " + m.slave_path() + "\n";
        }
        if (cmd == "familia") {
            m.set_familia(familia(rest));
            return "ok\n";
        }
        if (cmd == "v0" || cmd == "so-cr" || cmd == "sem-smsc") {
            if (rest != "on" && rest != "off") {
                return "erro: uso: " + cmd + " <n> on|off\n";
            }
            bool on = rest == "on";
            cmd == "v0" ? m.set_v0(on) : cmd == "so-cr" ? m.set_so_cr(on) : m.set_sem_smsc(on);
            return "ok\n";
        }
        if (cmd == "arranque") {
            m.set_arranque(std::chrono::milliseconds(std::stol(rest)));
            return "ok\n";
        }
        if (cmd == "csms") {
            m.set_csms(std::stoi(rest));
            return "ok\n";
        }
        if (cmd == "memorias") {
            // "ME,MT": the storages the module has; AT+CPMS=? lists them for each parameter.
            std::vector<std::string> mems;
            std::stringstream ss(rest);
            std::string one;
            std::string list;
            while (std::getline(ss, one, ',')) {
                list += (mems.empty() ? "\"" : ",\"") + one + "\"";
                mems.push_back(one);
            }
            if (mems.empty()) {
                return "erro: uso: memorias <n> SM,ME,...\n";
            }
            m.set_memorias(mems, "+CPMS: (" + list + "),(" + list + "),(" + list + ")");
            return "ok\n";
        }
        if (cmd == "capacidade") {
            m.set_capacidade(std::stoul(rest));
            return "ok\n";
        }
        if (cmd == "lento") {
            auto b = words(rest, 2);
            if (b.size() < 2) {
                return "erro: uso: lento <n> <prefixo> <ms>\n";
            }
            m.set_lento(b[0], std::chrono::milliseconds(std::stol(b[1])));
            return "ok\n";
        }
        if (cmd == "danificar") {
            auto b = words(rest, 2);
            if (b.size() < 2) {
                return "erro: uso: danificar <n> <prefixo> <vezes>\n";
            }
            m.set_danificar(b[0], std::stoi(b[1]));
            return "ok\n";
        }
        if (cmd == "apagar") {
            auto b = words(rest, 2);
            if (b.empty()) {
                return "erro: uso: apagar <n> <indice> [SM|ME]\n";
            }
            m.erase(static_cast<std::uint32_t>(std::stoul(b[0])), b.size() > 1 ? b[1] : "SM");
            return "ok\n";
        }
        if (cmd == "rede") {
            return "ok " + std::to_string(m.waiting_at_network()) + "\n";
        }
        if (cmd.starts_with("sms-cmt")) {
            auto b = text_fields(rest, 2);
            if (b.size() < 2) {
                return "erro: uso: sms-cmt <n> <remetente> <texto>\n";
            }
            MensagemSim msg;
            pdu::Endereco de = address(b[0]);
            msg.de = de.valor;
            msg.tipo_remetente = de.tipo;
            msg.texto = b[1];
            m.deliver_direct(std::move(msg));
            return "ok\n";
        }
        if (cmd.starts_with("sms") || cmd.starts_with("store")) {
            bool announce = cmd.starts_with("sms");
            std::string kind = cmd.substr(announce ? 3 : 5); // "", "-ucs2", "-long", ...
            return message_command(m, cmd, kind, announce, rest);
        }
        if (cmd == "status-report") {
            return message_command(m, cmd, "-status-report", true, rest);
        }
        if (cmd == "restart") {
            if (rest.empty()) {
                m.restart();
            } else if (rest == "quiet") {
                m.restart(std::vector<std::string>{});
            } else {
                std::vector<std::string> lines;
                std::size_t i = 0;
                for (;;) {
                    std::size_t j = rest.find('|', i);
                    lines.push_back(rest.substr(i, j == std::string::npos ? j : j - i));
                    if (j == std::string::npos) {
                        break;
                    }
                    i = j + 1;
                }
                m.restart(std::move(lines));
            }
            return "ok\n";
        }
        if (cmd == "default-mode") {
            auto b = words(rest, 2);
            if (b.empty() || (b[0] != "0" && b[0] != "1") || (b.size() > 1 && b[1] != "now")) {
                return "erro: uso: default-mode <n> 0|1 [now]\n";
            }
            m.set_default_mode(b[0] == "0" ? 0 : 1, b.size() > 1);
            return "ok\n";
        }
        if (cmd == "mode") {
            return "ok " + std::to_string(m.mode()) + "\n";
        }
        if (cmd == "late") {
            auto b = words(rest, 3);
            if (b.size() < 2) {
                return "erro: uso: late <n> <prefixo> <ms> [vezes]\n";
            }
            m.set_late(b[0], std::chrono::milliseconds(std::stol(b[1])),
                       b.size() > 2 ? std::stoi(b[2]) : 1);
            return "ok\n";
        }
        if (cmd == "inject") {
            auto b = words(rest, 4);
            std::optional<PosicaoUrc> where;
            if (b.size() == 4) {
                where = b[1] == "before"         ? std::optional(PosicaoUrc::antes)
                        : b[1] == "after-header" ? std::optional(PosicaoUrc::apos_cabecalho)
                        : b[1] == "before-ok"    ? std::optional(PosicaoUrc::antes_final)
                                                 : std::nullopt;
            }
            if (!where) {
                return "erro: uso: inject <n> <prefixo> before|after-header|before-ok <vezes> "
                       "<linha>\n";
            }
            m.inject(b[0], *where, b[3], std::stoi(b[2]));
            return "ok\n";
        }
        if (cmd == "cmti-spaced") {
            m.set_cmti_spaced(rest == "on");
            return "ok\n";
        }
        if (cmd == "memory") {
            if (rest != "SM" && rest != "ME") {
                return "erro: uso: memory <n> SM|ME\n";
            }
            m.set_incoming_memory(rest);
            return "ok\n";
        }
        if (cmd == "pdus") {
            std::string out;
            for (auto& [idx, msg] : m.messages(rest.empty() ? "SM" : rest)) {
                std::string hex = pdu_hex(msg);
                auto bytes = pdu::from_hex(hex).value_or(pdu::Bytes{});
                out += std::to_string(idx) + " " + std::to_string(pdu::tpdu_length(bytes)) + " " +
                       hex + "\n";
            }
            return out + "ok\n";
        }
        if (cmd == "unplug") {
            m.unplug();
            return "ok\n";
        }
        if (cmd == "replug") {
            m.replug();
            return "ok " + m.slave_path() + "\n";
        }
        if (cmd == "sim") {
            auto b = words(rest, 3);
            if (b.empty()) {
                return "erro: uso: sim <n> absent|present|swap <imsi> [numero]\n";
            }
            if (b[0] == "absent") {
                m.remove_sim();
            } else if (b[0] == "present") {
                m.insert_sim();
            } else if (b[0] == "swap" && b.size() >= 2) {
                Sim s{b[1], b.size() > 2 ? std::optional<std::string>(b[2]) : std::nullopt};
                m.insert_sim(s);
            } else {
                return "erro: uso: sim <n> absent|present|swap <imsi> [numero]\n";
            }
            return "ok\n";
        }
        if (cmd == "cpms-busy") {
            m.set_cpms_busy(std::stoi(rest));
            return "ok\n";
        }
        if (cmd == "fault") {
            auto b = words(rest, 3);
            if (b.size() < 2) {
                return "erro: uso: fault <n> <prefixo> <vezes> [resposta]\n";
            }
            m.set_fault(b[0], b.size() > 2 ? b[2] : "", std::stoi(b[1]));
            return "ok\n";
        }
        if (cmd == "clear-faults") {
            m.clear_faults();
            return "ok\n";
        }
        if (cmd == "mute") {
            m.set_mute(rest == "on");
            return "ok\n";
        }
        if (cmd == "delay") {
            m.set_delay(std::chrono::milliseconds(std::stoi(rest)));
            return "ok\n";
        }
        if (cmd == "signal") {
            auto b = words(rest, 2);
            if (b.size() < 2) {
                return "erro: uso: signal <n> <csq> <creg>\n";
            }
            m.set_signal(static_cast<std::uint32_t>(std::stoul(b[0])),
                         static_cast<std::uint32_t>(std::stoul(b[1])));
            return "ok\n";
        }
        if (cmd == "operator") {
            m.set_operator(rest);
            return "ok\n";
        }
        if (cmd == "garbage") {
            m.send_raw(from_hex(rest));
            return "ok\n";
        }
        if (cmd == "raw") {
            m.send_raw(rest + "\r\n");
            return "ok\n";
        }
        if (cmd == "messages") {
            std::string out;
            for (auto& [idx, msg] : m.messages(rest.empty() ? "SM" : rest)) {
                // One line per message: line breaks written as in the control lines.
                std::string texto;
                for (char c : msg.texto) {
                    texto += c == '\n'   ? "\\n"
                             : c == '\r' ? "\\r"
                             : c == '\\' ? "\\\\"
                                         : std::string(1, c);
                }
                out += std::to_string(idx) + " " + msg.de + " " + texto + "\n";
            }
            return out + "ok\n";
        }
        if (cmd == "log") {
            std::string out;
            for (auto& e : m.log()) {
                out += stamp(e.quando) + " " + e.texto + "\n";
            }
            return out + "ok\n";
        }
        if (cmd == "wait") {
            auto b = words(rest, 3);
            if (b.size() < 2) {
                return "erro: uso: wait <n> <prefixo> <ms> [quantos]\n";
            }
            std::size_t count = b.size() > 2 ? std::stoul(b[2]) : 1;
            bool ok = m.wait_for(b[0], std::chrono::milliseconds(std::stol(b[1])), count);
            return ok ? "ok\n" : "erro: tempo esgotado\n";
        }
    } catch (const std::exception& e) {
        return std::string("erro: ") + e.what() + "\n";
    }
    return "erro: comando desconhecido: " + cmd + "\n";
}

} // namespace sms::sim
