// The data folder's security as Windows stores it, read back with GetNamedSecurityInfoW (Wine
// keeps file security descriptors too; it does not enforce them). Well-known SIDs and access
// masks from the Win32 documentation: SY = S-1-5-18, BA = S-1-5-32-544, BU = S-1-5-32-545,
// FILE_ALL_ACCESS = 0x1f01ff, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE = 0x1200a9.
#include "plataforma/arquivos.hpp"
#include "plataforma/pasta_segura.hpp"
#include "plataforma/pasta_segura_win32.hpp"
#include "support/temp_dir.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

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

// Scripted OS calls: what is called, with which path and security, in which order.
struct Roteiro {
    unsigned long create_result = 0;
    unsigned long set_result = 0;
    std::vector<std::string> calls;
    std::map<std::string, EntradaAberta> entries; // what the folder holds, by full path
    unsigned long entry_set_result = 0;

    ChamadasSeguranca chamadas() {
        ChamadasSeguranca c;
        c.create_parents = [this](const std::filesystem::path& p) -> Result<> {
            calls.push_back("parents " + path_to_utf8(p.filename()));
            return {};
        };
        c.create_directory = [this](const std::filesystem::path& p, std::wstring_view sddl) {
            calls.push_back("create " + path_to_utf8(p.filename()) + " " + which(sddl));
            return create_result;
        };
        c.set_owner_and_dacl = [this](const std::filesystem::path& p, std::wstring_view sddl) {
            calls.push_back("set " + path_to_utf8(p.filename()) + " " + which(sddl));
            return set_result;
        };
        c.list_dir =
            [this](const std::filesystem::path& p) -> Result<std::vector<std::filesystem::path>> {
            calls.push_back("list " + path_to_utf8(p.filename()));
            std::vector<std::filesystem::path> out;
            for (const auto& [name, entry] : entries) {
                if (path_from_utf8(name).parent_path() == p) {
                    out.push_back(path_from_utf8(name));
                }
            }
            return out;
        };
        c.open_entry = [this](const std::filesystem::path& p) {
            calls.push_back("open " + path_to_utf8(p.filename()));
            EntradaAberta e = entries.at(path_to_utf8(p));
            e.path = p;
            return e;
        };
        c.set_entry = [this](const EntradaAberta& e, std::wstring_view sddl) {
            calls.push_back("set entry " + path_to_utf8(e.path.filename()) + " " + which(sddl));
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

TEST(PastaSegura, TheCallsForANewAnExistingAndAnUnmakeableFolder) {
    constexpr unsigned long kAlreadyExists = 183, kAccessDenied = 5;
    struct Case {
        const char* name;
        unsigned long create_result, set_result;
        bool ok;
        std::vector<std::string> calls;
    } cases[] = {
        {"new", 0, 0, true, {"parents ProgramData", "create SmsOlvan privada"}},
        {"existing",
         kAlreadyExists,
         0,
         true,
         {"parents ProgramData", "create SmsOlvan privada", "set SmsOlvan privada",
          "list SmsOlvan"}},
        {"existing, not ours to change",
         kAlreadyExists,
         kAccessDenied,
         false,
         {"parents ProgramData", "create SmsOlvan privada", "set SmsOlvan privada"}},
        {"cannot be made",
         kAccessDenied,
         0,
         false,
         {"parents ProgramData", "create SmsOlvan privada"}},
    };
    for (const auto& c : cases) {
        Roteiro r{c.create_result, c.set_result, {}, {}, 0};
        auto done =
            make_private_dir_with(path_from_utf8("C:\\ProgramData\\SmsOlvan"), r.chamadas());
        EXPECT_EQ(done.has_value(), c.ok) << c.name;
        EXPECT_EQ(r.calls, c.calls) << c.name;
    }
    Roteiro r;
    EXPECT_TRUE(allow_users_to_run_with(path_from_utf8("C:\\ProgramData\\SmsOlvan\\sms-agent.exe"),
                                        r.chamadas()));
    EXPECT_EQ(r.calls, std::vector<std::string>{"set sms-agent.exe exe"});
}

// A folder a standard user made (and filled) before the first admin run: its entries change
// hands, a planted junction is deleted without being followed, what SYSTEM or Administrators
// own (the installed exe with its Users rights) is left as it is.
TEST(PastaSegura, AnExistingFoldersContentsAreTakenOverAndLinksRemoved) {
    constexpr unsigned long kAlreadyExists = 183, kAccessDenied = 5, kNotFound = 2;
    auto entry = [](bool dir, bool link, bool trusted, unsigned long error = 0) {
        EntradaAberta e;
        e.directory = dir;
        e.link = link;
        e.trusted_owner = trusted;
        e.error = error;
        return e;
    };
    Roteiro r{kAlreadyExists, 0, {}, {}, 0};
    r.entries = {
        {"C:\\ProgramData\\SmsOlvan\\credenciais", entry(true, false, false)},
        {"C:\\ProgramData\\SmsOlvan\\credenciais\\x.bin", entry(false, false, false)},
        {"C:\\ProgramData\\SmsOlvan\\fila", entry(true, true, false)},
        {"C:\\ProgramData\\SmsOlvan\\logs", entry(true, false, true)},
        {"C:\\ProgramData\\SmsOlvan\\logs\\icacls.exe", entry(false, false, false)},
        {"C:\\ProgramData\\SmsOlvan\\sms-agent.exe", entry(false, false, true)},
        {"C:\\ProgramData\\SmsOlvan\\sumiu.tmp", entry(false, false, false, kNotFound)},
    };
    ASSERT_TRUE(make_private_dir_with(path_from_utf8("C:\\ProgramData\\SmsOlvan"), r.chamadas()));
    const std::vector<std::string> expected = {
        "parents ProgramData",
        "create SmsOlvan privada",
        "set SmsOlvan privada", // the folder first: nobody can add to it during the walk
        "list SmsOlvan",
        "open credenciais",
        "set entry credenciais privada",
        "list credenciais",
        "open x.bin",
        "set entry x.bin privada",
        "open fila",
        "remove link fila", // not listed, not walked into
        "open logs",
        "list logs",
        "open icacls.exe",
        "set entry icacls.exe privada",
        "open sms-agent.exe", // ours already: its Users rights stay
        "open sumiu.tmp",     // gone since the listing
    };
    EXPECT_EQ(r.calls, expected);

    // An entry that cannot be taken stops it, naming the entry: nothing is read from a folder
    // that is not wholly ours.
    Roteiro negado{kAlreadyExists, 0, {}, {}, kAccessDenied};
    negado.entries = {{"C:\\ProgramData\\SmsOlvan\\a.json", entry(false, false, false)}};
    auto r2 = make_private_dir_with(path_from_utf8("C:\\ProgramData\\SmsOlvan"), negado.chamadas());
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().message.find("a.json"), std::string::npos) << r2.error().message;
    Roteiro fechado{kAlreadyExists, 0, {}, {}, 0};
    fechado.entries = {
        {"C:\\ProgramData\\SmsOlvan\\b.json", entry(false, false, false, kAccessDenied)}};
    EXPECT_FALSE(
        make_private_dir_with(path_from_utf8("C:\\ProgramData\\SmsOlvan"), fechado.chamadas()));
}

TEST(PastaSegura, TheRealCallsWorkAndWhatIsStoredIsOurs) {
    test::TempDir tmp;
    const auto nova = tmp / "nova" / "SmsOlvan";
    ASSERT_TRUE(make_private_dir(nova));
    const auto velha = tmp / "SmsOlvan";
    ASSERT_TRUE(create_dirs(velha / "credenciais")); // as a standard user could have made it
    ASSERT_TRUE(write_file(velha / "credenciais" / "x.bin", "segredo"));
    // A planted link to a folder elsewhere: removed, what it pointed at untouched.
    const auto alvo = tmp / "alvo";
    ASSERT_TRUE(create_dirs(alvo));
    ASSERT_TRUE(write_file(alvo / "dele.txt", "x"));
    const bool linked =
        CreateSymbolicLinkW((velha / "fila").c_str(), alvo.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY |
                                SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE;
    auto taken = make_private_dir(velha);
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_TRUE(std::filesystem::exists(velha / "credenciais" / "x.bin")) << "nothing is lost";
    if (linked) {
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::is_symlink(velha / "fila", ec));
        EXPECT_FALSE(std::filesystem::exists(velha / "fila", ec));
        EXPECT_TRUE(std::filesystem::exists(alvo / "dele.txt"));
    }
    ASSERT_TRUE(make_private_dir(velha)); // every writer runs it again
    ASSERT_TRUE(write_file(velha / "sms-agent.exe", "MZ"));
    ASSERT_TRUE(allow_users_to_run(velha / "sms-agent.exe"));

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
