// The data folder's security: the exact OS calls for a new folder, an agent-made one, a
// junction, a user's folder, a link as Wine shows it (no reparse point, a final path elsewhere),
// and what Windows stores, read back with GetNamedSecurityInfoW where the file system keeps
// it. Well-known SIDs and access masks from the Win32 documentation: SY = S-1-5-18,
// BA = S-1-5-32-544, BU = S-1-5-32-545, FILE_ALL_ACCESS = 0x1f01ff,
// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE = 0x1200a9; ERROR_FILE_NOT_FOUND = 2,
// ERROR_ACCESS_DENIED = 5, ERROR_ALREADY_EXISTS = 183.
#include "plataforma/arquivos.hpp"
#include "plataforma/pasta_segura.hpp"
#include "plataforma/pasta_segura_win32.hpp"
#include "support/temp_dir.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sms::os {
namespace {

struct Ace {
    std::string sid;
    DWORD mask;
    BYTE flags; // OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE ...
    bool operator==(const Ace&) const = default;
};

std::string sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return "?";
    }
    std::wstring w(text);
    LocalFree(text);
    return std::string(w.begin(), w.end());
}

struct Lida {
    std::string owner;
    bool protegida = false;
    std::vector<Ace> aces;
};

Lida decode(PSECURITY_DESCRIPTOR sd) {
    Lida out;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    EXPECT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    EXPECT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    out.owner = owner != nullptr ? sid_text(owner) : "";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    out.protegida = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (GetAce(dacl, i, &raw)) {
            auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            out.aces.push_back(
                {sid_text(&ace->SidStart), ace->Mask, static_cast<BYTE>(ace->Header.AceFlags)});
        }
    }
    return out;
}

Lida from_sddl(std::wstring_view sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring text(sddl);
    EXPECT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), 1, &sd, nullptr));
    if (sd == nullptr) {
        return {};
    }
    auto out = decode(sd);
    LocalFree(sd);
    return out;
}

// What the file system holds; nullopt where Wine does not keep file security descriptors.
std::optional<Lida> stored(const std::filesystem::path& p) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring name = p.wstring();
    const DWORD err = GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &sd);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_SUCCESS));
    if (err != ERROR_SUCCESS) {
        return std::nullopt;
    }
    auto out = decode(sd);
    LocalFree(sd);
    if (out.owner != "S-1-5-32-544") {
        return std::nullopt; // the prefix's default descriptor, not ours
    }
    return out;
}

constexpr BYTE kOiCi = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const std::vector<Ace> kPrivate = {{"S-1-5-18", 0x1f01ff, kOiCi},
                                   {"S-1-5-32-544", 0x1f01ff, kOiCi}};
const std::vector<Ace> kInstalled = {
    {"S-1-5-18", 0x1f01ff, 0}, {"S-1-5-32-544", 0x1f01ff, 0}, {"S-1-5-32-545", 0x1200a9, 0}};

TEST(PastaSegura, TheDescriptorsAreTheOnesMeant) {
    auto dir = from_sddl(kPrivateDirSddl);
    EXPECT_EQ(dir.owner, "S-1-5-32-544");
    EXPECT_TRUE(dir.protegida);
    EXPECT_EQ(dir.aces, kPrivate);
    auto exe = from_sddl(kInstalledExeSddl);
    EXPECT_EQ(exe.owner, "S-1-5-32-544");
    EXPECT_TRUE(exe.protegida);
    EXPECT_EQ(exe.aces, kInstalled);
}

constexpr unsigned long kNotFound = 2, kAccessDenied = 5, kAlreadyExists = 183;
const std::string kData = "C:\\ProgramData\\SmsOlvan";
const std::wstring kParentFinal = L"\\\\?\\C:\\ProgramData";

// What stands at a name. `final_path` empty: its own name (a folder that is where it says).
EntradaAberta entry(bool dir, bool link, bool trusted, unsigned long error = 0,
                    std::wstring final_path = {}) {
    EntradaAberta e;
    e.directory = dir;
    e.link = link;
    e.trusted_owner = trusted;
    e.error = error;
    e.final_path = std::move(final_path);
    return e;
}

