// The CNMI and CPMS settings chosen from what a module lists. The "=?" answers are copied from
// the modules' AT manuals named beside each case.

#include "parse/suporte.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sms::parse {
namespace {

struct CasoCnmi {
    const char* fonte;
    const char* resposta;
    std::optional<std::string> escolha;
};

TEST(SuporteTest, CnmiChosenFromTheListedRanges) {
    const CasoCnmi casos[] = {
        // The standard line where every value is listed.
        {"Enfora GSM1308 AT Command Set Reference, AT+CNMI",
         "+CNMI: (0-2), (0-3), (0,2), (0,1), (0,1)", "2,1,0,0,0"},
        // No mode 2: mode 3 forwards directly, so nothing is discarded.
        {"Motorola g20 AT Commands Reference, +CNMI example", "+CNMI: (0,3),(0-2),(0,2),(0),(0)",
         "3,1,0,0,0"},
        {"Motorola G24-L AT Commands Reference, +CNMI example",
         "+CNMI: (0,3),(0-2),(0,2),(0-2),(0)", "3,1,0,0,0"},
        // Siemens/Cinterion: <bfr> 1 is the only value ("TA buffer ... is cleared").
        {"Siemens AT Command Set for L55 Platform / Cinterion MC55 AT+CNMI <bfr>",
         "+CNMI: (0-3),(0-3),(0,2,3),(0-2),(1)", "2,1,0,0,1"},
        // Mode 2 refused, only mode 1 besides 0 (a SIMCom 3G firmware).
        {"mode 2 refused, as some SIMCom 3G firmwares do (constructed, not a manual copy)",
         "+CNMI: (0,1),(0-3),(0,2),(0-2),(0,1)", "1,1,0,0,0"},
        // bm without 0: the lowest listed.
        {"bm list without 0", "+CNMI: (2),(1),(2,3),(0),(0)", "2,1,2,0,0"},
        // Nothing announces a stored message by index.
        {"values documented for Nordic nRF91 AT+CNMI (mode 0/3, mt 0/2 only)",
         "+CNMI: (0,3),(0,2),(0),(0,1),(1)", std::nullopt},
        {"modes 0 only", "+CNMI: (0),(0-3),(0),(0),(0)", std::nullopt},
    };
    for (const auto& c : casos) {
        auto listas = parse_cnmi_test({c.resposta});
        ASSERT_TRUE(listas) << c.fonte;
        EXPECT_EQ(choose_cnmi(*listas), c.escolha) << c.fonte;
    }
}

TEST(SuporteTest, CnmiTestRepliesThatCannotBeRead) {
    EXPECT_FALSE(parse_cnmi_test({}));
    EXPECT_FALSE(parse_cnmi_test({"+CPMS: (\"SM\")"}));
    EXPECT_FALSE(parse_cnmi_test({"+CNMI: (a-b),(1)"}));
    EXPECT_FALSE(parse_cnmi_test({"+CNMI: (3-1),(1)"}));
    EXPECT_FALSE(parse_cnmi_test({"+CNMI: (0-2)"}));
    // Bare values count as one-value lists.
    auto bare = parse_cnmi_test({"+CNMI: 2,1,0,0,0"});
    ASSERT_TRUE(bare);
    EXPECT_EQ(choose_cnmi(*bare), "2,1,0,0,0");
}

struct CasoCpms {
    const char* fonte;
    const char* resposta;
    std::vector<std::string> escolha;
};

TEST(SuporteTest, CpmsChosenFromTheListedStorages) {
    const CasoCpms casos[] = {
        // Two settable storages only.
        {"Wavecom AT Commands Interface Guide, +CPMS test command",
         "+CPMS: ((\"SM\",\"BM\",\"SR\"),(\"SM\"))",
         {"SM", "SM"}},
        {"SIMCom SIM800 Series AT Command Manual, AT+CPMS",
         "+CPMS: (\"SM\",\"ME\",\"SM_P\",\"ME_P\",\"MT\"),(\"SM\",\"ME\",\"SM_P\",\"ME_P\",\"MT\"),"
         "(\"SM\",\"ME\",\"SM_P\",\"ME_P\",\"MT\")",
         {"SM", "SM", "SM"}},
        {"Quectel EC2x AT Commands Manual, AT+CPMS",
         "+CPMS: (\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\")",
         {"SM", "SM", "SM"}},
        {"Cinterion MC55 AT Command Set, AT+CPMS",
         "+CPMS: (\"MT\",\"SM\",\"ME\"),(\"MT\",\"SM\",\"ME\"),(\"MT\",\"SM\",\"ME\")",
         {"SM", "SM", "SM"}},
        // No "SM" at all (the SIM's storage not offered): the phone's own.
        {"a module without SIM storage (constructed)",
         "+CPMS: (\"ME\",\"MT\"),(\"ME\",\"MT\"),(\"ME\",\"MT\")",
         {"ME", "ME", "ME"}},
        {"MT only", "+CPMS: (\"MT\"),(\"MT\"),(\"MT\")", {"MT", "MT", "MT"}},
        // The write storage lacks the read storage: its own preference.
        {"mixed lists", "+CPMS: (\"SM\",\"BM\"),(\"ME\"),(\"SM\")", {"SM", "ME", "SM"}},
        {"one list", "+CPMS: (\"SM\",\"ME\")", {"SM"}},
    };
    for (const auto& c : casos) {
        auto listas = parse_cpms_test({c.resposta});
        ASSERT_TRUE(listas) << c.fonte;
        EXPECT_EQ(choose_cpms(*listas), c.escolha) << c.fonte;
    }
    EXPECT_EQ(cpms_command({"SM", "SM"}), "AT+CPMS=\"SM\",\"SM\"");
    EXPECT_FALSE(parse_cpms_test({"OK"}));
    EXPECT_FALSE(parse_cpms_test({"+CPMS: ()"}));
}

TEST(SuporteTest, ReadForms) {
    EXPECT_EQ(parse_cnmi_read({"+CNMI: 2,1,0,0,0"}), (Valores{2, 1, 0, 0, 0}));
    EXPECT_EQ(parse_cnmi_read({"+CNMI: 0,0,0,0,0"}), (Valores{0, 0, 0, 0, 0}));
    EXPECT_FALSE(parse_cnmi_read({"OK"}));
    EXPECT_EQ(parse_csms_service({"+CSMS: 1,1,1,1"}), 1u);
    EXPECT_EQ(parse_csms_service({"+CSMS: 0,1,1,1"}), 0u);
    EXPECT_FALSE(parse_csms_service({}));
    // TS 27.005 3.2.2: <mem1>,<used1>,<total1>,<mem2>,...
    EXPECT_EQ(parse_cpms_read({"+CPMS: \"SM\",30,30,\"SM\",30,30,\"SM\",30,30"}),
              (Ocupacao{30, 30}));
    EXPECT_EQ(parse_cpms_read({"+CPMS: \"SM\",3,30,\"SM\",3,30,\"ME\",0,100"}), (Ocupacao{0, 100}));
    // Two storages (Wavecom): the first.
    EXPECT_EQ(parse_cpms_read({"+CPMS: \"SM\",12,20,\"SM\",12,20"}), (Ocupacao{12, 20}));
    EXPECT_FALSE(parse_cpms_read({"+CPMS: \"SM\""}));
}

} // namespace
} // namespace sms::parse
