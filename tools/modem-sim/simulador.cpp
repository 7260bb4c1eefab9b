#include "simulador.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace sms::sim {

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && upper(text.substr(0, prefix.size())) == upper(prefix);
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) {
        return {};
    }
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string default_imsi(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "7240312345%05d", n);
    return buf;
}

std::string default_number(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "+55119880%05d", n);
    return buf;
}

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::size_t utf8_length(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

std::string to_ucs2_hex(std::string_view s) {
    std::string out;
    auto put = [&](unsigned u) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", u & 0xFFFF);
        out += buf;
    };
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            len = 4;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + static_cast<unsigned>(cp >> 10));
            put(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
        } else {
            put(static_cast<unsigned>(cp));
        }
    }
    return out;
}

Modulo::Modulo(int numero, std::filesystem::path link)
    : numero_(numero), link_(std::move(link)),
      sim_(Sim{default_imsi(numero), default_number(numero)}), last_sim_(*sim_) {
    std::lock_guard lock(mutex_);
    open_pty();
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

Modulo::~Modulo() {
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    close_pty();
}

void Modulo::open_pty() {
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) {
        throw_errno("posix_openpt");
    }
    char name[128];
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        throw_errno("pty");
    }
    // Held open so the line discipline stays raw and the master never reads EIO between
    // the agent's openings.
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        ::close(m);
        throw_errno("pty slave");
    }
    termios tio{};
    ::tcgetattr(s, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(s, TCSANOW, &tio);
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    pty_ = Pty{m, s, name};
    // Repoint the stable link atomically.
    auto tmp = link_;
    tmp += ".tmp";
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    std::filesystem::create_symlink(name, tmp);
    std::filesystem::rename(tmp, link_);
    pending_.clear();
    power_on_defaults();
}

void Modulo::power_on_defaults() {
    echo_ = true;
    cmee_ = false;
    cnmi_ = {0, 0, 0, 0, 0};
    verbose_ = !familia_.v0;
    ligado_ = Relogio::now();
    cmgf_ = default_cmgf_;
    mem_read_ = "SM";
}

void Modulo::close_pty() {
    if (pty_.master >= 0) {
        ::close(pty_.master);
        ::close(pty_.slave);
        std::error_code ec;
        std::filesystem::remove(link_, ec);
    }
    pty_ = Pty{};
}

std::string Modulo::slave_path() const {
    std::lock_guard lock(mutex_);
    return pty_.path;
}

void Modulo::remove_sim() {
    std::lock_guard lock(mutex_);
    sim_.reset();
    log_locked("#sim absent");
}

void Modulo::insert_sim(std::optional<Sim> sim) {
    std::lock_guard lock(mutex_);
    if (sim) {
        last_sim_ = *sim;
        storages_["SM"].clear(); // another SIM, another storage (the module's own ME stays)
    }
    sim_ = last_sim_;
    log_locked("#sim present " + last_sim_.imsi);
}

std::optional<Sim> Modulo::sim() const {
    std::lock_guard lock(mutex_);
    return sim_;
}

void Modulo::set_signal(std::uint32_t csq, std::uint32_t creg) {
    std::lock_guard lock(mutex_);
    csq_ = csq;
    creg_ = creg;
}

void Modulo::set_operator(std::string name) {
    std::lock_guard lock(mutex_);
    operadora_ = std::move(name);
}

void Modulo::set_cpms_busy(int k) {
    std::lock_guard lock(mutex_);
    cpms_busy_ = k;
}

void Modulo::set_fault(std::string prefix, std::string reply, int times) {
    std::lock_guard lock(mutex_);
    faults_.push_back(Falha{std::move(prefix), std::move(reply), times});
}

void Modulo::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    late_.clear();
    injections_.clear();
    lentos_.clear();
    danos_.clear();
}

void Modulo::set_mute(bool on) {
    std::lock_guard lock(mutex_);
    mute_ = on;
}

void Modulo::set_delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    delay_ = d;
}

std::map<std::uint32_t, MensagemSim>& Modulo::storage(const std::string& mem) {
    return storages_[mem];
}

