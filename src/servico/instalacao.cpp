#include "servico/instalacao.hpp"

#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/programas.hpp"
#include "plataforma/sistema.hpp"

#include <system_error>
#include <thread>

namespace sms::servico {

using namespace std::chrono_literals;

namespace {

constexpr const char* kNotInstalled = "não instalado";
constexpr int kCopyAttempts = 21;
constexpr auto kCopyPause = 500ms;

Error no_manager() {
    return Error("o serviço do Windows não existe neste sistema: rode o agente com "
                 "`sms-agent executar`",
                 {os::kNoServiceManager});
}

Error admin_needed(const Error& os_error) {
    return Error("rode o terminal como administrador", {os_error.message});
}

void pause(const Ambiente& a, std::chrono::milliseconds d) {
    if (a.sleep) {
        a.sleep(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

std::chrono::steady_clock::time_point now(const Ambiente& a) {
    return a.now ? a.now() : std::chrono::steady_clock::now();
}

using Reopen = std::function<Result<std::unique_ptr<os::Service>>()>;

// Sends the stop and waits for STOPPED until kStopWait has passed. A poll that fails is tried
// again on a freshly opened handle (another program's handles, such as a window's, can make
// the manager refuse one for a moment); the stop is sent again while the service still runs
// (one sent during its start is refused). Fails with `not_stopped` when it never stops; the
// last failed poll, if any, is the cause.
Result<> stop_and_wait(const Ambiente& a, std::unique_ptr<os::Service>& service,
                       const Reopen& reopen, const char* not_stopped) {
    (void)service->send_stop(); // it may be stopping already; the polls tell
    const auto deadline = now(a) + kStopWait;
    std::optional<Error> poll_error;
    while (now(a) < deadline) {
        pause(a, kStopPoll);
        auto state = service->state();
        if (!state) {
            poll_error = state.error();
            if (auto again = reopen()) {
                service = std::move(*again);
            }
            continue;
        }
        poll_error.reset();
        if (*state == os::ServiceState::Stopped) {
            return {};
        }
        if (*state == os::ServiceState::Running) {
            (void)service->send_stop();
        }
    }
    if (poll_error) {
        return fail(Error(not_stopped, {poll_error->message}));
    }
    return fail(not_stopped);
}

void print(const Ambiente& a, std::string_view text) {
    if (a.print) {
        a.print(text);
    } else {
        os::write_stdout(text);
    }
}

std::function<std::optional<std::string>(const char*)> env_of(const Ambiente& a) {
    if (a.env) {
        return a.env;
    }
    return [](const char* name) { return os::get_env(name); };
}

std::string trimmed(std::string_view s) {
    const char* blanks = " \t\r\n\v\f";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = s.find_last_not_of(blanks);
    return std::string(s.substr(first, last - first + 1));
}

std::string argument_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += '"' + args[i] + '"';
    }
    return out + "]";
}

Result<> run_icacls(const Runner& run, const std::vector<std::string>& args) {
    auto r = run(os::system_program(os::Programa::Icacls), args);
    if (!r) {
        return fail(Error("executar icacls", {r.error().message}));
    }
    if (r->exit_code != 0) {
        return fail("icacls " + argument_list(args) + " falhou: " + trimmed(r->output));
    }
    return {};
}

void create_shortcuts(const Ambiente& a, const std::filesystem::path& target) {
    for (const auto& folder : shortcut_folders(env_of(a))) {
        auto cmd = shortcut_command(folder / kShortcutName, target);
        (void)a.run(cmd.program, cmd.args); // a missing shortcut is no reason to fail
    }
}

void remove_shortcuts(const Ambiente& a) {
    for (const auto& folder : shortcut_folders(env_of(a))) {
        std::error_code ignored;
        std::filesystem::remove(folder / kShortcutName, ignored);
    }
}

} // namespace

os::ServiceDefinition service_definition(const std::filesystem::path& executable) {
    return {kServiceName, kDisplayName, executable, {"servico"}};
}

os::FailureActions failure_actions() {
    // The agent's failure ends the service with exit code 1 rather than a crash: without the
    // flag Windows would never restart it.
    return {{5000ms, 5000ms, 5000ms}, std::chrono::seconds(86400), true};
}

std::vector<std::filesystem::path>
shortcut_folders(const std::function<std::optional<std::string>(const char*)>& env) {
    std::vector<std::filesystem::path> out;
    if (auto pd = env("ProgramData")) {
        out.push_back(os::path_from_utf8(*pd) / "Microsoft" / "Windows" / "Start Menu" /
                      "Programs");
    }
    if (auto pub = env("PUBLIC")) {
        out.push_back(os::path_from_utf8(*pub) / "Desktop");
    }
    return out;
}

std::string powershell_quoted(std::string_view text) {
    // PowerShell ends a single-quoted string at ' and at U+2018, U+2019, U+201A, U+201B;
    // doubling any of them keeps it as one literal character.
    static constexpr std::string_view kTypographic[] = {"\xE2\x80\x98", "\xE2\x80\x99",
                                                        "\xE2\x80\x9A", "\xE2\x80\x9B"};
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\'') {
            out += "''";
            ++i;
            continue;
        }
        bool doubled = false;
        for (auto q : kTypographic) {
            if (text.substr(i, q.size()) == q) {
                out.append(q);
                out.append(q);
                i += q.size();
                doubled = true;
                break;
            }
        }
        if (!doubled) {
            out += text[i++];
        }
    }
    return out;
}

