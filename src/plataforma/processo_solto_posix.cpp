#include "plataforma/arquivos.hpp"
#include "plataforma/filho_posix.hpp"
#include "plataforma/processo_solto.hpp"
#include "plataforma/sistema.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

extern char** environ;

namespace sms::os {

Result<> start_detached(const CommandLine& command) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    AtributosFilho attr;

    std::vector<std::string> copies;
    copies.push_back(command.program);
    copies.insert(copies.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, command.program.c_str(), &fa, &attr.a, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        return fail(error_text(static_cast<unsigned long>(rc)));
    }
    // Not waited for by the caller, but reaped so it leaves no zombie behind.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to reap it: it stays a zombie until we exit, which is harmless.
    }
    return {};
}

CommandLine show_in_file_manager(const std::filesystem::path& file) {
    return {"xdg-open", {path_to_utf8(file.parent_path())}, false};
}

Result<> open_address(std::string_view address) {
    return start_detached({"xdg-open", {std::string(address)}, false});
}

} // namespace sms::os
