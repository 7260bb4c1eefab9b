// The Linux service: a systemd unit run as the system account sms-olvan (group dialout),
// owning the data folder.
#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/protecao.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/textos_sistema.hpp"
#include "servico/instalacao.hpp"
#include "servico/unidade_systemd.hpp"

#include <system_error>

namespace sms::servico {

namespace {

constexpr const char* kUnitShortName = "sms-olvan-agent";

Error no_systemd() {
    return Error("o systemd não está rodando neste sistema: rode o agente com "
                 "`sms-agent executar`");
}

Error root_needed(std::string_view what) {
    return Error(std::string(os::host_texts().admin_hint),
                 {std::string(what) + " precisa de root (sudo sms-agent ...)"});
}

bool exists(const PassosSystemd& s, const std::filesystem::path& p) {
    if (s.exists) {
        return s.exists(p);
    }
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

void remove_path(const PassosSystemd& s, const std::filesystem::path& p) {
    if (s.remove) {
        s.remove(p);
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(p, ignored);
}

Result<> write_unit(const PassosSystemd& s, const std::filesystem::path& p, std::string_view text) {
    if (s.write_unit) {
        return s.write_unit(p, text);
    }
    if (auto made = os::create_dirs(p.parent_path()); !made) {
        return made;
    }
    auto tmp = p;
    tmp += ".tmp";
    return os::write_replacing(tmp, p, text, true);
}

void print(const Ambiente& a, std::string_view text) {
    if (a.print) {
        a.print(text);
    } else {
        os::write_stdout(text);
    }
}

std::string state(const PassosSystemd& s) {
    auto out = s.systemctl(os::systemd_show_arguments());
    return out ? os::systemd_state_text(*out) : "não instalado";
}

Result<> systemctl(const PassosSystemd& s, std::vector<std::string> args) {
    auto r = s.systemctl(args);
    if (!r) {
        return fail(r.error());
    }
    return {};
}

Result<> preconditions(const Ambiente& a, std::string_view what) {
    if (!a.systemd.running()) {
        return fail(no_systemd());
    }
    if (!a.systemd.root()) {
        return fail(root_needed(what));
    }
    return {};
}

} // namespace

std::string systemd_unit_text(const std::filesystem::path& program) {
    std::string unit(kPackagedUnit);
    const std::string from = std::string("ExecStart=") + os::kPackagedProgram + " ";
    if (auto at = unit.find(from); at != std::string::npos) {
        unit.replace(at, from.size(), "ExecStart=" + os::path_to_utf8(program) + " ");
    }
    return unit;
}

std::filesystem::path installed_program_path(const Ambiente& a) {
    if (a.has_manager() || a.systemd.host() != os::ServiceHost::Systemd) {
        return config::installed_exe_path();
    }
    auto exe = a.executable();
    return exe && a.same_file(*exe, a.systemd.packaged_program) ? a.systemd.packaged_program
                                                                : a.systemd.copied_program;
}

Result<> install_systemd_service(const Ambiente& a) {
    const auto& s = a.systemd;
    if (auto ok = preconditions(a, "instalar o serviço"); !ok) {
        return ok;
    }
    auto exe = a.executable();
    if (!exe) {
        return fail(exe.error());
    }
    // The package's program runs from where the package put it; any other is copied, so a
    // build folder or a download can go away afterwards.
    const bool packaged = a.same_file(*exe, s.packaged_program);
    const auto target = packaged ? s.packaged_program : s.copied_program;
    const bool own_unit = !(packaged && exists(s, s.packaged_unit));

    // The account first: the folder is made its own.
    const auto data = config::data_dir();
    if (auto r = s.ensure_account(data); !r) {
        return r;
    }
    if (auto r = config::secure_data_dir(); !r) {
        return r;
    }
    // What root wrote before (a link, a run of `executar`) becomes the service's.
    if (auto r = s.give_to_account(data); !r) {
        return r;
    }
    const auto key = s.machine_key.empty() ? os::machine_key_path() : s.machine_key;
    if (exists(s, key)) {
        if (auto r = s.give_to_account(key); !r) {
            return r;
        }
    }

    if (!a.same_file(*exe, target)) {
        if (auto r = os::create_dirs(target.parent_path()); !r) {
            return r;
        }
        if (auto r = a.copy(*exe, target); !r) {
            return fail(
                Error("copiar o executável para " + os::path_to_utf8(target), {r.error().message}));
        }
    }
    if (own_unit) {
        if (auto r = write_unit(s, s.local_unit, systemd_unit_text(target)); !r) {
            return fail(Error("gravar " + os::path_to_utf8(s.local_unit), {r.error().message}));
        }
    }
    // restart, not start: a service already running picks the new program up.
    for (auto args : {std::vector<std::string>{"daemon-reload"},
                      std::vector<std::string>{"enable", os::kSystemdUnit},
                      std::vector<std::string>{"restart", os::kSystemdUnit}}) {
        if (auto r = systemctl(s, std::move(args)); !r) {
            return r;
        }
    }

    print(a, std::string("Serviço \"") + kUnitShortName + "\" instalado em " +
                 os::path_to_utf8(target) + " e iniciado.\n");
    print(a, "Ele inicia junto com o " + std::string(os::host_texts().starts_with) +
                 ". Logs: " + os::path_to_utf8(config::logs_dir()) + " (e `journalctl -u " +
                 kUnitShortName + "`)\n");
    return {};
}

Result<> uninstall_systemd_service(const Ambiente& a) {
    const auto& s = a.systemd;
    if (auto ok = preconditions(a, "remover o serviço"); !ok) {
        return ok;
    }
    if (state(s) == "não instalado") {
        return fail(std::string("o serviço ") + os::kSystemdUnit + " não está instalado");
    }
    // disable --now waits for the stop (up to the unit's TimeoutStopSec).
    if (auto r = systemctl(s, {"disable", "--now", os::kSystemdUnit}); !r) {
        return r;
    }
    if (auto now = state(s); now == "rodando" || (now != "parado" && now != "não instalado")) {
        return fail("o serviço não parou e não foi removido (" + now +
                    "): tente de novo em instantes");
    }
    // Only what `instalar` itself put there; the package's files are the package's.
    if (exists(s, s.local_unit)) {
        remove_path(s, s.local_unit);
    }
    if (exists(s, s.copied_program)) {
        remove_path(s, s.copied_program);
        remove_path(s, s.copied_program.parent_path()); // only when empty
    }
    (void)systemctl(s, {"daemon-reload"});
    print(a, std::string("Serviço \"") + kUnitShortName +
                 "\" removido. A credencial e a fila continuam em " +
                 os::path_to_utf8(config::data_dir()) + ".\n");
    return {};
}

} // namespace sms::servico