os::CommandLine shortcut_command(const std::filesystem::path& link,
                                 const std::filesystem::path& target) {
    std::string script = "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" +
                         powershell_quoted(os::path_to_utf8(link)) + "'); $s.TargetPath='" +
                         powershell_quoted(os::path_to_utf8(target)) + "'; $s.Description='" +
                         kShortcutDescription + "'; $s.Save()";
    return {os::system_program(os::Programa::PowerShell),
            {"-NoProfile", "-NonInteractive", "-Command", std::move(script)},
            true};
}

std::vector<std::string> icacls_grant_arguments(const std::filesystem::path& dir) {
    return {os::path_to_utf8(dir),
            "/inheritance:r",
            "/grant:r",
            "*S-1-5-18:(OI)(CI)F",
            "/grant:r",
            "*S-1-5-32-544:(OI)(CI)F",
            "/Q"};
}

std::vector<std::string> icacls_reset_arguments(const std::filesystem::path& dir) {
    return {os::path_to_utf8(dir / "*"), "/reset", "/T", "/C", "/Q"};
}

Result<> restrict_with_icacls(const std::filesystem::path& dir, const Runner& run) {
    if (auto r = run_icacls(run, icacls_grant_arguments(dir)); !r) {
        return r;
    }
    return run_icacls(run, icacls_reset_arguments(dir));
}

Result<> restrict_data_folder() {
    if (!os::has_service_manager()) {
        return os::make_folder_private(config::data_dir());
    }
    if (auto r = restrict_with_icacls(config::data_dir(), os::run_process); !r) {
        return r;
    }
    // The reset took the installed copy's own rights away: the shortcuts need them.
    if (std::error_code ec; std::filesystem::exists(config::installed_exe_path(), ec)) {
        (void)os::allow_users_to_run(config::installed_exe_path());
    }
    return {};
}

