#pragma once
// GSM module simulator on Linux pseudo-terminals. Each module has its own pty and a stable
// symlink (links_dir/modemN) that follows the pty across unplug/replug. Answers the AT dialect
// the agent speaks, in PDU mode (AT+CMGF=0) and text mode (AT+CMGF=1), records every command
// with its time, and takes faults and real modules' quirks from tests.

#include "familias.hpp"
#include "pdu.hpp"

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
    bool ucs2 = false; // sent as UCS2 (text mode: hex with coding scheme 8)
    bool lida = false;
    // PDU mode: the alphabet (nullopt: GSM 7-bit when the text fits it, else UCS2, or UCS2 when
    // `ucs2`); `pdu` as given (hex, service-centre address first) replaces the built one.
    std::optional<pdu::Alfabeto> alfabeto;
    std::string pdu;
    bool enviada = false; // a stored SUBMIT: STO SENT (3) rather than STO UNSENT (2)
    std::string memoria;  // "SM" or "ME"; empty: the module's storage for new messages
    std::optional<std::uint8_t> tipo_remetente; // forces the sender's type of address
};

// The SMS-DELIVER a message stands for (throws when a forced GSM 7-bit text does not fit).
pdu::Entrega entrega_of(const MensagemSim& m);

// The PDU a message is shown as in PDU mode (hex, service-centre address first).
std::string pdu_hex(const MensagemSim& m);

// Where injected unsolicited lines go inside a reply.
enum class PosicaoUrc {
    antes,          // before the reply's first line
    apos_cabecalho, // after the first +CMGR:/+CMGL: (or other information) line, before its data
    antes_final,    // just before OK / ERROR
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
    // clear_faults() also ends late replies and injected lines.
    void set_fault(std::string prefix, std::string reply, int times = 1);
    void clear_faults();
    // Mute: commands are read (and logged) but never answered or echoed.
    void set_mute(bool on);
    // Pause before every answer.
    void set_delay(std::chrono::milliseconds d);

    // Answers the next `times` commands beginning with prefix only after `ms` (the echo comes at
    // once): a reply that arrives after the agent gave up on it.
    void set_late(std::string prefix, std::chrono::milliseconds ms, int times = 1);
    // Sends `line` as an unsolicited line inside the reply to the next `times` commands
    // beginning with prefix (times < 0: until cleared by clear_faults).
    void inject(std::string prefix, PosicaoUrc where, std::string line, int times = 1);
    // "+CMTI: \"SM\", 1" (a space after the comma) as some firmwares write it.
    void set_cmti_spaced(bool on);
    // The message format after power-up and restart: 1 text (as many modules ship), 0 PDU.
    // `now`: the module is in that mode already (as if it had just powered up).
    void set_default_mode(int cmgf, bool now = false);
    int mode() const; // the current AT+CMGF
    // Storage for new messages (deliver/store without a memoria of their own): "SM" or "ME".
    void set_incoming_memory(std::string mem);
    // The module restarts by itself: sends boot lines (nullopt: RDY, +CFUN: 1, +CPIN: READY,
    // SMS Ready; empty: none) and falls back to power-on defaults (echo on, text errors,
    // AT+CMGF default, no +CMTI until AT+CNMI, storage SM). Stored messages stay.
    void restart(std::optional<std::vector<std::string>> boot_lines = std::nullopt);

