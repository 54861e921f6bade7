// The configuration flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/config/Q2ConfigFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kConfigWaitRows[] = {
    {"ReadDConfig", 1, "0x75", "3000+subjoin",
     R"(debug "CDetectorQ2::ReadDConfig timeout %d"(elapsed), fail 24, resume -> 1)",
     R"(debug "CDetectorQ2::ReadDConfig failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(hook, state 1 -> 1)",
     ""},
    {"WriteDConfig", 1, "0x74", "6000+subjoin",
     R"(debug "CDetectorQ2::WriteDConfig timeout 3s.", post 96, fail 24, resume -> 0)",
     R"(debug "CDetectorQ2::WriteDConfig failed, error code:%d"(code), post 96, fail answer, state 1 -> 0)",
     R"(debug "CDetectorQ2::WriteDConfig succeed and read it.", call -> 1)",
     ""},
    {"DConfigWrittingRomT", 1, "0x76", "6000+subjoin",
     R"(debug "CDetectorQ2::DConfigWrittingRomT timeout 3s.", post 96, fail 24, resume -> 0)",
     R"(debug "CDetectorQ2::DConfigWrittingRomT failed, error code:%d"(code), post 96, fail answer, state 1 -> 0)",
     R"(debug "CDetectorQ2::DConfigWrittingRomT succeed and read it.", call -> 1)",
     ""},
    {"RecoverConfig", 1, "0x72", "6000+subjoin",
     R"(debug "CDetectorQ2::RecoverConfig timeout 3s.", post 96, fail 24, resume -> 0)",
     R"(debug "CDetectorQ2::RecoverConfig failed, error code:%d"(code), post 96, fail answer, state 1 -> 0)",
     R"(debug "CDetectorQ2::RecoverConfig succeed and read it.", call -> 1)",
     ""},
    {"DConfigReadingRom", 1, "0x7e", "10000+subjoin",
     R"(debug "CDetectorQ2::DConfigReadingRom timeout %d"(elapsed), fail 24, resume, state 1 -> 1)",
     R"(debug "CDetectorQ2::DConfigReadingFacRom failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::DConfigReadingRom: get ReadDConfigRom data", succeed, state 1 -> 1)",
     ""},
    {"DConfigWrittingRom", 1, "0x7f", "15000+subjoin",
     R"(debug "CDetectorQ2::DConfigWrittingRom timeout 15s.", post 96, fail 24, resume -> 0)",
     R"(debug "CDetectorQ2::DConfigWrittingRom failed, error code:%d"(code), post 96, fail answer, state 1 -> 0)",
     R"(debug "CDetectorQ2::DConfigWrittingRom succeed and read it.", hook -> 0)",
     ""},
};
// clang-format on

} // namespace

// Compares each wait the flow lists with its expected row as text: name, step, command byte,
// limit, then what happens on silence, error and success. Numbers stand for the constants: "post
// 96" is kMsgWriteFailed, "fail 24" is kResponseTimeout and "state 1" is Ready. Changing
// kWriteWaitMs therefore means editing three rows, since WriteDConfig, DConfigWrittingRomT and
// RecoverConfig share it.
TEST(ConfigWaitTable, EveryWaitHasItsRow)
{
    // The rows show a hook or call without its function's name, so they fix the place of such a
    // step in the sequence but not what it does. The order of operations is part of the text:
    // moving the post behind the fail in a wait changes its row.
    q2waittable::CheckWaitTable(CQ2ConfigFlow::Waits::All(), std::span<const WaitRow>(kConfigWaitRows));
}

} // namespace q2
