// The correction flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/correction/Q2CorrectionFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kCorrectionWaitRows[] = {
    {"SettingHWOffset", 1, "0x76", "6000+subjoin",
     R"(debug "CDetectorQ2::SettingHWOffset timeout.", owner fails 22 -> 0)",
     R"(debug "CDetectorQ2::SettingHWOffset failed, error code:%d"(code), owner fails answer -> 0)",
     R"(call -> 1)",
     ""},
    {"CheckingHwOffset", 1, "0x75", "3000+subjoin",
     R"(debug "CDetectorQ2::CheckingHwOffset timeout.", owner fails 22 -> 0)",
     R"(owner fails answer -> 0)",
     R"(call -> 0)",
     ""},
    {"SettingHWGain", 1, "0xe6", "5000+subjoin",
     R"(debug "CDetectorQ2::timeout %d"(elapsed), owner fails 22 -> 0)",
     R"(owner fails answer -> 0)",
     R"(hook -> 1)",
     ""},
    {"SettingHWDefect", 1, "0xe6", "5000+subjoin",
     R"(debug "CDetectorQ2::timeout %d"(elapsed), owner fails 22 -> 0)",
     R"(owner fails answer -> 0)",
     R"(hook -> 1)",
     ""},
    {"WaitHwTemplateInfo", 1, "0xe6", "exactly 3000",
     R"(warn "CDetectorQ2::Read template file list failed!.timeout:%d!"(elapsed), owner fails 21 -> 1)",
     R"(alarm "CDetectorQ2::Can not get Hardware correct data, ErrorCode:%d"(code), owner fails 21 -> 1)",
     R"(call -> 1)",
     ""},
    {"WaitTemplateFileList", 1, "0xe6", "exactly 3000",
     R"(warn "CDetectorQ2::Read file list failed from FPDs timeout:%d!"(elapsed), fail 22, resume -> 1)",
     R"(post 94, fail answer, resume -> 1)",
     R"(call, succeed, resume -> 1)",
     ""},
    {"WaitHwGenTemplateAck", 1, "0x31", "exactly 3000",
     R"(warn "CDetectorQ2::Hw Gen template failed, timeout:%d!"(elapsed), post 94, fail 22, resume -> 0)",
     R"(post 94, fail answer, resume -> 0)",
     R"(call, restart -> 1)",
     ""},
};
// clang-format on

} // namespace

// Compares the waits that the correction flow declares with the rows above, so a limit, text or
// outcome changed on one side alone is meant to show up here. A row describes a wait in words and
// runs no clock; ServiceWaitTest.cpp measures some of the same waits in ticks. For example
// "6000+subjoin" for SettingHWOffset is the 6300 ms of its RomWrite case, where the subjoin delay
// is 300, and "exactly 3000" stays 3000 there.
TEST(CorrectionWaitTable, EveryWaitHasItsRow)
{
    // The span takes its length from the array, seven rows at present, so a row added above is
    // passed on with no count to keep in step.
    q2waittable::CheckWaitTable(CQ2CorrectionFlow::Waits::All(), std::span<const WaitRow>(kCorrectionWaitRows));
}

} // namespace q2
