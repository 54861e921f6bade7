// The Corvo command-name table: the 78 command codes the Corvo panels answer
// to, in their order, each with its Q2 name (0x70 with its second name),
// and lookups of codes outside it giving an empty name.
#include "drivers/corvo/proto/CorvoCommandNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvo {

namespace namestest {

// The 78 command codes the Corvo panels answer to, in the table's order.
const std::vector<int32_t> kCorvoCodes = {
    -1,  0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,
    19,  20,  21,  22,  23,  24,  25,  32,  33,  34,  35,  36,  37,  38,  39,  41,  48,  49,  50,  51,
    80,  81,  82,  96,  97,  98,  99,  100, 101, 102, 103, 105, 112, 113, 114, 115, 116, 117, 118, 120,
    121, 122, 123, 126, 127, 224, 225, 226, 227, 228, 229, 230, 231, 232, 234, 235, 236, 256,
};

TEST(CorvoCommandNamesTest, TableHoldsTheCorvoCodesInOrderWithTheirQ2Names)
{
    ASSERT_EQ(kCorvoCodes.size(), kCommandNameCount);
    ASSERT_EQ(CommandNames().size(), kCommandNameCount);
    for (size_t i = 0; i < kCorvoCodes.size(); ++i) {
        const q2::Q2CmdNameRow& row = CommandNames()[i];
        EXPECT_EQ(row.code, kCorvoCodes[i]) << i;
        // Every name is the shared Q2 name of its code, but for 0x70.
        if (row.code != 0x70) {
            EXPECT_EQ(row.name, q2::Q2CmdName(row.code)) << row.code;
        }
        EXPECT_EQ(CommandName(row.code), row.name);
    }
}

struct LookupCase {
    int32_t code;
    const char* name;
};

class CorvoCommandNameLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(CorvoCommandNameLookupTest, NameOfCode)
{
    EXPECT_EQ(std::string(CommandName(GetParam().code)), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CorvoCommandNameLookupTest,
    ::testing::Values(LookupCase{0x70, "Q2CMD_WRITE_RESERVE"}, LookupCase{-1, "Q2CMD_NULLCMD"},
                      LookupCase{0, "Q2CMD_SYNCSEQNO"}, LookupCase{256, "Q2CMD_CONTROL_RELEASE"},
                      LookupCase{236, "Q2CMD_CREATE_DYNA_TEMP"},
                      // Brisa's codes that a Corvo panel does not know.
                      LookupCase{0x1A, ""}, LookupCase{0x6E, ""}, LookupCase{0xC2, ""},
                      // No command at all.
                      LookupCase{26 + 1000, ""}, LookupCase{-2, ""}, LookupCase{255, ""}));

} // namespace namestest

} // namespace corvo