    // The family this module plays (familias.hpp): its test answers, accepted settings, start-up
    // lines and quirks. Applies at once, as if the module had just been swapped in.
    void set_familia(Familia f);
    Familia familia() const;
    // Single behaviours, on top of the family's.
    void set_v0(bool on);                           // numeric results until ATV1
    void set_so_cr(bool on);                        // lines end with CR alone
    void set_arranque(std::chrono::milliseconds d); // input ignored this long after power-up
    void set_sem_smsc(bool on);                     // PDUs without the service-centre field
    void set_csms(int service);                     // 1: +CMT waits for AT+CNMA
    void set_memorias(std::vector<std::string> mems, std::string cpms_teste);
    void set_cnmi(std::string teste, std::vector<std::vector<int>> aceitos);
    // Messages a storage holds (30 by default); a delivery to a full storage waits "at the
    // network" and arrives once a message is deleted.
    void set_capacidade(std::size_t n);
    // The replies to the next commands beginning with prefix: entries paced `ms` apart (a slow
    // listing).
    void set_lento(std::string prefix, std::chrono::milliseconds ms);
    // The next `times` replies to commands beginning with prefix lose 6 hex digits in the middle
    // of their first PDU line (an RX overrun).
    void set_danificar(std::string prefix, int times);
    // A message routed straight to the terminal (+CMT), whatever AT+CNMI says; nothing stored.
    void deliver_direct(MensagemSim msg);
    // The user deletes a stored message (from a phone, say).
    void erase(std::uint32_t index, const std::string& mem = "SM");
    std::size_t waiting_at_network() const;

    // Stores a message; deliver() also announces it with +CMTI (once AT+CNMI was set).
    std::uint32_t deliver(MensagemSim msg);
    std::uint32_t store(MensagemSim msg);
    // A long text in concatenated parts (PDU mode shows each part's PDU). `order` lists the
    // part numbers (1-based) to store, in that order; empty: all in order. Returns the indexes
    // in the same order.
    std::vector<std::uint32_t> deliver_parts(const MensagemSim& msg, pdu::Referencia ref,
                                             std::vector<int> order = {}, bool announce = true);
    std::map<std::uint32_t, MensagemSim> messages() const; // storage SM
    std::map<std::uint32_t, MensagemSim> messages(const std::string& mem) const;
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
    struct Bloco {
        std::string linha;                // +CMGR: ... or any information line
        std::optional<std::string> dados; // the line that follows it (PDU hex or text)
    };
    struct Resposta {
        std::vector<Bloco> info;
        std::string final; // OK, ERROR, ...; empty with no info: no answer at all
    };
    Resposta answer(const std::string& cmd);                               // under mutex_
    std::string render(const std::string& cmd, const Resposta& r);         // under mutex_
    void power_on_defaults();                                              // under mutex_
    std::uint32_t add_locked(MensagemSim msg, bool announce);              // under mutex_
    std::map<std::uint32_t, MensagemSim>& storage(const std::string& mem); // under mutex_
    void write_master(std::string_view bytes);                             // under mutex_
    void log_locked(std::string text);

    const int numero_;
    const std::filesystem::path link_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    Pty pty_;
    std::string pending_; // bytes of a command line not yet ended by CR
    // module settings (power-up state)
    bool echo_ = true;
    bool cmee_ = false;
    std::vector<int> cnmi_ = {0, 0, 0, 0, 0}; // AT+CNMI values: mt 1 announces, 2 routes
    bool verbose_ = true;
    Relogio::time_point ligado_ = Relogio::now();
    int cmgf_ = 1;
    std::string mem_read_ = "SM"; // AT+CPMS <mem1>: read, list, delete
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
    struct Atraso {
        std::string prefix;
        std::chrono::milliseconds ms;
        int times;
    };
    std::vector<Atraso> late_;
    struct Injecao {
        std::string prefix;
        PosicaoUrc where;
        std::string line;
        int times;
    };
    std::vector<Injecao> injections_;
    bool cmti_spaced_ = false;
    int default_cmgf_ = 1;
    std::string mem_new_ = "SM";
    std::map<std::string, std::map<std::uint32_t, MensagemSim>> storages_;
    Familia familia_;
    std::size_t capacidade_ = 30;
    std::vector<MensagemSim> na_rede_; // waiting for room in a full storage
    int acks_pendentes_ = 0;           // +CMT deliveries not yet acknowledged
    struct Lento {
        std::string prefix;
        std::chrono::milliseconds ms;
    };
    std::vector<Lento> lentos_;
    struct Dano {
        std::string prefix;
        int times;
    };
    std::vector<Dano> danos_;
    void send_direct_locked(const MensagemSim& msg);
    void flush_network_locked();
    std::string shown_pdu(const MensagemSim& m) const;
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
