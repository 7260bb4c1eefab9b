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
    echo_ = true;
    cmee_ = false;
    cnmi_ = false;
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
        storage_.clear(); // another SIM, another storage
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
}

void Modulo::set_mute(bool on) {
    std::lock_guard lock(mutex_);
    mute_ = on;
}

void Modulo::set_delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    delay_ = d;
}

std::uint32_t Modulo::add_message(MensagemSim msg) {
    std::uint32_t idx = 1;
    while (storage_.contains(idx)) {
        ++idx;
    }
    storage_[idx] = std::move(msg);
    return idx;
}

std::uint32_t Modulo::deliver(MensagemSim msg) {
    std::lock_guard lock(mutex_);
    std::uint32_t idx = add_message(std::move(msg));
    if (cnmi_ && pty_.master >= 0 && sim_) {
        write_master("\r\n+CMTI: \"SM\"," + std::to_string(idx) + "\r\n");
        log_locked("#cmti " + std::to_string(idx));
    }
    return idx;
}

std::uint32_t Modulo::store(MensagemSim msg) {
    std::lock_guard lock(mutex_);
    return add_message(std::move(msg));
}

std::map<std::uint32_t, MensagemSim> Modulo::messages() const {
    std::lock_guard lock(mutex_);
    return storage_;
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

void Modulo::write_master(std::string_view bytes) {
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
    {
        std::lock_guard lock(mutex_);
        if (cmd.empty()) {
            return;
        }
        log_locked(cmd);
        if (mute_) {
            return;
        }
        if (echo_) {
            write_master(raw + "\r");
        }
        hook = hook_;
        delay = delay_;
    }
    if (hook) {
        hook(cmd);
    }
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
    std::lock_guard lock(mutex_);
    std::string reply = answer(cmd);
    write_master(reply);
}

std::string Modulo::answer(const std::string& cmd) {
    const std::string u = upper(cmd);
    auto final_line = [](std::string_view l) { return "\r\n" + std::string(l) + "\r\n"; };
    auto ok = [&](std::vector<std::string> lines = {}) {
        std::string out;
        for (auto& l : lines) {
            out += final_line(l);
        }
        return out + final_line("OK");
    };
    auto cme = [&](int code) {
        return final_line(cmee_ ? "+CME ERROR: " + std::to_string(code) : "ERROR");
    };

    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (starts_with_ci(cmd, it->prefix)) {
            std::string reply = it->reply;
            if (it->times > 0 && --it->times == 0) {
                faults_.erase(it);
            }
            return reply.empty() ? std::string() : final_line(reply);
        }
    }

    auto arg_index = [&](std::size_t prefix_len) -> std::optional<std::uint32_t> {
        std::string rest = trim(u.substr(prefix_len));
        if (rest.empty() || !std::all_of(rest.begin(), rest.end(), ::isdigit)) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(std::stoul(rest));
    };
    auto header = [&](std::uint32_t idx, const MensagemSim& m, bool cmgl) {
        std::string status = m.lida ? "REC READ" : "REC UNREAD";
        std::string body = m.ucs2 ? to_ucs2_hex(m.texto) : m.texto;
        std::size_t length = m.ucs2 ? body.size() / 2 : utf8_length(m.texto);
        if (cmgl) {
            return "+CMGL: " + std::to_string(idx) + ",\"" + status + "\",\"" + m.de +
                   "\",\"\",\"" + m.data + "\",145," + std::to_string(length) + "\r\n" + body;
        }
        return "+CMGR: \"" + status + "\",\"" + m.de + "\",\"\",\"" + m.data + "\",145,4,0," +
               (m.ucs2 ? "8" : "0") + ",\"+5511999000000\",145," + std::to_string(length) + "\r\n" +
               body;
    };

    if (u == "AT") {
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
    if (u.starts_with("AT+CMGF=") || u.starts_with("AT+CSCS=") || u.starts_with("AT+CSDH=")) {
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
    bool sms_cmd = u.starts_with("AT+CPMS=") || u.starts_with("AT+CNMI=") || u == "AT+CIMI" ||
                   u == "AT+CNUM" || u.starts_with("AT+CMGL") || u.starts_with("AT+CMGR=") ||
                   u.starts_with("AT+CMGD=");
    if (!sms_cmd) {
        return final_line("ERROR");
    }
    if (!sim_) {
        return cme(10);
    }
    if (u.starts_with("AT+CPMS=")) {
        if (cpms_busy_ > 0) {
            --cpms_busy_;
            return final_line("+CMS ERROR: 314");
        }
        std::string n = std::to_string(storage_.size());
        return ok({"+CPMS: " + n + ",30," + n + ",30," + n + ",30"});
    }
    if (u.starts_with("AT+CNMI=")) {
        cnmi_ = true;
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
    if (u.starts_with("AT+CMGL")) {
        std::vector<std::string> lines;
        for (auto& [idx, m] : storage_) {
            lines.push_back(header(idx, m, true));
            m.lida = true;
        }
        return ok(std::move(lines));
    }
    if (u.starts_with("AT+CMGR=")) {
        auto idx = arg_index(8);
        if (!idx) {
            return final_line("+CMS ERROR: 321");
        }
        auto it = storage_.find(*idx);
        if (it == storage_.end()) {
            return ok(); // empty slot: no header
        }
        std::string line = header(*idx, it->second, false);
        it->second.lida = true;
        return ok({line});
    }
    if (u.starts_with("AT+CMGD=")) {
        auto idx = arg_index(8);
        if (!idx) {
            return final_line("+CMS ERROR: 321");
        }
        storage_.erase(*idx);
        return ok();
    }
    return final_line("ERROR");
}

Simulador::Simulador(int n, std::filesystem::path links_dir) : links_dir_(std::move(links_dir)) {
    std::filesystem::create_directories(links_dir_);
    for (int i = 1; i <= n; ++i) {
        modulos_.push_back(std::make_unique<Modulo>(i, links_dir_ / ("modem" + std::to_string(i))));
    }
}

Simulador::~Simulador() = default;

} // namespace sms::sim
