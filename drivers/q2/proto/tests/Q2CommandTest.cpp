#include "drivers/q2/proto/Q2Command.h"

#include <gtest/gtest.h>

#include <string>

struct NamedCode {
    int32_t code;
    const char* name;
};

class Q2CommandNameTest : public ::testing::TestWithParam<NamedCode> {};

TEST_P(Q2CommandNameTest, LooksUpTheName)
{
    EXPECT_EQ(Q2CmdName(GetParam().code), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Codes, Q2CommandNameTest,
                         ::testing::Values(NamedCode{-1, "Q2CMD_NULLCMD"}, NamedCode{0x00, "Q2CMD_SYNCSEQNO"},
                                           NamedCode{0x04, "Q2CMD_STOP"}, NamedCode{0x1A, "Q2CMD_DEEP_SLEEP"},
                                           NamedCode{0x29, "Q2CMD_ACQ2_PREEXP"},
                                           NamedCode{0x70, "Q2CMD_BATTERY_INFO"},
                                           NamedCode{0x7F, "Q2CMD_WRITE_DRCONFIG_SN"},
                                           NamedCode{0xEC, "Q2CMD_CREATE_DYNA_TEMP"},
                                           NamedCode{0x100, "Q2CMD_CONTROL_RELEASE"},
                                           // no names: pushes 0xF0 and 0xFE, gaps, out of range
                                           NamedCode{0xF0, ""}, NamedCode{0xFE, ""}, NamedCode{0x28, ""},
                                           NamedCode{0x1B, ""}, NamedCode{0x101, ""}, NamedCode{-2, ""}));

TEST(Q2CommandTableTest, HoldsEveryNameOnceAndNeverGrows)
{
    const auto table = Q2CmdNameTable();
    // 89 codes, 0x70 with two names.
    EXPECT_EQ(table.size(), 90u);
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_TRUE(table[i].name.starts_with("Q2CMD_")) << table[i].name;
        for (size_t j = i + 1; j < table.size(); ++j) EXPECT_NE(table[i].name, table[j].name);
    }
    // Asking for unknown codes adds nothing.
    for (int32_t code = 0; code < 0x200; ++code) (void)Q2CmdName(code);
    EXPECT_EQ(Q2CmdNameTable().size(), 90u);
    EXPECT_EQ(Q2CMD_WRITE_RESERVE, Q2CMD_BATTERY_INFO);
}
