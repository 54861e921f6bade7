/*
 * Checks the lookup from command codes to the names used in logs. A few picked codes go through
 * Q2CmdName first; then the table behind the names is compared row by row with kAllNames, a second
 * list kept here by hand. The final test runs the lookup over a range wider than the codes, so
 * that codes without a name are covered too. A command added to the table needs its row in
 * kAllNames at the same place, and the expected size raised.
 */
#include "drivers/q2/proto/Q2Command.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>

namespace q2 {

// A code and the name expected for it; an empty name means that the lookup must find nothing.
struct NamedCode {
    int32_t code;
    const char* name;
};

class Q2CommandNameTest : public ::testing::TestWithParam<NamedCode> {};

// A code without a name gives an empty text, so a caller gets no error for an unknown code.
TEST_P(Q2CommandNameTest, LooksUpTheName)
{
    EXPECT_EQ(Q2CmdName(GetParam().code), GetParam().name);
}

// The picks include both ends of the table, -1 and 0x100, and the codes just outside them, -2 and
// 0x101, where an error in a range check would show.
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

namespace {

// Every code and name of the command enumeration, in code order; 0x70 has two
// names and the first is the one logged.
const NamedCode kAllNames[] = {
    {-1, "Q2CMD_NULLCMD"},
    {0x00, "Q2CMD_SYNCSEQNO"},
    {0x01, "Q2CMD_RESET"},
    {0x02, "Q2CMD_SINGLE"},
    {0x03, "Q2CMD_SEQUENCE"},
    {0x04, "Q2CMD_STOP"},
    {0x05, "Q2CMD_PREP"},
    {0x06, "Q2CMD_PREP_SINGLE_TIME"},
    {0x07, "Q2CMD_REPLENISH"},
    {0x08, "Q2CMD_PROCESS_ON_OFF"},
    {0x09, "Q2CMD_QUERYSTATE"},
    {0x0A, "Q2CMD_SLEEP"},
    {0x0B, "Q2CMD_WAKEUP"},
    {0x0C, "Q2CMD_READ_GRID_STATUS"},
    {0x0D, "Q2CMD_SET_SHOCK_TIME"},
    {0x0E, "Q2CMD_READ_SHOCK_LOG"},
    {0x0F, "Q2CMD_CLEAR_SHOCK_LOG"},
    {0x10, "Q2CMD_SYNC_TRIGGER"},
    {0x11, "Q2CMD_RECEIVE_IMAGE_DONE"},
    {0x12, "Q2CMD_EXPOSURE_WINDOW_CLOSE"},
    {0x13, "Q2CMD_SET_SHOCK_THRESHOLD"},
    {0x14, "Q2CMD_SET_SHOCK_WARRANTY_THRESHOLD"},
    {0x15, "Q2CMD_READ_SHOCK_THRESHOLD"},
    {0x16, "Q2CMD_CLEAR_WARRANTY_SHOCK_LOG"},
    {0x17, "Q2CMD_AEC_EXPOSURE_REQ"},
    {0x18, "Q2CMD_EXPOSURE_TERMINATE"},
    {0x19, "Q2CMD_POWEROFF"},
    {0x1A, "Q2CMD_DEEP_SLEEP"},
    {0x20, "Q2CMD_HW_POST"},
    {0x21, "Q2CMD_FREESYNC_GHOSTIMG_CAPTURE"},
    {0x22, "Q2CMD_FREE_PREP_SINGLE_TIME"},
    {0x23, "Q2CMD_FREE_SEQUENCE"},
    {0x24, "Q2CMD_REPLENISH_WITH_FRAMENO"},
    {0x25, "Q2CMD_PREOFFSET_TEMP_CAP"},
    {0x26, "Q2CMD_ACQ2"},
    {0x27, "Q2CMD_GET_PERIPHERAL"},
    {0x29, "Q2CMD_ACQ2_PREEXP"},
    {0x30, "Q2CMD_HEARTBEAT_PACKET_NOTICE"},
    {0x31, "Q2CMD_UPDATE_TEMPLATE"},
    {0x32, "Q2CMD_PREEMPTION_LOCK"},
    {0x33, "Q2CMD_UNLOCK_PREEMPTION"},
    {0x50, "Q2CMD_FREESYNC_BUSY"},
    {0x51, "Q2CMD_INITIALIZATION"},
    {0x52, "Q2CMD_FREESYNC_UNLOCK"},
    {0x60, "Q2CMD_ONLINE"},
    {0x61, "Q2CMD_WIFI_INFO"},
    {0x62, "Q2CMD_AP_INFO"},
    {0x63, "Q2CMD_POWER_INFO"},
    {0x64, "Q2CMD_SELFTEST_INFO"},
    {0x65, "Q2CMD_READ_DEV_INFO"},
    {0x66, "Q2CMD_READ_WIFI_SCAN_LIST"},
    {0x67, "Q2CMD_SET_CHECKIDTIME"},
    {0x69, "Q2CMD_ORPHAN_IMAGE_CHECK"},
    {0x6E, "Q2CMD_WRITE_CUSTOM_USER_ROM"},
    {0x6F, "Q2CMD_READ_CUSTOM_USER_ROM"},
    {0x70, "Q2CMD_BATTERY_INFO"},
    {0x70, "Q2CMD_WRITE_RESERVE"},
    {0x71, "Q2CMD_READ_RESERVE"},
    {0x72, "Q2CMD_RESET_ROM"},
    {0x73, "Q2CMD_READLOG"},
    {0x74, "Q2CMD_WRITE"},
    {0x75, "Q2CMD_READ"},
    {0x76, "Q2CMD_WRITE_ROM_T"},
    {0x78, "Q2CMD_TEMPERATURE"},
    {0x79, "Q2CMD_HUMIDITY"},
    {0x7A, "Q2CMD_WRITECTRLBOX"},
    {0x7B, "Q2CMD_READCTRLBOX"},
    {0x7E, "Q2CMD_READ_DRCONFIG_SN"},
    {0x7F, "Q2CMD_WRITE_DRCONFIG_SN"},
    {0xC2, "Q2CMD_GET_LAST_IMAGE_ID"},
    {0xC3, "Q2CMD_GET_IMAGE_DATA_BY_IMAGE_ID"},
    {0xC4, "Q2CMD_PUSH_INFORMATION_TO_SDK"},
    {0xC5, "Q2CMD_ENTER_SPECIAL_WORK_FLOW"},
    {0xC6, "Q2CMD_QUIT_SPECIAL_WORK_FLOW"},
    {0xC7, "Q2CMD_QUERY_STITCHING_IMAGE"},
    {0xC8, "Q2CMD_CLEAR_STITCHING_IMAGE"},
    {0xC9, "Q2CMD_GET_FPD_SELF_TEST_INFO"},
    {0xE0, "Q2CMD_INIT_FIRMWARE_UPDATA"},
    {0xE1, "Q2CMD_FIRMWAREUPDATA"},
    {0xE2, "Q2CMD_INIT_CORRECTIONFILE_UPDATE"},
    {0xE3, "Q2CMD_CORRECTIONFILE_UPDATE"},
    {0xE4, "Q2CMD_RELOAD_FW"},
    {0xE5, "Q2CMD_ABORT_UPDATE"},
    {0xE6, "Q2CMD_MANAGE_FILE"},
    {0xE7, "Q2CMD_READ_SPECIFIED_FILE"},
    {0xE8, "Q2CMD_UPDATE_FINISH"},
    {0xEA, "Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG"},
    {0xEB, "Q2CMD_ASYNC_CMD_FINISH"},
    {0xEC, "Q2CMD_CREATE_DYNA_TEMP"},
    {0x100, "Q2CMD_CONTROL_RELEASE"},
};

} // namespace

TEST(Q2CommandTableTest, HoldsEveryNameOnce)
{
    // The table has one row for each name, not for each code, so its size is one more than the
    // number of codes.
    const auto table = Q2CmdNameTable();
    // 89 codes, 0x70 with two names.
    EXPECT_EQ(table.size(), 90u);
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_TRUE(table[i].name.starts_with("Q2CMD_")) << table[i].name;
        // Starting at i + 1 compares each pair of names once and no name with itself. Codes are
        // not compared, because 0x70 rightly appears twice.
        for (size_t j = i + 1; j < table.size(); ++j) EXPECT_NE(table[i].name, table[j].name);
    }
}

