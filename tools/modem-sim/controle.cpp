// The simulator's control lines (README.md), shared by the executable and in-process users.
#include "simulador.hpp"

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
        if (cmd == "sms" || cmd == "sms-ucs2" || cmd == "store" || cmd == "store-ucs2") {
            auto b = words(rest, 2);
            if (b.empty()) {
                return "erro: uso: " + cmd + " <n> <remetente> <texto>\n";
            }
            MensagemSim msg;
            msg.de = b[0];
            msg.texto = b.size() > 1 ? b[1] : "";
            msg.ucs2 = cmd.ends_with("ucs2");
            auto idx = cmd.starts_with("sms") ? m.deliver(msg) : m.store(msg);
            return "ok " + std::to_string(idx) + "\n";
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
            for (auto& [idx, msg] : m.messages()) {
                out += std::to_string(idx) + " " + msg.de + " " + msg.texto + "\n";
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