std::uint32_t Modulo::add_locked(MensagemSim msg, bool announce) {
    if (announce && cnmi_[1] == 2 && pty_.master >= 0 && sim_ && msg.memoria.empty()) {
        send_direct_locked(msg); // routed straight, never stored
        return 0;
    }
    if (msg.memoria.empty()) {
        msg.memoria = mem_new_;
    }
    auto& st = storage(msg.memoria);
    if (announce && st.size() >= capacidade_) {
        // No room: the network keeps it and tries again later.
        na_rede_.push_back(std::move(msg));
        log_locked("#rede-espera");
        if (!familia_.urc_cheia.empty()) {
            write_master("\r\n" + familia_.urc_cheia + "\r\n");
        }
        return 0;
    }
    std::uint32_t idx = 1;
    while (st.contains(idx)) {
        ++idx;
    }
    std::string mem = msg.memoria;
    st[idx] = std::move(msg);
    if (announce && (cnmi_[1] == 1 || cnmi_[1] == 3) && pty_.master >= 0 && sim_) {
        std::string sep = cmti_spaced_ ? ", " : ",";
        write_master("\r\n+CMTI: \"" + mem + "\"" + sep + std::to_string(idx) + "\r\n");
        log_locked("#cmti " + std::to_string(idx) + (mem == "SM" ? "" : " " + mem));
    }
    return idx;
}

std::uint32_t Modulo::deliver(MensagemSim msg) {
    std::lock_guard lock(mutex_);
    return add_locked(std::move(msg), true);
}

std::uint32_t Modulo::store(MensagemSim msg) {
    std::lock_guard lock(mutex_);
    return add_locked(std::move(msg), false);
}

std::vector<std::uint32_t> Modulo::deliver_parts(const MensagemSim& msg, pdu::Referencia ref,
                                                 std::vector<int> order, bool announce) {
    auto parts = pdu::encode_partes(entrega_of(msg), ref);
    if (order.empty()) {
        for (std::size_t k = 1; k <= parts.size(); ++k) {
            order.push_back(static_cast<int>(k));
        }
    }
    for (int k : order) {
        if (k < 1 || static_cast<std::size_t>(k) > parts.size()) {
            throw std::invalid_argument("parte inexistente: " + std::to_string(k) + " de " +
                                        std::to_string(parts.size()));
        }
    }
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> out;
    for (int k : order) {
        MensagemSim m = msg;
        m.pdu = pdu::hex(parts[static_cast<std::size_t>(k - 1)]);
        m.texto = "(parte " + std::to_string(k) + "/" + std::to_string(parts.size()) + ") ";
        m.texto += msg.texto; // text mode shows what a module without joining would
        out.push_back(add_locked(std::move(m), announce));
    }
    return out;
}

std::map<std::uint32_t, MensagemSim> Modulo::messages(const std::string& mem) const {
    std::lock_guard lock(mutex_);
    auto it = storages_.find(mem);
    return it == storages_.end() ? std::map<std::uint32_t, MensagemSim>{} : it->second;
}

std::map<std::uint32_t, MensagemSim> Modulo::messages() const {
    return messages("SM");
}

void Modulo::set_late(std::string prefix, std::chrono::milliseconds ms, int times) {
    std::lock_guard lock(mutex_);
    late_.push_back(Atraso{std::move(prefix), ms, times});
}

void Modulo::inject(std::string prefix, PosicaoUrc where, std::string line, int times) {
    std::lock_guard lock(mutex_);
    injections_.push_back(Injecao{std::move(prefix), where, std::move(line), times});
}

void Modulo::set_cmti_spaced(bool on) {
    std::lock_guard lock(mutex_);
    cmti_spaced_ = on;
}

void Modulo::set_default_mode(int cmgf, bool now) {
    std::lock_guard lock(mutex_);
    default_cmgf_ = cmgf == 0 ? 0 : 1;
    if (now) {
        cmgf_ = default_cmgf_;
    }
}

int Modulo::mode() const {
    std::lock_guard lock(mutex_);
    return cmgf_;
}

void Modulo::set_incoming_memory(std::string mem) {
    std::lock_guard lock(mutex_);
    mem_new_ = upper(mem);
}

void Modulo::restart(std::optional<std::vector<std::string>> boot_lines) {
    std::lock_guard lock(mutex_);
    power_on_defaults();
    pending_.clear();
    log_locked("#restart");
    if (!boot_lines) {
        boot_lines = familia_.boot;
        for (auto& l : *boot_lines) {
            if (l == "+CPIN: READY" && !sim_) {
                l = "+CPIN: NOT INSERTED";
            }
        }
    }
    for (auto& l : *boot_lines) {
        write_master("\r\n" + l + "\r\n");
        log_locked("#boot " + l);
    }
}