Result<> install_service(const Ambiente& a) {
    if (!a.has_manager() && a.systemd.host() == os::ServiceHost::Systemd) {
        return install_systemd_service(a);
    }
    if (!a.has_manager()) {
        return fail(no_manager());
    }
    const bool installed = a.query_state() != kNotInstalled;

    auto exe = a.executable();
    if (!exe) {
        return fail(exe.error());
    }
    const auto target = config::installed_exe_path();
    if (auto made = config::secure_data_dir(); !made) {
        return made;
    }
    if (auto r = restrict_with_icacls(config::data_dir(), a.run); !r) {
        return r;
    }

    std::unique_ptr<os::ServiceManager> manager;
    std::unique_ptr<os::Service> service;
    auto open_manager = [&]() -> Result<> {
        auto m = a.open_manager(true);
        if (!m) {
            return fail(admin_needed(m.error()));
        }
        manager = std::move(*m);
        return {};
    };
    if (installed) {
        // Changed in place, never deleted: the old process must be gone before the copy.
        if (auto r = open_manager(); !r) {
            return r;
        }
        auto opened = manager->open_for_update(kServiceName);
        if (!opened) {
            return fail(opened.error());
        }
        service = std::move(*opened);
        auto state = service->state();
        if (!state) {
            return fail(state.error());
        }
        if (*state != os::ServiceState::Stopped) {
            auto stopped = stop_and_wait(
                a, service, [&] { return manager->open_for_update(kServiceName); },
                "o serviço antigo não parou em 30 segundos e a nova versão não foi instalada: "
                "tente de novo em instantes");
            if (!stopped) {
                return stopped;
            }
        }
    }

    if (!a.same_file(*exe, target)) {
        // The old service's process may still hold the file for a moment after its stop.
        Result<> copied;
        for (int attempt = 1;; ++attempt) {
            copied = a.copy(*exe, target);
            if (copied || attempt == kCopyAttempts) {
                break;
            }
            pause(a, kCopyPause);
        }
        if (!copied) {
            return fail(Error("copiar o executável (o serviço antigo ainda está rodando?)",
                              {copied.error().message}));
        }
        (void)a.drop_mark(target);
    }
    (void)a.open_to_users(target); // after the icacls reset, which took it away

    if (service) {
        if (auto r = service->reconfigure(service_definition(target)); !r) {
            return r;
        }
    } else {
        if (auto r = open_manager(); !r) {
            return r;
        }
        auto created = manager->create_service(service_definition(target));
        if (!created) {
            return fail(created.error());
        }
        service = std::move(*created);
    }
    if (auto r = service->set_description(kDescription); !r) {
        return r;
    }
    if (auto r = service->set_failure_actions(failure_actions()); !r) {
        return r;
    }
    if (auto r = service->start(); !r) {
        return r;
    }
    service.reset();
    manager.reset();
    (void)a.register_events(target); // without it the events show, only without their text
    create_shortcuts(a, target);

    print(a, std::string("Serviço \"") + kServiceNameUtf8 + "\" instalado em " +
                 os::path_to_utf8(target) + " e iniciado.\n");
    print(a,
          "Ele inicia junto com o Windows. Logs: " + os::path_to_utf8(config::logs_dir()) + "\n");
    return {};
}

Result<> uninstall_service(const Ambiente& a) {
    if (!a.has_manager() && a.systemd.host() == os::ServiceHost::Systemd) {
        return uninstall_systemd_service(a);
    }
    if (!a.has_manager()) {
        return fail(no_manager());
    }
    auto manager = a.open_manager(false);
    if (!manager) {
        return fail(admin_needed(manager.error()));
    }
    auto opened = (*manager)->open_for_removal(kServiceName);
    if (!opened) {
        return fail(opened.error());
    }
    std::unique_ptr<os::Service> service = std::move(*opened);
    auto state = service->state();
    if (!state) {
        return fail(state.error());
    }
    if (*state != os::ServiceState::Stopped) {
        // Deleting a service that still runs would leave it marked for deletion, running.
        auto stopped = stop_and_wait(
            a, service, [&] { return (*manager)->open_for_removal(kServiceName); },
            "o serviço não parou em 30 segundos e não foi removido: tente de novo em instantes");
        if (!stopped) {
            return stopped;
        }
    }
    if (auto r = service->remove(); !r) {
        return r;
    }
    service.reset();
    remove_shortcuts(a);
    (void)a.remove_events();
    print(a, std::string("Serviço \"") + kServiceNameUtf8 +
                 "\" removido. A credencial e a fila continuam em " +
                 os::path_to_utf8(config::data_dir()) + ".\n");
    return {};
}

} // namespace sms::servico
