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
         {"parents ProgramData", "create SmsOlvan privada", "set SmsOlvan privada"}},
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
        Roteiro r{c.create_result, c.set_result, {}};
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

TEST(PastaSegura, TheRealCallsWorkAndWhatIsStoredIsOurs) {
    test::TempDir tmp;
    const auto nova = tmp / "nova" / "SmsOlvan";
    ASSERT_TRUE(make_private_dir(nova));
    const auto velha = tmp / "SmsOlvan";
    ASSERT_TRUE(create_dirs(velha)); // as a standard user could have made it
    ASSERT_TRUE(make_private_dir(velha));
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