// Scripted OS calls: what is called, with which path and security, in which order.
struct Roteiro {
    unsigned long create_result = 0;   // the first CreateDirectoryW
    unsigned long recreate_result = 0; // the one after a move aside
    std::deque<unsigned long> move_results;
    std::map<std::string, EntradaAberta> entries; // by full path, the data folder's own too
    unsigned long entry_set_result = 0;
    std::vector<std::string> calls;
    int creates = 0;

    ChamadasSeguranca chamadas() {
        ChamadasSeguranca c;
        c.create_parents = [this](const std::filesystem::path& p) -> Result<> {
            calls.push_back("parents " + path_to_utf8(p.filename()));
            return {};
        };
        c.create_directory = [this](const std::filesystem::path& p, std::wstring_view sddl) {
            calls.push_back("create " + path_to_utf8(p.filename()) + " " + which(sddl));
            return creates++ == 0 ? create_result : recreate_result;
        };
        c.list_dir =
            [this](const std::filesystem::path& p) -> Result<std::vector<std::filesystem::path>> {
            calls.push_back("list " + path_to_utf8(p.filename()));
            std::vector<std::filesystem::path> out;
            for (const auto& [name, e] : entries) {
                if (path_from_utf8(name).parent_path() == p) {
                    out.push_back(path_from_utf8(name));
                }
            }
            return out;
        };
        c.open_entry = [this](const std::filesystem::path& p, bool to_change) {
            calls.push_back("open " + path_to_utf8(p.filename()) +
                            (to_change ? " para mudar" : ""));
            EntradaAberta e = entries.at(path_to_utf8(p));
            e.path = p;
            if (e.final_path.empty()) {
                e.final_path = L"\\\\?\\" + p.wstring();
            }
            return e;
        };
        c.final_path = [this](const std::filesystem::path& p) {
            calls.push_back("final " + path_to_utf8(p.filename()));
            return std::pair<unsigned long, std::wstring>{0, kParentFinal};
        };
        c.move = [this](const std::filesystem::path& from, const std::filesystem::path& to) {
            calls.push_back("move " + path_to_utf8(from.filename()) + " -> " +
                            path_to_utf8(to.filename()));
            unsigned long r = 0;
            if (!move_results.empty()) {
                r = move_results.front();
                move_results.pop_front();
            }
            return r;
        };
        c.stamp = [] { return std::string("20270103-151800"); };
        c.set_entry = [this](const EntradaAberta& e, std::wstring_view sddl) {
            calls.push_back("set " + path_to_utf8(e.path.filename()) + " " + which(sddl));
            return entry_set_result;
        };
        c.remove_link = [this](const EntradaAberta& e) {
            calls.push_back("remove link " + path_to_utf8(e.path.filename()));
            return 0ul;
        };
        return c;
    }
    static std::string which(std::wstring_view sddl) {
        return sddl == kPrivateDirSddl ? "privada" : sddl == kInstalledExeSddl ? "exe" : "outra";
    }
};