TEST(Q2CommandTableTest, HoldsEveryCodeAndNameInCodeOrder)
{
    const auto table = Q2CmdNameTable();
    // A fatal check, because the loop uses the table's index on kAllNames and would read past its
    // end if the table were longer.
    ASSERT_EQ(table.size(), std::size(kAllNames));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].code, kAllNames[i].code) << kAllNames[i].name;
        // With two rows for 0x70, this also fixes their order: the battery name has to come first,
        // as the lookup returns the first match.
        EXPECT_EQ(table[i].name, kAllNames[i].name);
    }
    // The two enumerators are one value, so code that switches on commands cannot have a case for
    // each.
    EXPECT_EQ(Q2CMD_WRITE_RESERVE, Q2CMD_BATTERY_INFO);
}

TEST(Q2CommandTableTest, EveryCodeGivesItsFirstNameAndOnlyThoseCodesHaveOne)
{
    // Runs from below the lowest code, -1, to 0x1FF, well past the highest, 0x100, so gaps and
    // both outer sides are tried.
    for (int32_t code = -2; code < 0x200; ++code) {
        // Stays empty when no row matches, which is the result expected for a code without a name.
        std::string_view expected;
        for (const NamedCode& row : kAllNames)
            if (row.code == code) {
                expected = row.name;
                // Stopping at the first match gives 0x70 its battery name; going on would replace
                // it with Q2CMD_WRITE_RESERVE.
                break;
            }
        EXPECT_EQ(Q2CmdName(code), expected) << "code 0x" << std::hex << code;
    }
}

} // namespace q2
