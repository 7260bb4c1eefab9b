// The OS failure table on Windows: Win32 codes as CreateFileW, WriteFile and MoveFileExW
// return them (System Error Codes, Win32 documentation), each with FormatMessageW's text, and
// real failures of real calls.
#include "plataforma/arquivos.hpp"
#include "plataforma/falha_so.hpp"
#include "plataforma/sistema.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace sms::os {
namespace {

struct Caso {
    DWORD code;
    Acao acao;
    const char* alvo;
    const char* frase; // nullptr: the error comes back unchanged
};

TEST(FalhaSoWin32, EveryCodeOfTheTableGivesItsSentenceAndKeepsTheOsTextLast) {
    const Caso casos[] = {
        {ERROR_ACCESS_DENIED, Acao::Gravar, "C:\\ProgramData\\SmsOlvan\\fila",
         "sem permissão para gravar em C:\\ProgramData\\SmsOlvan\\fila: rode como administrador"},
        {ERROR_PRIVILEGE_NOT_HELD, Acao::Proteger, "C:\\ProgramData\\SmsOlvan",
         "sem permissão para proteger C:\\ProgramData\\SmsOlvan: rode como administrador"},
        // A COM port another program holds answers "access denied".
        {ERROR_ACCESS_DENIED, Acao::AbrirPorta, "COM7",
         "a porta COM7 está em uso por outro programa"},
        {ERROR_SHARING_VIOLATION, Acao::Ler, "C:\\ProgramData\\SmsOlvan\\config.json",
         "C:\\ProgramData\\SmsOlvan\\config.json está em uso por outro programa"},
        {ERROR_LOCK_VIOLATION, Acao::Gravar, "C:\\x", "C:\\x está em uso por outro programa"},
        {ERROR_FILE_NOT_FOUND, Acao::AbrirPorta, "COM9",
         "a porta COM9 não existe neste PC (chipeira desligada do USB?)"},
        {ERROR_FILE_NOT_FOUND, Acao::Ler, "C:\\x.json", "C:\\x.json não existe"},
        {ERROR_PATH_NOT_FOUND, Acao::Gravar, "C:\\x\\fila", "a pasta de C:\\x\\fila não existe"},
        {ERROR_DEVICE_NOT_CONNECTED, Acao::UsarPorta, "COM7",
         "a porta COM7 sumiu (cabo USB da chipeira desligado?)"},
        // On a port already open, "access denied" is the device gone, not another program.
        {ERROR_ACCESS_DENIED, Acao::UsarPorta, "COM7",
         "a porta COM7 sumiu (cabo USB da chipeira desligado?)"},
        {ERROR_BAD_COMMAND, Acao::UsarPorta, "COM7",
         "a porta COM7 sumiu (cabo USB da chipeira desligado?)"},
        {ERROR_GEN_FAILURE, Acao::UsarPorta, "COM7",
         "a porta COM7 sumiu (cabo USB da chipeira desligado?)"},
        {ERROR_DISK_FULL, Acao::Gravar, "C:\\ProgramData\\SmsOlvan\\fila",
         "disco cheio: não há espaço para gravar C:\\ProgramData\\SmsOlvan\\fila"},
        {ERROR_HANDLE_DISK_FULL, Acao::Gravar, "C:\\x",
         "disco cheio: não há espaço para gravar C:\\x"},
        {ERROR_WRITE_PROTECT, Acao::Gravar, "E:\\x",
         "não é possível gravar E:\\x: o disco está só para leitura"},
        {ERROR_TIMEOUT, Acao::UsarPorta, "COM7",
         "o módulo da porta COM7 parou de aceitar comandos (travado?): desligue e ligue a "
         "chipeira"},
        {ERROR_SEM_TIMEOUT, Acao::UsarPorta, "COM7",
         "o módulo da porta COM7 parou de aceitar comandos (travado?): desligue e ligue a "
         "chipeira"},
        {ERROR_TIMEOUT, Acao::Ler, "C:\\x.json", nullptr},
        {ERROR_INVALID_PARAMETER, Acao::AbrirPorta, "COM7", nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.code);
        const Error raw = os_error(c.code);
        ASSERT_EQ(raw.message, error_text(c.code));
        ASSERT_TRUE(raw.message.ends_with(" (os error " + std::to_string(c.code) + ")"));
        const Error e = explain_os_failure(raw, c.acao, c.alvo);
        if (c.frase == nullptr) {
            EXPECT_EQ(e, raw);
            continue;
        }
        EXPECT_EQ(e.message, c.frase);
        EXPECT_EQ(e.causes, std::vector<std::string>{raw.message}); // never the only text
    }
}

// The established texts' advice stays as the Windows texts have it.
TEST(FalhaSoWin32, AdviceTexts) {
    EXPECT_EQ(admin_hint(), "rode como administrador");
    EXPECT_EQ(open_as_admin_hint(), "abra como administrador");
}

// Real calls: a missing file, a file another handle holds without sharing, a folder written
// as if it were a file.
TEST(FalhaSoWin32, RealMissingFileSharingViolationAndAccessDenied) {
    test::TempDir dir;
    const auto missing = dir / "nada.json";
    auto read = read_file(missing);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(kind_of(read.error()), TipoFalhaSo::NaoEncontrado);
    EXPECT_EQ(explain_os_failure(read.error(), Acao::Ler, "nada.json").message,
              "nada.json não existe");

    const auto held = dir / "config.json";
    ASSERT_TRUE(write_file(held, "{}"));
    HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto shared = read_file(held);
    CloseHandle(h);
    ASSERT_FALSE(shared.has_value());
    EXPECT_EQ(shared.error().codigo_so, ERROR_SHARING_VIOLATION);
    const Error em_uso = explain_os_failure(shared.error(), Acao::Ler, "config.json");
    EXPECT_EQ(em_uso.message, "config.json está em uso por outro programa");
    EXPECT_EQ(em_uso.causes.back(), error_text(ERROR_SHARING_VIOLATION));

    auto folder = write_file(dir.path(), "x");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().codigo_so, ERROR_ACCESS_DENIED);
    EXPECT_EQ(explain_os_failure(folder.error(), Acao::Gravar, "fila").message,
              "sem permissão para gravar em fila: rode como administrador");
}

} // namespace
} // namespace sms::os