TEST(PastaSegura, OnlyAFolderOfOursIsKeptAnythingElseIsMovedAsideForAFreshOne) {
    const std::vector<std::string> made = {"parents ProgramData", "create SmsOlvan privada"};
    const std::vector<std::string> kept = {"parents ProgramData", "create SmsOlvan privada",
                                           "final ProgramData", "open SmsOlvan"};
    std::vector<std::string> moved = kept;
    moved.push_back("move SmsOlvan -> SmsOlvan.nao-confiavel-20270103-151800");
    moved.push_back("create SmsOlvan privada");
    struct Case {
        const char* name;
        unsigned long create_result;
        std::optional<EntradaAberta> found; // at the folder's name
        bool ok;
        const char* reason; // of the move aside; nullptr: kept or made
        std::vector<std::string> calls;
    } cases[] = {
        {"new", 0, std::nullopt, true, nullptr, made},
        // Made by an earlier version (owner Administrators): kept, and nothing inside is looked
        // at (that is the service's work after RUNNING).
        {"agent-made", kAlreadyExists, entry(true, false, true), true, nullptr, kept},
        {"agent-made, the name in another case", kAlreadyExists,
         entry(true, false, true, 0, L"\\\\?\\C:\\PROGRAMDATA\\smsolvan"), true, nullptr, kept},
        {"a junction", kAlreadyExists, entry(true, true, true), true, "é um link ou junção", moved},
        {"a user's folder", kAlreadyExists, entry(true, false, false), true,
         "o dono não é o sistema nem os Administradores", moved},
        // Wine opens a Unix symbolic link's target and shows no reparse point: with nothing
        // that a rename would surely move instead of its target, nothing is moved or used.
        {"a link as Wine shows it", kAlreadyExists,
         entry(true, false, true, 0, L"\\\\?\\Z:\\tmp\\dele"), false, nullptr, kept},
        {"a file", kAlreadyExists, entry(false, false, true), true, "não é uma pasta", moved},
        {"a dangling link", kAlreadyExists, entry(false, false, false, kNotFound), true,
         "é um link que não leva a lugar nenhum", moved},
        {"cannot be opened", kAlreadyExists, entry(true, false, true, kAccessDenied), false,
         nullptr, kept},
        {"cannot be made", kAccessDenied, std::nullopt, false, nullptr, made},
    };
    for (const auto& c : cases) {
        Roteiro r;
        r.create_result = c.create_result;
        if (c.found) {
            r.entries[kData] = *c.found;
        }
        auto done = make_private_dir_with(path_from_utf8(kData), r.chamadas());
        EXPECT_EQ(done.has_value(), c.ok) << c.name;
        EXPECT_EQ(r.calls, c.calls) << c.name;
        if (!done) {
            continue;
        }
        if (c.reason == nullptr) {
            EXPECT_FALSE(done->posta_de_lado) << c.name;
        } else {
            ASSERT_TRUE(done->posta_de_lado) << c.name;
            EXPECT_EQ(*done->posta_de_lado,
                      path_from_utf8("C:\\ProgramData\\SmsOlvan.nao-confiavel-20270103-151800"))
                << c.name;
            EXPECT_EQ(done->motivo, c.reason) << c.name;
        }
    }
}

TEST(PastaSegura, AMoveAsideThatCannotBeDoneOrIsUndoneFailsWithoutUsingTheFolder) {
    // The first aside name taken (a second planted folder the same second): the next one.
    Roteiro taken;
    taken.create_result = kAlreadyExists;
    taken.move_results = {kAlreadyExists, 0};
    taken.entries[kData] = entry(true, true, false);
    auto t = make_private_dir_with(path_from_utf8(kData), taken.chamadas());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->posta_de_lado->filename(),
              path_from_utf8("SmsOlvan.nao-confiavel-20270103-151800-2"));

    Roteiro stuck;
    stuck.create_result = kAlreadyExists;
    stuck.move_results = {kAccessDenied};
    stuck.entries[kData] = entry(true, true, false);
    auto s = make_private_dir_with(path_from_utf8(kData), stuck.chamadas());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "pôr de lado " + kData + " (é um link ou junção)");
    EXPECT_EQ(stuck.calls.back(), "move SmsOlvan -> SmsOlvan.nao-confiavel-20270103-151800");

    Roteiro wine;
    wine.create_result = kAlreadyExists;
    wine.entries[kData] = entry(true, false, true, 0, L"\\\\?\\Z:\\tmp\\dele");
    auto w = make_private_dir_with(path_from_utf8(kData), wine.chamadas());
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message,
              "a pasta " + kData + " não é a do agente: leva a outro lugar (\\\\?\\Z:\\tmp\\dele)");

    // Something stood at the name again before the fresh folder could be made.
    Roteiro again;
    again.create_result = kAlreadyExists;
    again.recreate_result = kAlreadyExists;
    again.entries[kData] = entry(true, true, false);
    auto a = make_private_dir_with(path_from_utf8(kData), again.chamadas());
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().message.find(kData), std::string::npos) << a.error().message;
}

