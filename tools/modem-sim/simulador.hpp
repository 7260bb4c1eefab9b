#pragma once
// GSM module simulator on Linux pseudo-terminals. Each module has its own pty and a stable
// symlink (links_dir/modemN) that follows the pty across unplug/replug. Answers the AT dialect
// the agent speaks, records every command with its time, and takes faults from tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sms::sim {

using Relogio = std::chrono::system_clock;

struct EntradaLog {
    Relogio::time_point quando;
    std::string texto; // the command as received (trimmed), or "#event ..." for the sim's own acts
};

struct MensagemSim {
    std::string de = "+5511999990000";
    std::string data = "24/05/01,12:34:56-12";
    std::string texto; // UTF-8
    bool ucs2 = false; // sent as UCS2 hex with coding scheme 8
    bool lida = false;
};

struct Sim {
    std::string imsi;
    std::optional<std::string> numero;
};

class Modulo {
public:
    Modulo(int numero, std::filesystem::path link);
    ~Modulo();
    Modulo(const Modulo&) = delete;
    Modulo& operator=(const Modulo&) = delete;

    int numero() const { return numero_; }
    // Stable path: a symlink repointed at the current pty (absent while unplugged).
    const std::filesystem::path& link() const { return link_; }
    // The pty slave path now (empty while unplugged).
    std::string slave_path() const;

    // SIM: absent, present (the previous or default SIM), or a new SIM (empty storage).
    void remove_sim();
    void insert_sim(std::optional<Sim> sim = std::nullopt);
    std::optional<Sim> sim() const;

    void set_signal(std::uint32_t csq, std::uint32_t creg);
    void set_operator(std::string name);
    // The next k AT+CPMS answer +CMS ERROR: 314 (SIM busy after power-up).
    void set_cpms_busy(int k);
    // The next `times` commands beginning with prefix (case-insensitive) answer reply instead
    // ("ERROR", "+CME ERROR: 10", or "" for no answer at all); times < 0: until cleared.
    void set_fault(std::string prefix, std::string reply, int times = 1);
    void clear_faults();
    // Mute: commands are read (and logged) but never answered or echoed.
    void set_mute(bool on);
    // Pause before every answer.
    void set_delay(std::chrono::milliseconds d);

    // Stores a message; deliver() also announces it with +CMTI (once AT+CNMI was set).
    std::uint32_t deliver(MensagemSim msg);
    std::uint32_t store(MensagemSim msg);
    std::map<std::uint32_t, MensagemSim> messages() const;
    // Raw bytes to the agent right now (garbage, stray lines).
    void send_raw(std::string bytes);

    // Closes the pty (the agent's reads fail); replug opens a new one and repoints the link.
    void unplug();
    void replug();
    bool plugged() const;

    std::vector<EntradaLog> log() const;
    // Waits until `count` logged commands begin with prefix (case-insensitive).
    bool wait_for(std::string_view prefix, std::chrono::milliseconds timeout,
                  std::size_t count = 1) const;
    std::size_t count(std::string_view prefix) const;
    // Called on the module's thread with every command, before it is answered.
    void on_command(std::function<void(const std::string&)> hook);

private:
    struct Pty {
        int master = -1;
        int slave = -1;
        std::string path;
    };
    void open_pty();  // under mutex_
    void close_pty(); // under mutex_
    void run(std::stop_token st);
    void handle_bytes(const char* data, std::size_t n);
    void handle_command(const std::string& raw);
    std::string answer(const std::string& cmd); // under mutex_
    void write_master(std::string_view bytes);  // under mutex_
    void log_locked(std::string text);
    std::uint32_t add_message(MensagemSim msg);

    const int numero_;
    const std::filesystem::path link_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    Pty pty_;
    std::string pending_; // bytes of a command line not yet ended by CR
    // module settings (power-up state)
    bool echo_ = true;
    bool cmee_ = false;
    bool cnmi_ = false;
    // environment
    std::optional<Sim> sim_;
    Sim last_sim_;
    std::uint32_t csq_ = 20;
    std::uint32_t creg_ = 1;
    std::string operadora_ = "TIM BRASIL";
    int cpms_busy_ = 0;
    struct Falha {
        std::string prefix;
        std::string reply;
        int times;
    };
    std::vector<Falha> faults_;
    bool mute_ = false;
    std::chrono::milliseconds delay_{0};
    std::map<std::uint32_t, MensagemSim> storage_;
    std::vector<EntradaLog> log_;
    std::function<void(const std::string&)> hook_;
    std::jthread thread_;
};

class Simulador {
public:
    // n modules; their links are links_dir/modem1 ... links_dir/modemN (the folder is created).
    Simulador(int n, std::filesystem::path links_dir);
    ~Simulador();
    Simulador(const Simulador&) = delete;
    Simulador& operator=(const Simulador&) = delete;

    int size() const { return static_cast<int>(modulos_.size()); }
    // 1-based.
    Modulo& modulo(int n) { return *modulos_.at(static_cast<std::size_t>(n - 1)); }
    const std::filesystem::path& links_dir() const { return links_dir_; }

private:
    std::filesystem::path links_dir_;
    std::vector<std::unique_ptr<Modulo>> modulos_;
};

// UTF-8 text as UCS2 hex (UTF-16 big-endian code units, 4 upper-case hex digits each).
std::string to_ucs2_hex(std::string_view utf8);

// One control line (see README.md); the answer, one or more lines each ending in '\n'.
// Ends with "ok..." or "erro: ...". "quit" answers "bye\n".
std::string control(Simulador& sim, std::string_view line);

} // namespace sms::sim
