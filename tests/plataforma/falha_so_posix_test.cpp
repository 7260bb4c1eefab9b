// The OS failure table on POSIX: errno values as Linux returns them (errno(3), open(2),
// flock(2), write(2)), each with the system's own text, and real failures of real calls.
#include "plataforma/arquivos.hpp"
#include "plataforma/falha_so.hpp"
#include "plataforma/serial.hpp"
#include "plataforma/sistema.hpp"
#include "support/temp_dir.hpp"

#include "simulador.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace sms::os {
namespace {

struct Caso {
    int errno_value;
    Acao acao;
    const char* alvo;
    const char* frase; // nullptr: the error comes back unchanged
};

TEST(FalhaSoPosix, EveryErrnoOfTheTableGivesItsSentenceAndKeepsTheOsTextLast) {
    const Caso casos[] = {
        {EACCES, Acao::Gravar, "/var/lib/SmsOlvan/fila",
         "sem permissão para gravar em /var/lib/SmsOlvan/fila: rode com sudo"},
        {EPERM, Acao::Proteger, "/var/lib/SmsOlvan",
         "sem permissão para proteger /var/lib/SmsOlvan: rode com sudo"},
        {EACCES, Acao::AbrirPorta, "/dev/ttyUSB0",
         "sem permissão para abrir a porta /dev/ttyUSB0: rode com sudo"},
        {EACCES, Acao::Ler, "/var/lib/SmsOlvan/credenciais/x.cred",
         "sem permissão para ler /var/lib/SmsOlvan/credenciais/x.cred: rode com sudo"},
        {ENOENT, Acao::Ler, "/var/lib/SmsOlvan/config.json",
         "/var/lib/SmsOlvan/config.json não existe"},
        {ENOENT, Acao::Gravar, "/var/lib/SmsOlvan/fila",
         "a pasta de /var/lib/SmsOlvan/fila não existe"},
        {ENOENT, Acao::AbrirPorta, "/dev/ttyUSB3",
         "a porta /dev/ttyUSB3 não existe neste PC (chipeira desligada do USB?)"},
        {EWOULDBLOCK, Acao::AbrirPorta, "/dev/ttyUSB0",
         "a porta /dev/ttyUSB0 está em uso por outro programa"},
        {EBUSY, Acao::AbrirPorta, "/dev/ttyUSB0",
         "a porta /dev/ttyUSB0 está em uso por outro programa"},
        {EBUSY, Acao::UsarPorta, "/dev/ttyUSB0",
         "a porta /dev/ttyUSB0 sumiu (cabo USB da chipeira desligado?)"},
        {ENODEV, Acao::UsarPorta, "/dev/ttyUSB0",
         "a porta /dev/ttyUSB0 sumiu (cabo USB da chipeira desligado?)"},
        {EIO, Acao::UsarPorta, "/dev/ttyUSB0",
         "a porta /dev/ttyUSB0 sumiu (cabo USB da chipeira desligado?)"},
        {ENXIO, Acao::AbrirPorta, "/dev/ttyUSB0",
         "a porta /dev/ttyUSB0 sumiu (cabo USB da chipeira desligado?)"},
        {ENOSPC, Acao::Gravar, "/var/lib/SmsOlvan/fila",
         "disco cheio: não há espaço para gravar /var/lib/SmsOlvan/fila"},
        {EDQUOT, Acao::Gravar, "/var/lib/SmsOlvan/fila",
         "disco cheio: não há espaço para gravar /var/lib/SmsOlvan/fila"},
        {EROFS, Acao::Gravar, "/var/lib/SmsOlvan/fila",
         "não é possível gravar /var/lib/SmsOlvan/fila: o disco está só para leitura"},
        // The write bound of a serial port (a module that no longer takes data).
        {ETIMEDOUT, Acao::UsarPorta, "/dev/ttyUSB0",
         "o módulo da porta /dev/ttyUSB0 parou de aceitar comandos (travado?): desligue e "
         "ligue a chipeira"},
        {ETIMEDOUT, Acao::Gravar, "/var/lib/SmsOlvan/fila", nullptr},
        // EAGAIN on a file is no "in use"; EINVAL has no sentence of ours.
        {EAGAIN, Acao::Gravar, "/var/lib/SmsOlvan/fila", nullptr},
        {EINVAL, Acao::AbrirPorta, "/dev/ttyUSB0", nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::strerror(c.errno_value));
        const Error raw = os_error(static_cast<unsigned long>(c.errno_value));
        ASSERT_EQ(raw.message, std::string(std::strerror(c.errno_value)) + " (os error " +
                                   std::to_string(c.errno_value) + ")");
        const Error e = explain_os_failure(raw, c.acao, c.alvo);
        if (c.frase == nullptr) {
            EXPECT_EQ(e, raw);
            continue;
        }
        EXPECT_EQ(e.message, c.frase);
        EXPECT_EQ(e.causes, std::vector<std::string>{raw.message}); // never the only text
        EXPECT_EQ(e.codigo_so, static_cast<unsigned long>(c.errno_value));
    }
}

TEST(FalhaSoPosix, AdviceTexts) {
    EXPECT_EQ(admin_hint(), "rode com sudo");
    EXPECT_EQ(open_as_admin_hint(), "rode com sudo");
}

// A sentence over an error with causes keeps them all, the OS's text still last.
TEST(FalhaSoPosix, ContextAboveIsKeptUnderTheSentence) {
    const Error inner = os_error(ENOSPC).context("gravar a fila");
    const Error e = explain_os_failure(inner, Acao::Gravar, "/x/fila");
    EXPECT_EQ(e.message, "disco cheio: não há espaço para gravar /x/fila");
    ASSERT_EQ(e.causes.size(), 2u);
    EXPECT_EQ(e.causes[0], "gravar a fila");
    EXPECT_EQ(e.causes[1], std::string(std::strerror(ENOSPC)) + " (os error 28)");
    // A plain text without an OS code has nothing to be looked up by.
    EXPECT_EQ(explain_os_failure(Error("sem código"), Acao::Ler, "/x"), Error("sem código"));
}

// Real calls: a missing file, and a port held by another owner (open(2) + flock(2) refused).
TEST(FalhaSoPosix, RealMissingFileAndRealPortInUse) {
    test::TempDir dir;
    const auto missing = dir / "nada.json";
    auto read = read_file(missing);
    ASSERT_FALSE(read.has_value());
    const Error lido = explain_os_failure(read.error(), Acao::Ler, path_to_utf8(missing));
    EXPECT_EQ(lido.message, path_to_utf8(missing) + " não existe");
    EXPECT_EQ(lido.causes.back(), "No such file or directory (os error 2)");

    sim::Simulador simulador{1, dir / "links"};
    const std::string porta = simulador.modulo(1).link().string();
    auto first = PortaSerial::open(porta, 115200);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    auto second = PortaSerial::open(porta, 115200);
    ASSERT_FALSE(second.has_value());
    const Error em_uso = explain_os_failure(second.error(), Acao::AbrirPorta, porta);
    EXPECT_EQ(em_uso.message, "a porta " + porta + " está em uso por outro programa");
    EXPECT_EQ(em_uso.causes.back(), "Resource temporarily unavailable (os error 11)");
}

} // namespace
} // namespace sms::os