// Right before the exe is copied and before a secret is written: the same tests, no change.
TEST(PastaSegura, TheCheckBeforeTheCopyAndBeforeASecretOpensTheFolderAsItself) {
    struct Case {
        const char* name;
        EntradaAberta found;
        const char* error; // nullptr: ours
    } cases[] = {
        {"ours", entry(true, false, true), nullptr},
        {"a junction now", entry(true, true, true), "é um link ou junção"},
        {"elsewhere now", entry(true, false, true, 0, L"\\\\?\\D:\\dele"),
         "leva a outro lugar (\\\\?\\D:\\dele)"},
        {"someone else's", entry(true, false, false),
         "o dono não é o sistema nem os Administradores"},
    };
    for (const auto& c : cases) {
        Roteiro r;
        r.entries[kData] = c.found;
        auto done = check_private_dir_with(path_from_utf8(kData), r.chamadas());
        EXPECT_EQ(r.calls, (std::vector<std::string>{"final ProgramData", "open SmsOlvan"}))
            << c.name;
        if (c.error == nullptr) {
            EXPECT_TRUE(done) << c.name;
        } else {
            ASSERT_FALSE(done) << c.name;
            EXPECT_EQ(done.error().message,
                      "a pasta " + kData + " não é a do agente: " + std::string(c.error));
        }
    }
}

// The tree-wide part (installation, service start after RUNNING): entries others own change
// hands, a planted link is deleted without being followed, what SYSTEM or Administrators own
// (the installed exe with its Users rights) is left as it is; then the folder's own owner and
// protected DACL through its handle, inherited by everything below.
TEST(PastaSegura, RestrictingTakesOverTheContentsRemovesLinksThenSetsTheFolderThroughItsHandle) {
    Roteiro r;
    r.entries = {
        {kData, entry(true, false, true)},
        {kData + "\\credenciais", entry(true, false, false)},
        {kData + "\\credenciais\\x.bin", entry(false, false, false)},
        {kData + "\\fila", entry(true, true, false)},
        {kData + "\\logs", entry(true, false, true)},
        {kData + "\\logs\\icacls.exe", entry(false, false, false)},
        {kData + "\\sms-agent.exe", entry(false, false, true)},
        {kData + "\\sumiu.tmp", entry(false, false, false, kNotFound)},
    };
    ASSERT_TRUE(restrict_private_dir_with(path_from_utf8(kData), r.chamadas()));
    const std::vector<std::string> expected = {
        "final ProgramData",
        "open SmsOlvan para mudar",
        "list SmsOlvan",
        "open credenciais para mudar",
        "set credenciais privada",
        "list credenciais",
        "open x.bin para mudar",
        "set x.bin privada",
        "open fila para mudar",
        "remove link fila", // not listed, not walked into
        "open logs para mudar",
        "list logs",
        "open icacls.exe para mudar",
        "set icacls.exe privada",
        "open sms-agent.exe para mudar", // ours already: its Users rights stay
        "open sumiu.tmp para mudar",     // gone since the listing
        "set SmsOlvan privada",          // last: its inheritance reaches no link
    };
    EXPECT_EQ(r.calls, expected);

    // Not ours (any more): nothing inside is looked at, nothing set.
    Roteiro link;
    link.entries = {{kData, entry(true, true, true)}};
    auto l = restrict_private_dir_with(path_from_utf8(kData), link.chamadas());
    ASSERT_FALSE(l);
    EXPECT_EQ(link.calls,
              (std::vector<std::string>{"final ProgramData", "open SmsOlvan para mudar"}));

    // An entry that cannot be taken stops it, naming the entry, and the folder is not set.
    Roteiro negado;
    negado.entry_set_result = kAccessDenied;
    negado.entries = {{kData, entry(true, false, true)},
                      {kData + "\\a.json", entry(false, false, false)}};
    auto r2 = restrict_private_dir_with(path_from_utf8(kData), negado.chamadas());
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().message.find("a.json"), std::string::npos) << r2.error().message;
    EXPECT_EQ(negado.calls.back(), "set a.json privada");
    Roteiro fechado;
    fechado.entries = {{kData, entry(true, false, true)},
                       {kData + "\\b.json", entry(false, false, false, kAccessDenied)}};
    EXPECT_FALSE(restrict_private_dir_with(path_from_utf8(kData), fechado.chamadas()));
}