void Modulo::send_raw(std::string bytes) {
    std::lock_guard lock(mutex_);
    write_master(bytes);
}

void Modulo::unplug() {
    std::lock_guard lock(mutex_);
    if (pty_.master >= 0) {
        close_pty();
        log_locked("#unplug");
    }
}

void Modulo::replug() {
    std::lock_guard lock(mutex_);
    if (pty_.master < 0) {
        open_pty();
        log_locked("#replug " + pty_.path);
    }
}

bool Modulo::plugged() const {
    std::lock_guard lock(mutex_);
    return pty_.master >= 0;
}

std::vector<EntradaLog> Modulo::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t Modulo::count(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        log_.begin(), log_.end(), [&](auto& e) { return starts_with_ci(e.texto, prefix); }));
}

bool Modulo::wait_for(std::string_view prefix, std::chrono::milliseconds timeout,
                      std::size_t n) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](auto& e) {
                   return starts_with_ci(e.texto, prefix);
               })) >= n;
    });
}

void Modulo::on_command(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void Modulo::log_locked(std::string text) {
    log_.push_back(EntradaLog{Relogio::now(), std::move(text)});
    changed_.notify_all();
}

void Modulo::write_master(std::string_view text) {
    std::string cr;
    if (familia_.so_cr) {
        cr = std::string(text);
        std::replace(cr.begin(), cr.end(), '\n', '\r');
        text = cr;
    }
    std::string_view bytes = text;
    // The agent may be slow to read: retry a short while, then drop (a module would too).
    for (int tries = 0; !bytes.empty() && pty_.master >= 0 && tries < 200;) {
        ssize_t n = ::write(pty_.master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
        ++tries;
        ::usleep(5000);
    }
}

void Modulo::run(std::stop_token st) {
    char buf[512];
    while (!st.stop_requested()) {
        int fd;
        {
            std::lock_guard lock(mutex_);
            fd = pty_.master;
        }
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Only this thread reads; unplug() closes under the lock, so re-check after waking.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        std::unique_lock lock(mutex_);
        if (pty_.master != fd) {
            continue;
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        lock.unlock();
        if (n > 0) {
            handle_bytes(buf, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

void Modulo::handle_bytes(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '\r') {
            std::string line;
            {
                std::lock_guard lock(mutex_);
                line = std::move(pending_);
                pending_.clear();
            }
            handle_command(line);
        } else if (c != '\n') {
            std::lock_guard lock(mutex_);
            pending_ += c;
        }
    }
}

void Modulo::handle_command(const std::string& raw) {
    std::string cmd = trim(raw);
    std::function<void(const std::string&)> hook;
    std::chrono::milliseconds delay{0};
    bool late = false;
    {
        std::lock_guard lock(mutex_);
        if (cmd.empty()) {
            return;
        }
        log_locked(cmd);
        if (mute_) {
            return;
        }
        if (Relogio::now() - ligado_ < std::chrono::milliseconds(familia_.arranque_ms)) {
            log_locked("#ignorado " + cmd); // still booting: the input is lost
            return;
        }
        if (echo_) {
            write_master(raw + "\r");
        }
        hook = hook_;
        delay = delay_;
        for (auto it = late_.begin(); it != late_.end(); ++it) {
            if (starts_with_ci(cmd, it->prefix)) {
                delay += it->ms;
                late = true;
                if (it->times > 0 && --it->times == 0) {
                    late_.erase(it);
                }
                break;
            }
        }
    }
    if (hook) {
        hook(cmd);
    }
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
    std::unique_lock lock(mutex_);
    std::string reply = render(cmd, answer(cmd));
    std::chrono::milliseconds pace{0};
    for (const auto& l : lentos_) {
        if (starts_with_ci(cmd, l.prefix)) {
            pace = l.ms;
        }
    }
    // Entries are separated by \x01 in the rendering: paced, with the lock let go meanwhile.
    for (std::size_t i = 0;;) {
        auto j = reply.find('\x01', i);
        write_master(std::string_view(reply).substr(i, j == std::string::npos ? j : j - i));
        if (j == std::string::npos) {
            break;
        }
        i = j + 1;
        if (pace.count() > 0) {
            lock.unlock();
            std::this_thread::sleep_for(pace);
            lock.lock();
        }
    }
    if (late) {
        log_locked("#late-reply " + cmd);
    }
    flush_network_locked();
}

void Modulo::flush_network_locked() {
    while (!na_rede_.empty() && storage(mem_new_).size() < capacidade_ && sim_) {
        MensagemSim m = std::move(na_rede_.front());
        na_rede_.erase(na_rede_.begin());
        log_locked("#rede-entrega");
        add_locked(std::move(m), true);
    }
}

std::string Modulo::shown_pdu(const MensagemSim& m) const {
    std::string hex = pdu_hex(m);
    if (familia_.sem_smsc && hex.size() >= 2) {
        auto smsc = std::stoul(hex.substr(0, 2), nullptr, 16);
        hex = hex.substr(std::min(hex.size(), 2 + 2 * smsc));
    }
    return hex;
}

void Modulo::send_direct_locked(const MensagemSim& msg) {
    std::string full = pdu_hex(msg);
    auto bytes = pdu::from_hex(full).value_or(pdu::Bytes{});
    std::string hex = shown_pdu(msg);
    write_master("\r\n+CMT: ," + std::to_string(pdu::tpdu_length(bytes)) + "\r\n" + hex + "\r\n");
    log_locked("#cmt");
    if (familia_.csms == 1) {
        ++acks_pendentes_;
    }
}

std::string Modulo::render(const std::string& cmd, const Resposta& r) {
    if (r.info.empty() && r.final.empty()) {
        return {}; // silence: nothing to put unsolicited lines into
    }
    std::vector<std::string> at[3];
    for (auto it = injections_.begin(); it != injections_.end();) {
        if (!starts_with_ci(cmd, it->prefix)) {
            ++it;
            continue;
        }
        at[static_cast<int>(it->where)].push_back(it->line);
        log_locked("#inject " + it->line);
        if (it->times > 0 && --it->times == 0) {
            it = injections_.erase(it);
        } else {
            ++it;
        }
    }
    // ATV0: information text ends with CR LF, result codes are digits ended by CR alone.
    auto line = [&](std::string_view l) {
        return verbose_ ? "\r\n" + std::string(l) + "\r\n" : std::string(l) + "\r\n";
    };
    bool paced = false;
    for (const auto& l : lentos_) {
        paced = paced || starts_with_ci(cmd, l.prefix);
    }
    bool damage = false;
    for (auto it = danos_.begin(); it != danos_.end(); ++it) {
        if (starts_with_ci(cmd, it->prefix)) {
            damage = true;
            log_locked("#dano " + cmd);
            if (--it->times <= 0) {
                danos_.erase(it);
            }
            break;
        }
    }
    auto& antes = at[static_cast<int>(PosicaoUrc::antes)];
    auto& cabecalho = at[static_cast<int>(PosicaoUrc::apos_cabecalho)];
    auto& final = at[static_cast<int>(PosicaoUrc::antes_final)];
    std::string out;
    for (auto& l : antes) {
        out += line(l);
    }
    for (std::size_t i = 0; i < r.info.size(); ++i) {
        out += line(r.info[i].linha);
        if (i == 0) {
            for (auto& l : cabecalho) {
                out += line(l);
            }
        }
        if (r.info[i].dados) {
            std::string dados = *r.info[i].dados;
            if (damage && dados.size() > 20) {
                dados.erase(dados.size() / 2 & ~std::size_t{1}, 6);
                damage = false;
            }
            out += dados + "\r\n";
        }
        if (paced) {
            out += '\x01';
        }
    }
    if (r.info.empty()) {
        final.insert(final.begin(), cabecalho.begin(), cabecalho.end());
    }
    for (auto& l : final) {
        out += line(l);
    }
    if (!r.final.empty()) {
        if (verbose_) {
            out += line(r.final);
        } else {
            out += (r.final == "OK" ? "0" : r.final == "ERROR" ? "4" : r.final) + "\r";
        }
    }
    return out;
}

namespace {

int message_type(const MensagemSim& m) {
    if (m.pdu.empty()) {
        return 0;
    }
    auto bytes = pdu::from_hex(m.pdu);
    return bytes ? pdu::tipo_mensagem(*bytes).value_or(0) : 0;
}

// <stat> of TS 27.005: 0 REC UNREAD, 1 REC READ, 2 STO UNSENT, 3 STO SENT.
int message_stat(const MensagemSim& m) {
    if (message_type(m) == 1) {
        return m.enviada ? 3 : 2;
    }
    return m.lida ? 1 : 0;
}

constexpr const char* kStatText[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT"};

std::vector<std::string> split_args(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i <= s.size()) {
        std::size_t j = s.find(',', i);
        if (j == std::string_view::npos) {
            j = s.size();
        }
        std::string a = trim(s.substr(i, j - i));
        if (a.size() >= 2 && a.front() == '"' && a.back() == '"') {
            a = a.substr(1, a.size() - 2);
        }
        out.push_back(a);
        i = j + 1;
    }
    return out;
}

} // namespace

pdu::Entrega entrega_of(const MensagemSim& m) {
    pdu::Entrega e;
    e.remetente = pdu::Endereco{m.de, m.tipo_remetente};
    e.scts = m.data;
    if (m.alfabeto == pdu::Alfabeto::dados8) {
        e.corpo = pdu::Corpo{pdu::Alfabeto::dados8, pdu::latin1_octets(m.texto)};
    } else if (m.alfabeto == pdu::Alfabeto::ucs2 || m.ucs2) {
        e.corpo = pdu::Corpo{pdu::Alfabeto::ucs2, pdu::ucs2_octets(m.texto)};
    } else if (m.alfabeto == pdu::Alfabeto::gsm7) {
        auto septets = pdu::gsm7_septets(m.texto);
        if (!septets) {
            throw std::invalid_argument("texto fora do alfabeto GSM");
        }
        e.corpo = pdu::Corpo{pdu::Alfabeto::gsm7, std::move(*septets)};
    } else {
        e.corpo = pdu::corpo_automatico(m.texto);
    }
    return e;
}

std::string pdu_hex(const MensagemSim& m) {
    if (!m.pdu.empty()) {
        return m.pdu;
    }
    pdu::Entrega e;
    try {
        e = entrega_of(m);
    } catch (const std::exception&) {
        MensagemSim auto_alpha = m;
        auto_alpha.alfabeto.reset();
        e = entrega_of(auto_alpha);
    }
    // One PDU holds at most 160 septets or 140 octets (long texts go in parts).
    std::size_t max = e.corpo.alfabeto == pdu::Alfabeto::gsm7 ? 160 : 140;
    if (e.corpo.unidades.size() > max) {
        e.corpo.unidades.resize(max);
    }
    try {
        return pdu::hex(pdu::encode(e));
    } catch (const std::exception&) {
        e.scts = pdu::Entrega{}.scts; // a date the timestamp cannot hold
        return pdu::hex(pdu::encode(e));
    }
}

Modulo::Resposta Modulo::answer(const std::string& cmd) {
    const std::string u = upper(cmd);
    auto ok = [](std::vector<std::string> lines = {}) {
        Resposta r;
        for (auto& l : lines) {
            r.info.push_back(Bloco{std::move(l), std::nullopt});
        }
        r.final = "OK";
        return r;
    };
    auto fim = [](std::string f) { return Resposta{{}, std::move(f)}; };
    auto cme = [&](int code) {
        return fim(cmee_ ? "+CME ERROR: " + std::to_string(code) : "ERROR");
    };

    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (starts_with_ci(cmd, it->prefix)) {
            std::string reply = it->reply;
            if (it->times > 0 && --it->times == 0) {
                faults_.erase(it);
            }
            log_locked("#fault " + cmd);
            return fim(reply);
        }
    }

    auto arg_index = [&](std::size_t prefix_len) -> std::optional<std::uint32_t> {
        std::string rest = trim(u.substr(prefix_len));
        if (rest.empty() || rest.size() > 9 || !std::all_of(rest.begin(), rest.end(), ::isdigit)) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(std::stoul(rest));
    };
    // One stored message as +CMGR (index 0) or +CMGL; text mode keeps the older layout.
    auto bloco = [&](std::uint32_t idx, const MensagemSim& m, bool cmgl) {
        int stat = message_stat(m);
        if (cmgf_ == 0) {
            std::string full = pdu_hex(m);
            auto bytes = pdu::from_hex(full).value_or(pdu::Bytes{});
            std::string hex = shown_pdu(m);
            std::string length = std::to_string(pdu::tpdu_length(bytes));
            std::string head = cmgl ? "+CMGL: " + std::to_string(idx) + "," : "+CMGR: ";
            return Bloco{head + std::to_string(stat) + ",," + length, hex};
        }
        std::string status = kStatText[stat];
        int type = message_type(m);
        if (type == 2) {
            // Status report: <fo>,<mr>,<ra>,<tora>,<scts>,<dt>,<st>, no data line.
            std::string rest = "6,1,\"" + m.de + "\",145,\"" + m.data + "\",\"" + m.data + "\",0";
            return Bloco{(cmgl ? "+CMGL: " + std::to_string(idx) + ",\"" : "+CMGR: \"") + status +
                             "\"," + rest,
                         std::nullopt};
        }
        std::string body = m.ucs2 ? to_ucs2_hex(m.texto) : m.texto;
        std::size_t length = m.ucs2 ? body.size() / 2 : utf8_length(m.texto);
        if (type == 1) {
            std::string head = cmgl ? "+CMGL: " + std::to_string(idx) + ",\"" : "+CMGR: \"";
            return Bloco{head + status + "\",\"" + m.de + "\",," +
                             (cmgl ? "," + std::to_string(length) : ""),
                         body};
        }
        if (cmgl) {
            return Bloco{"+CMGL: " + std::to_string(idx) + ",\"" + status + "\",\"" + m.de +
                             "\",\"\",\"" + m.data + "\",145," + std::to_string(length),
                         body};
        }
        return Bloco{"+CMGR: \"" + status + "\",\"" + m.de + "\",\"\",\"" + m.data + "\",145,4,0," +
                         (m.ucs2 ? "8" : "0") + ",\"+5511999000000\",145," + std::to_string(length),
                     body};
    };

    if (u == "AT") {
        return ok();
    }
    if (u == "ATV0" || u == "ATV1" || u == "ATV") {
        verbose_ = u == "ATV1";
        return ok();
    }
    if (u == "ATE0" || u == "ATE1" || u == "ATE") {
        echo_ = u == "ATE1";
        return ok();
    }
    if (u.starts_with("AT+CMEE=")) {
        cmee_ = u != "AT+CMEE=0";
        return ok();
    }
    if (u == "AT+CPIN?") {
        return sim_ ? ok({"+CPIN: READY"}) : cme(10);
    }
    if (u == "AT+CMGF?") {
        return ok({"+CMGF: " + std::to_string(cmgf_)});
    }
    if (u == "AT+CMGF=?") {
        return ok({"+CMGF: (0,1)"});
    }
    if (u.starts_with("AT+CMGF=")) {
        std::string v = trim(u.substr(8));
        if (v != "0" && v != "1") {
            return fim("ERROR");
        }
        cmgf_ = v == "0" ? 0 : 1;
        return ok();
    }
    if (u.starts_with("AT+CSCS=") || u.starts_with("AT+CSDH=")) {
        return ok();
    }
    if (u == "AT+CSQ") {
        return ok({"+CSQ: " + std::to_string(csq_) + ",99"});
    }
    if (u == "AT+CREG?") {
        return ok({"+CREG: 0," + std::to_string(sim_ ? creg_ : 0)});
    }
    if (u == "AT+COPS?") {
        return ok({sim_ ? "+COPS: 0,0,\"" + operadora_ + "\",7" : "+COPS: 0"});
    }
    // Everything below needs the SIM.
    if (u == "AT+CSMS?") {
        return ok({"+CSMS: " + std::to_string(familia_.csms) + ",1,1,1"});
    }
    if (u.starts_with("AT+CSMS=")) {
        familia_.csms = trim(u.substr(8)) == "1" ? 1 : 0;
        return ok({"+CSMS: 1,1,1"});
    }
    if (u == "AT+CNMA") {
        if (acks_pendentes_ == 0) {
            return fim("+CMS ERROR: 340"); // no acknowledgement expected
        }
        --acks_pendentes_;
        return ok();
    }
    if (u == "AT+CNMI=?") {
        return ok({familia_.cnmi_teste});
    }
    if (u == "AT+CNMI?") {
        std::string out = "+CNMI: ";
        for (std::size_t i = 0; i < cnmi_.size(); ++i) {
            out += (i ? "," : "") + std::to_string(cnmi_[i]);
        }
        return ok({out});
    }
    bool sms_cmd = u.starts_with("AT+CPMS") || u.starts_with("AT+CNMI=") || u == "AT+CIMI" ||
                   u == "AT+CNUM" || u.starts_with("AT+CMGL") || u.starts_with("AT+CMGR=") ||
                   u.starts_with("AT+CMGD=");
    if (!sms_cmd) {
        return fim("ERROR");
    }
    if (!sim_) {
        return cme(10);
    }
    if (u == "AT+CPMS=?") {
        return ok({familia_.cpms_teste});
    }
    if (u == "AT+CPMS?") {
        auto desc = [&](const std::string& mem) {
            return "\"" + mem + "\"," + std::to_string(storage(mem).size()) + "," +
                   std::to_string(capacidade_);
        };
        return ok({"+CPMS: " + desc(mem_read_) + "," + desc(mem_read_) + "," + desc(mem_new_)});
    }
    if (u.starts_with("AT+CPMS=")) {
        if (cpms_busy_ > 0) {
            --cpms_busy_;
            return fim("+CMS ERROR: 314");
        }
        auto mems = split_args(u.substr(8));
        if (mems.size() > familia_.cpms_max) {
            return fim("+CMS ERROR: 302");
        }
        for (auto& mem : mems) {
            if (std::find(familia_.memorias.begin(), familia_.memorias.end(), mem) ==
                familia_.memorias.end()) {
                return fim("+CMS ERROR: 302");
            }
        }
        mem_read_ = mems[0];
        if (mems.size() >= 3 && std::find(familia_.memorias.begin(), familia_.memorias.end(),
                                          mem_new_) == familia_.memorias.end()) {
            mem_new_ = mems[2]; // where received messages go
        }
        std::string out = "+CPMS: ";
        for (std::size_t i = 0; i < mems.size(); ++i) {
            out += (i ? "," : "") + std::to_string(storage(mems[i]).size()) + "," +
                   std::to_string(capacidade_);
        }
        return ok({out});
    }
    if (u.starts_with("AT+CNMI=")) {
        auto args = split_args(u.substr(8));
        std::vector<int> v = cnmi_;
        for (std::size_t i = 0; i < args.size() && i < 5; ++i) {
            if (args[i].empty()) {
                continue;
            }
            if (args[i].size() != 1 || !std::isdigit(static_cast<unsigned char>(args[i][0]))) {
                return fim("+CMS ERROR: 303");
            }
            int x = args[i][0] - '0';
            const auto& allowed = familia_.cnmi_aceitos[i];
            if (std::find(allowed.begin(), allowed.end(), x) == allowed.end()) {
                return fim(cmee_ ? "+CMS ERROR: 303" : "ERROR");
            }
            v[i] = x;
        }
        cnmi_ = v;
        return ok();
    }
    if (u == "AT+CIMI") {
        return ok({sim_->imsi});
    }
    if (u == "AT+CNUM") {
        if (!sim_->numero) {
            return ok();
        }
        return ok({"+CNUM: \"\",\"" + *sim_->numero + "\",145"});
    }
    auto& st = storage(mem_read_);
    if (u.starts_with("AT+CMGL")) {
        // No <stat>: received unread (TS 27.005 3.4.2). PDU mode takes 0-4, text mode names.
        std::string arg = u.size() > 8 && u[7] == '=' ? trim(u.substr(8)) : "";
        int want = 0; // 0-3 a stat, 4 all
        if (cmgf_ == 0) {
            if (!arg.empty() && (arg.size() != 1 || arg[0] < '0' || arg[0] > '4')) {
                return fim("+CMS ERROR: 304");
            }
            want = arg.empty() ? 0 : arg[0] - '0';
        } else if (!arg.empty()) {
            auto names = split_args(arg);
            if (names.size() != 1 || arg.front() != '"') {
                return fim("+CMS ERROR: 305");
            }
            want = -1;
            for (int k = 0; k < 4; ++k) {
                if (names[0] == kStatText[k]) {
                    want = k;
                }
            }
            if (names[0] == "ALL") {
                want = 4;
            }
            if (want < 0) {
                return fim("+CMS ERROR: 305");
            }
        }
        Resposta r = ok();
        for (auto& [idx, m] : st) {
            if (want != 4 && message_stat(m) != want) {
                continue;
            }
            r.info.push_back(bloco(idx, m, true));
            m.lida = true;
        }
        return r;
    }
    if (u.starts_with("AT+CMGR=")) {
        auto idx = arg_index(8);
        if (!idx) {
            return fim("+CMS ERROR: 321");
        }
        auto it = st.find(*idx);
        if (it == st.end()) {
            return ok(); // empty slot: no header
        }
        Resposta r = ok();
        r.info.push_back(bloco(*idx, it->second, false));
        it->second.lida = true;
        return r;
    }
    if (u.starts_with("AT+CMGD=")) {
        auto args = split_args(u.substr(8));
        auto idx = args.empty() ? std::nullopt : [&]() -> std::optional<std::uint32_t> {
            const std::string& a = args[0];
            if (a.empty() || a.size() > 9 || !std::all_of(a.begin(), a.end(), ::isdigit)) {
                return std::nullopt;
            }
            return static_cast<std::uint32_t>(std::stoul(a));
        }();
        int flag = args.size() > 1 && args[1].size() == 1 ? args[1][0] - '0' : 0;
        if (!idx || flag < 0 || flag > 4) {
            return fim("+CMS ERROR: 321");
        }
        if (flag == 0) {
            st.erase(*idx);
            return ok();
        }
        // <delflag> 1 read, 2 read and sent, 3 read, sent and unsent, 4 all.
        std::erase_if(st, [&](auto& kv) {
            int s = message_stat(kv.second);
            return flag == 4 || s == 1 || (flag >= 2 && s == 3) || (flag >= 3 && s == 2);
        });
        return ok();
    }
    return fim("ERROR");
}

void Modulo::set_familia(Familia f) {
    std::lock_guard lock(mutex_);
    familia_ = std::move(f);
    if (std::find(familia_.memorias.begin(), familia_.memorias.end(), mem_new_) ==
        familia_.memorias.end()) {
        mem_new_ = familia_.memorias.front();
    }
    verbose_ = !familia_.v0;
}

Familia Modulo::familia() const {
    std::lock_guard lock(mutex_);
    return familia_;
}

void Modulo::set_v0(bool on) {
    std::lock_guard lock(mutex_);
    familia_.v0 = on;
    verbose_ = !on;
}

void Modulo::set_so_cr(bool on) {
    std::lock_guard lock(mutex_);
    familia_.so_cr = on;
}

void Modulo::set_arranque(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    familia_.arranque_ms = static_cast<int>(d.count());
    ligado_ = Relogio::now();
}

void Modulo::set_sem_smsc(bool on) {
    std::lock_guard lock(mutex_);
    familia_.sem_smsc = on;
}

void Modulo::set_csms(int service) {
    std::lock_guard lock(mutex_);
    familia_.csms = service;
}

void Modulo::set_memorias(std::vector<std::string> mems, std::string cpms_teste) {
    std::lock_guard lock(mutex_);
    familia_.memorias = std::move(mems);
    familia_.cpms_teste = std::move(cpms_teste);
    if (std::find(familia_.memorias.begin(), familia_.memorias.end(), mem_new_) ==
        familia_.memorias.end()) {
        mem_new_ = familia_.memorias.front();
    }
}

void Modulo::set_cnmi(std::string teste, std::vector<std::vector<int>> aceitos) {
    std::lock_guard lock(mutex_);
    familia_.cnmi_teste = std::move(teste);
    familia_.cnmi_aceitos = std::move(aceitos);
}

void Modulo::set_capacidade(std::size_t n) {
    std::lock_guard lock(mutex_);
    capacidade_ = n;
}

void Modulo::set_lento(std::string prefix, std::chrono::milliseconds ms) {
    std::lock_guard lock(mutex_);
    lentos_.push_back(Lento{std::move(prefix), ms});
}

void Modulo::set_danificar(std::string prefix, int times) {
    std::lock_guard lock(mutex_);
    danos_.push_back(Dano{std::move(prefix), times});
}

void Modulo::deliver_direct(MensagemSim msg) {
    std::lock_guard lock(mutex_);
    send_direct_locked(msg);
}

void Modulo::erase(std::uint32_t index, const std::string& mem) {
    std::lock_guard lock(mutex_);
    storage(mem).erase(index);
    log_locked("#apagado " + std::to_string(index));
    flush_network_locked();
}

std::size_t Modulo::waiting_at_network() const {
    std::lock_guard lock(mutex_);
    return na_rede_.size();
}

Simulador::Simulador(int n, std::filesystem::path links_dir) : links_dir_(std::move(links_dir)) {
    std::filesystem::create_directories(links_dir_);
    for (int i = 1; i <= n; ++i) {
        modulos_.push_back(std::make_unique<Modulo>(i, links_dir_ / ("modem" + std::to_string(i))));
    }
}

Simulador::~Simulador() = default;

} // namespace sms::sim
