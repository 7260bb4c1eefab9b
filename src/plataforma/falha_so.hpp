#pragma once
// One table from OS failures to the sentences a pool operator can act on. Used wherever a user
// sees an OS failure: the command line's report, the log, a slot's `erro`. The OS's own text is
// kept as the last cause: it is what a support person searches for.

#include "plataforma/erro.hpp"

#include <string_view>

namespace sms::os {

enum class TipoFalhaSo {
    Outra,
    SemPermissao,
    NaoEncontrado,
    EmUso,
    DispositivoSumiu,
    DiscoCheio,
    SomenteLeitura,
    // A write to an open port that the device never took within its time: the module hangs.
    PortaParada,
};

// The kind of an error code of this platform (errno / Win32). `porta`: the code came from a
// serial port, where Windows answers "access denied" for a port another program holds and
// POSIX answers EWOULDBLOCK for the exclusive lock someone else has.
TipoFalhaSo classify_os_error(unsigned long code, bool porta);

// How to get the rights on this system: "rode como administrador" / "rode com sudo".
std::string_view admin_hint();
// The same where the established texts say "abra como administrador" (a window or a
// console opened elevated); "rode com sudo" on POSIX.
std::string_view open_as_admin_hint();

// What was being done when the OS refused.
enum class Acao {
    Ler,        // a file
    Gravar,     // a file, or a folder written into
    Apagar,     // a file or a folder
    Proteger,   // the rights of the data folder
    AbrirPorta, // a serial port
    UsarPorta,  // reading or writing an open serial port
};

// The sentence for `e` while doing `acao` on `alvo` (a path or a port name), with e's own texts
// after it as causes (so the OS's text stays last). An error without an OS code, or of a kind
// the table has no sentence for, comes back unchanged.
Error explain_os_failure(const Error& e, Acao acao, std::string_view alvo);

// The kind of e's OS code; Outra without one.
TipoFalhaSo kind_of(const Error& e, bool porta = false);

} // namespace sms::os