TEST(PastaSegura, TheInstalledProgramGetsItsRightsThroughItsHandle) {
    const std::string exe = kData + "\\sms-agent.exe";
    Roteiro r;
    r.entries = {{exe, entry(false, false, true)}};
    ASSERT_TRUE(allow_users_to_run_with(path_from_utf8(exe), r.chamadas()));
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"open sms-agent.exe para mudar", "set sms-agent.exe exe"}));
    Roteiro link;
    link.entries = {{exe, entry(false, true, true)}};
    EXPECT_FALSE(allow_users_to_run_with(path_from_utf8(exe), link.chamadas()));
    EXPECT_EQ(link.calls, (std::vector<std::string>{"open sms-agent.exe para mudar"}));
}

TEST(PastaSegura, TheRealCallsWorkAndWhatIsStoredIsOurs) {
    test::TempDir tmp;
    const auto nova = tmp / "nova" / "SmsOlvan";
    auto made = make_private_dir(nova);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_FALSE(made->posta_de_lado);
    EXPECT_TRUE(check_private_dir(nova));

    // An existing folder of ours with a planted link inside: kept; the restriction removes the
    // link, what it pointed at untouched.
    const auto velha = tmp / "SmsOlvan";
    ASSERT_TRUE(make_private_dir(velha));
    ASSERT_TRUE(create_dirs(velha / "credenciais"));
    ASSERT_TRUE(write_file(velha / "credenciais" / "x.bin", "segredo"));
    const auto alvo = tmp / "alvo";
    ASSERT_TRUE(create_dirs(alvo));
    ASSERT_TRUE(write_file(alvo / "dele.txt", "x"));
    // (Wine's CreateSymbolicLinkW succeeds without making anything: the Wine end-to-end test
    // plants a Unix symbolic link instead.)
    const bool linked =
        CreateSymbolicLinkW((velha / "fila").c_str(), alvo.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY |
                                SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE &&
        std::filesystem::exists(velha / "fila");
    auto again = make_private_dir(velha);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(again->posta_de_lado);
    auto restricted = restrict_private_dir(velha);
    ASSERT_TRUE(restricted) << restricted.error().message;
    EXPECT_TRUE(std::filesystem::exists(velha / "credenciais" / "x.bin")) << "nothing is lost";
    if (linked) {
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::is_symlink(velha / "fila", ec));
        EXPECT_FALSE(std::filesystem::exists(velha / "fila", ec));
        EXPECT_TRUE(std::filesystem::exists(alvo / "dele.txt"));
    }
    ASSERT_TRUE(write_file(velha / "sms-agent.exe", "MZ"));
    ASSERT_TRUE(allow_users_to_run(velha / "sms-agent.exe"));

    // A link standing at the folder's own name: renamed aside, never written through.
    const auto plantada = tmp / "plantada" / "SmsOlvan";
    ASSERT_TRUE(create_dirs(plantada.parent_path()));
    if (CreateSymbolicLinkW(plantada.c_str(), alvo.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY |
                                SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        std::filesystem::exists(plantada)) {
        EXPECT_FALSE(check_private_dir(plantada));
        auto moved = make_private_dir(plantada);
        ASSERT_TRUE(moved) << moved.error().message;
        ASSERT_TRUE(moved->posta_de_lado);
        EXPECT_EQ(moved->posta_de_lado->parent_path(), plantada.parent_path());
        EXPECT_TRUE(check_private_dir(plantada));
        ASSERT_TRUE(write_file(plantada / "config.json", "{}"));
        EXPECT_FALSE(std::filesystem::exists(alvo / "config.json"));
        EXPECT_TRUE(std::filesystem::exists(alvo / "dele.txt"));
    }

    auto a = stored(nova);
    if (!a) {
        GTEST_SKIP() << "this Wine keeps no file security descriptors; the calls are checked above";
    }
    EXPECT_TRUE(a->protegida);
    EXPECT_EQ(a->aces, kPrivate);
    auto b = stored(velha);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->aces, kPrivate);
    auto e = stored(velha / "sms-agent.exe");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->aces, kInstalled);
}

TEST(PastaSegura, AFolderThatCannotBeMadeIsTheOsError) {
    test::TempDir tmp;
    ASSERT_TRUE(write_file(tmp / "arquivo", "x"));
    EXPECT_FALSE(make_private_dir(tmp / "arquivo" / "SmsOlvan"));
}

} // namespace
} // namespace sms::os
