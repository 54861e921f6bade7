// GetAck on answers parked by OnPacket: the result byte's codes and texts,
// the successful answers' records, the answer that counts as not arrived,
// and an answer decoded again on every call.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ReceiveFixture.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;

// One answer and what its decoding must yield. The answer is built from `cmd`, `result` and
// `payload`; the other fields are GetAck's return value, the code it writes and a piece of the
// log.
struct ResultCase {
    const char* name;
    uint8_t cmd;
    uint8_t result;
    Bytes payload;
    // True in each row of the table, error answers included: the return value says that an answer
    // has arrived, and `code` says how the command went. The tests further down cover answers that
    // are not found.
    bool found;
    uint32_t code;
    const char* text; ///< a log line the decoding writes
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe a failing
// parameter; without it the struct would be printed as raw bytes.
void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }

class Q2AckResultTest : public Q2ReceiveTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(Q2AckResultTest, Decodes)
{
    const ResultCase& c = GetParam();
    Respond(c.cmd, c.result, c.payload);
    // No row expects 12345, so a path through GetAck that leaves `code` unwritten fails the
    // comparison below.
    uint32_t code = 12345;
    EXPECT_EQ(detector->GetAck(c.cmd, code), c.found);
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(Contains(Log(), c.text)) << c.text;
    // GetAck reads the parked answer without taking it out, so the store still holds one entry
    // after the lookup.
    EXPECT_EQ(detector->Link().Responses().Count(), 1u) << "the answer stays parked";
}

// The result byte picks the code, and for some values the payload refines it. Busy (0x86) maps
// sub-codes 1 to 11 to 1017 plus the sub-code, so 4 gives 1021, while 0, 12 or no sub-code gives
// 1007. FTP (0xC3) maps outcomes 1 to 7 to 2000 plus the outcome. Success (0x80) can still end in
// an error from the payload: the self test sends a count and then pairs of item and result, so a
// count of 3 with a failed or absent pair gives 1041.
const ResultCase kResultCases[] = {
    {"GeneralError", 0x78, 0xA3, {}, true, 1001, "CDetectorQ2[ACK]::[cmd:78]General detector error[ack:a3]"},
    {"NotSupported", 0x78, 0x81, {}, true, 1005, "CDetectorQ2::Not support cmd:0x78"},
    {"BusyMcu", 0x78, 0x86, {4}, true, 1021, "CDetectorQ2[ACK]::[cmd:78]FPD busy, error code: 0x4"},
    {"BusyUnknownSubCode", 0x78, 0x86, {12}, true, 1007, "FPD busy, error code: 0xc"},
    {"BusyWithoutSubCode", 0x78, 0x86, {}, true, 1007, "FPD busy, error code: 0x0"},
    {"ControlBox", 0x78, 0xA5, {}, true, 1002, "General control box error[ack:a5]"},
    {"GSensor", 0x78, 0xB1, {}, true, 1004, "General GSensor error[ack:b1]"},
    {"ParameterError", 0x78, 0xC2, {}, true, 20, "[cmd:78]Command parameters error"},
    {"FtpNoFile", 0xE7, 0xC3, {0xB2}, true, 1015, "[cmd:e7]Ftp file not exist in detector error"},
    {"FtpLogin", 0xE7, 0xC3, {1}, true, 2001, "[cmd:e7]Ftp open or login failed"},
    {"FtpOther", 0xE7, 0xC3, {9}, true, 1016, "[cmd:e7]Ftp server access error"},
    {"OrphanImage", 0x02, 0xC5, {}, true, 1040, "Can not do acquisition due to orphan image exist error"},
    {"ExposureTimeout", 0x05, 0x87, {}, true, 0, "CDetectorQ2[ACK]::[cmd:5]Exposure timeout"},
    {"Success", 0x0F, 0x80, {}, true, 0, "CDetectorQ2::ACK OK[cmd:0xf]"},
    {"DeepSleepFiveBytes", 0x1A, 0x80, {1, 2, 3, 4, 5}, true, 20,
     "Detector Ack Deep Sleep Request, But Parameter Format is Wrong"},
    {"WindowCloseFailed", 0x12, 0x80, {1}, true, 5, "CDetectorQ2::Close Exposure Window Failed"},
    {"PeripheralFailed", 0x27, 0x80, {1}, true, 1008, "CDetectorQ2::Get SyncBox Peripheral Failed."},
    {"ReadFileMissing", 0xE7, 0x80, {0xB2}, true, 1015, "Read the specified file error, no such file."},
    {"SelfTestItemFails", 0xC9, 0x80, {3, 1, 0x80, 2, 0x81, 3, 0x80}, true, 1041,
     "CDetectorQ2::Fpd Self Test Item: 3......[Result: 0x80]"},
    {"SelfTestItemMissing", 0xC9, 0x80, {3, 1, 0x80, 2, 0x80}, true, 1041,
     "CDetectorQ2::Fpd Self Test Item: 2......[Result: 0x80]"},
    {"SelfTestPasses", 0xC9, 0x80, {2, 1, 0x80, 2, 0x80}, true, 0, "CDetectorQ2::ACK OK[cmd:0xc9]"},
    {"ClockSetFailed", 0x0D, 0x80, {0xB2, 0}, true, 1001, "CDetectorQ2::Setting RTC time failed."},
    {"ClockSet", 0x0D, 0x80, {0x80, 0}, true, 0, "CDetectorQ2::Setting RTC time succeed."},
    {"ClockReadFailed", 0x0D, 0x80, {0xB2, 0, 0, 0, 0, 0, 0, 0}, true, 1001, "CDetectorQ2::Read RTC time failed."},
    {"TemplateNotSelected", 0xE6, 0x80, {1, 1, 5}, true, 1005, "CDetectorQ2::ACK OK[cmd:0xe6]"},
    {"TemplateNotReady", 0xE6, 0x80, {3, 2, 0xC4}, true, 1017,
     "CDetectorQ2[ACK]::[cmd:e6-A]HW calibration template file not ready error"},
    {"OfflineListError", 0xEA, 0x80, {7, 1}, true, 1001, "CDetectorQ2::ACK OK[cmd:0xea]"},
    // Every row of the result-byte table, its range ends included.
    {"Occupied", 0x78, 0x8A, {}, true, 1008, "CDetectorQ2[ACK]::[cmd:78]Detector occupied"},
    {"SleepWakeupFailed", 0x78, 0x8B, {}, true, 1009, "CDetectorQ2[ACK]::[cmd:78]Sleep/Wakeup failed"},
    {"ExposureWhileAsleep", 0x78, 0x9A, {}, true, 1010,
     "CDetectorQ2[ACK]::[cmd:78]Exposure during detector sleeping"},
    {"ControlBoxFirst", 0x78, 0xA0, {}, true, 1002, "CDetectorQ2[ACK]::[cmd:78]General control box error[ack:a0]"},
    {"ControlBoxA2", 0x78, 0xA2, {}, true, 1002, "General control box error[ack:a2]"},
    {"ControlBoxA4", 0x78, 0xA4, {}, true, 1002, "General control box error[ack:a4]"},
    {"ControlBoxLast", 0x78, 0xA8, {}, true, 1002, "General control box error[ack:a8]"},
    {"UpgradeFirst", 0x78, 0xA9, {}, true, 1003, "CDetectorQ2[ACK]::[cmd:78]General firmware upgrade error[ack:a9]"},
    {"UpgradeLast", 0x78, 0xAA, {}, true, 1003, "General firmware upgrade error[ack:aa]"},
    {"GSensorFirst", 0x78, 0xAB, {}, true, 1004, "CDetectorQ2[ACK]::[cmd:78]General GSensor error[ack:ab]"},
    {"ExecuteTimeout", 0x78, 0xB2, {}, true, 1011, "CDetectorQ2[ACK]::[cmd:78]Command execute timeout"},
    {"FirmwareFallback", 0x78, 0xB3, {}, true, 1012, "CDetectorQ2[ACK]::[cmd:78]Detector firmware fallback"},
    {"NotInThisMode", 0x78, 0xC0, {}, true, 1013,
     "CDetectorQ2[ACK]::[cmd:78]The operation is not supported in current mode"},
    {"NoStorage", 0x78, 0xC1, {}, true, 1014, "CDetectorQ2[ACK]::[cmd:78]No enough storage space"},
    {"TemplateFileNotReady", 0x78, 0xC4, {}, true, 1017,
     "CDetectorQ2[ACK]::[cmd:78]HW calibration template file not ready error"},
    {"AboveTheTable", 0x78, 0xC6, {}, true, 1001, "General detector error[ack:c6]"},
    {"BelowTheTable", 0x78, 0x00, {}, true, 1001, "General detector error[ack:0]"},
    // The busy sub-codes.
    {"BusyInitialising", 0x78, 0x86, {1}, true, 1018, "FPD busy, error code: 0x1"},
    {"BusyLastCommand", 0x78, 0x86, {2}, true, 1019, "FPD busy, error code: 0x2"},
    {"BusyMode", 0x78, 0x86, {3}, true, 1020, "FPD busy, error code: 0x3"},
    {"BusyFpga", 0x78, 0x86, {5}, true, 1022, "FPD busy, error code: 0x5"},
    {"BusyFpgaTimeout", 0x78, 0x86, {6}, true, 1023, "FPD busy, error code: 0x6"},
    {"BusyGainTemplate", 0x78, 0x86, {7}, true, 1024, "FPD busy, error code: 0x7"},
    {"BusyOffsetTemplate", 0x78, 0x86, {8}, true, 1025, "FPD busy, error code: 0x8"},
    {"BusyTransferring", 0x78, 0x86, {9}, true, 1026, "FPD busy, error code: 0x9"},
    {"BusyRecovering", 0x78, 0x86, {10}, true, 1027, "FPD busy, error code: 0xa"},
    {"BusyFatal", 0x78, 0x86, {11}, true, 1028, "FPD busy, error code: 0xb"},
    {"BusyZero", 0x78, 0x86, {0}, true, 1007, "FPD busy, error code: 0x0"},
    // The rest of the FTP outcomes.
    {"FtpDir", 0xE7, 0xC3, {2}, true, 2002, "CDetectorQ2[ACK]::[cmd:e7]Ftp dir operate error"},
    {"FtpLocalFile", 0xE7, 0xC3, {3}, true, 2003, "CDetectorQ2[ACK]::[cmd:e7]Ftp local file open failed"},
    {"FtpUpload", 0xE7, 0xC3, {4}, true, 2004, "CDetectorQ2[ACK]::[cmd:e7]Ftp file upload failed"},
    {"FtpDownload", 0xE7, 0xC3, {5}, true, 2005, "CDetectorQ2[ACK]::[cmd:e7]Ftp file download failed"},
    {"FtpVerify", 0xE7, 0xC3, {6}, true, 2006, "CDetectorQ2[ACK]::[cmd:e7]Ftp file verify failed"},
    {"FtpFileType", 0xE7, 0xC3, {7}, true, 2007, "CDetectorQ2[ACK]::[cmd:e7]Ftp file type error"},
    {"FtpWithoutOutcome", 0xE7, 0xC3, {}, true, 1016, "CDetectorQ2[ACK]::[cmd:e7]Ftp server access error"},
};

// The case name becomes part of the test name, so a new row needs a name that is unique and made
// of letters, digits or underscores; GoogleTest refuses others.
INSTANTIATE_TEST_SUITE_P(Results, Q2AckResultTest, ::testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The panel's report on a file transfer: the stored transfer error, the one
// post and the log line, for every code the panel may send.
struct TransferCase {
    uint8_t code;
    // Also decides the expected post: 0 stands for success and goes with 219, and any other value
    // goes with 218.
    int32_t error;
    const char* text;
};

// The cast matters because a uint8_t is streamed as a character; code 33 would otherwise print as
// "!".
void PrintTo(const TransferCase& c, std::ostream* out) { *out << "code " << static_cast<int>(c.code); }

class Q2TransferResultTest : public Q2ReceiveTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(Q2TransferResultTest, StoresTheErrorAndPostsOnce)
{
    const TransferCase& c = GetParam();
    // A value that no case expects, so even the success case must overwrite it with 0 and cannot
    // pass by leaving an old error in place.
    detector->Shared().transferError = 777;
    detector->MapFileTransferResult(c.code, 0xEB);
    EXPECT_EQ(detector->Shared().transferError.load(), c.error);
    // Comparing the whole list also fails on a second post, not just on a wrong one.
    EXPECT_EQ(Posted(), (std::vector<Q2Post>{{c.error == 0 ? 219u : 218u}}));
    EXPECT_TRUE(Contains(Log(), c.text)) << c.text;
}

// Codes 1 to 4 give the same errors and texts as the FTP outcomes in GetAck, but 5 is undefined
// here and becomes error 2, whereas GetAck turns outcome 5 into 2005. Codes 33 to 45 have a row
// each because their errors do not follow in order: 33 gives 1043, 34 gives 1055 and 35 gives
// 1044. An undefined code is logged in hex, so 0xB2 appears as b2.
INSTANTIATE_TEST_SUITE_P(
    Codes, Q2TransferResultTest,
    ::testing::Values(
        TransferCase{0, 0, "CDetectorQ2[ACK]::File transition success"},
        TransferCase{1, 2001, "CDetectorQ2[ACK]::[cmd:eb]Ftp open or login failed"},
        TransferCase{2, 2002, "CDetectorQ2[ACK]::[cmd:eb]Ftp dir operate error"},
        TransferCase{3, 2003, "CDetectorQ2[ACK]::[cmd:eb]Ftp local file open failed"},
        TransferCase{4, 2004, "CDetectorQ2[ACK]::[cmd:eb]Ftp file upload failed"},
        TransferCase{5, 2, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Code undefine[5]."},
        TransferCase{33, 1043, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, State not ready."},
        TransferCase{34, 1055, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Parameter error."},
        TransferCase{35, 1044, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Local file open failed."},
        TransferCase{36, 1045, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Net error."},
        TransferCase{37, 1046, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Start timeout."},
        TransferCase{38, 1047, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Start error."},
        TransferCase{39, 1048, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Finished timeout."},
        TransferCase{40, 1056, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Finished error."},
        TransferCase{41, 1049, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Task abort."},
        TransferCase{42, 1050, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Download timeout."},
        TransferCase{43, 1051, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Download not complete."},
        TransferCase{44, 1052, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Upload timeout."},
        TransferCase{45, 1053, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Tcp break."},
        TransferCase{0xB2, 2, "CDetectorQ2[ACK]::[cmd:eb]File transition failed, Code undefine[b2]."}));

TEST_F(Q2ReceiveTest, NothingParkedIsNotFound)
{
    uint32_t code = 0;
    EXPECT_FALSE(detector->GetAck(0x78, code));
    // With nothing found, GetAck returns false and still writes `code`: the 0 set above becomes 2.
    EXPECT_EQ(code, 2u);
    // Ten answers of other commands: still not found.
    for (uint8_t cmd = 0x10; cmd < 0x1A; ++cmd) Respond(cmd, 0x80);
    // All ten answers, for commands 0x10 to 0x19, are parked side by side, so the miss below comes
    // from comparing commands and not from an empty store.
    EXPECT_EQ(detector->Link().Responses().Count(), 10u);
    EXPECT_FALSE(detector->GetAck(0x78, code));
    EXPECT_EQ(code, 2u);
}

TEST_F(Q2ReceiveTest, FreeSyncNotReadyCountsAsNotArrived)
{
    // The dispatch never parks it ('!' first) ...
    Respond(0x50, 0x80, {0x21, 0x00});
    // A start value other than 2 shows that GetAck writes the not-found code itself.
    uint32_t code = 7;
    EXPECT_FALSE(detector->GetAck(0x50, code));
    EXPECT_EQ(code, 2u);
    // ... and parked all the same, it is found but counts as not arrived.
    Access::Park(*detector, simq2::BuildResponse(0, 0x80, 0x50, 0, {0x21, 0x00}));
    EXPECT_FALSE(detector->GetAck(0x50, code));
    // The return value is false as for an absent answer, but `code` is 0 instead of 2. A caller
    // that looks at `code` alone would take this for success.
    EXPECT_EQ(code, 0u);
    // Throws away the events gathered so far, so that the comparison at the end sees only what
    // follows.
    Events();
    Respond(0x50, 0x80, {0x22, 0x00});
    detector->Link().ResetAckState();
    Respond(0x50, 0x80, {0x22, 0x00});
    EXPECT_TRUE(detector->GetAck(0x50, code));
    EXPECT_EQ(Events(), (std::vector<Q2Event>{{1008, 1000}}));
}

TEST_F(Q2ReceiveTest, BusyAnswerMovesTheSequenceCounter)
{
    // The last argument is the answer's sequence number, 0x37. The counter already takes that
    // value on arrival, before GetAck is called.
    Respond(0x78, 0x86, {2}, 0, 0x37);
    EXPECT_EQ(detector->Link().SequenceNumber(), 0x37);
    // Moving the counter away makes the second effect visible: decoding the busy answer sets it to
    // 0x37 again. Without this line the final check would pass on the value left by the arrival.
    detector->Link().SetSequenceNumber(9);
    uint32_t code = 0;
    EXPECT_TRUE(detector->GetAck(0x78, code));
    EXPECT_EQ(code, 1019u);
    EXPECT_EQ(detector->Link().SequenceNumber(), 0x37);
}

TEST_F(Q2ReceiveTest, DeepSleepKeepsItsSixBytes)
{
    Respond(0x1A, 0x80, {1, 2, 3, 4, 5});
    uint32_t code = 0;
    EXPECT_TRUE(detector->GetAck(0x1A, code));
    // A payload of five bytes is found but rejected with code 20, and it must leave no trace: no
    // sleep flag and no post.
    EXPECT_FALSE(detector->Shared().deepSleep.load());
    EXPECT_TRUE(Posted().empty());

    // Clears the link's answer state so that the next lookup meets the six-byte answer and not the
    // short one.
    detector->Link().ResetAckState();
    Respond(0x1A, 0x80, {1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(detector->GetAck(0x1A, code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(detector->Shared().deepSleep.load());
    // Six bytes are accepted and kept in the order they were sent. The flag, the post 103 and the
    // sleeping state belong to this accepted case alone.
    EXPECT_EQ(detector->Shared().deepSleepData, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Posted(), (std::vector<Q2Post>{{103}}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Sleeping);
}

TEST_F(Q2ReceiveTest, SelfTestLogsEveryItem)
{
    Respond(0xC9, 0x80, {3, 1, 0x80, 2, 0x81, 3, 0x80});
    uint32_t code = 0;
    EXPECT_TRUE(detector->GetAck(0xC9, code));
    EXPECT_EQ(code, 1041u);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Fpd Self Test Item: 1......[Result: 0x80]"));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Fpd Self Test Item: 2......[Result: 0x81]"));
    // Item 3 is logged although item 2 has already failed, so a failure sets the code but does not
    // end the walk through the items.
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Fpd Self Test Item: 3......[Result: 0x80]"));
}

// The same raw reading is decoded for two products, because the product number selects the
// conversion.
struct HumidityCase {
    const char* name;
    int32_t product;
    double expected;
};

class Q2HumidityTest : public Q2ReceiveTest, public ::testing::WithParamInterface<HumidityCase> {};

TEST_P(Q2HumidityTest, ByProduct)
{
    const HumidityCase& c = GetParam();
    // Must come before GetAck, since the conversion is chosen while the answer is decoded.
    detector->WriteAttrInt(ids::Attr_UROM_ProductNo, c.product);
    // The two bytes are read high byte first: 0x1234 is 4660. The plain conversion divides by 100
    // and gives 46.60; the formula for product 32 gives about 195.76, which is stored without a
    // cap at 100.
    Respond(0x79, 0x80, {0x12, 0x34}); // 4660
    uint32_t code = 1;
    EXPECT_TRUE(detector->GetAck(0x79, code));
    EXPECT_EQ(code, 0u);
    EXPECT_NEAR(ReadFloat(ids::Attr_RdResult_Humidity), c.expected, 1e-3);
}

// Product 32: x = 4660 + 3961 = 8621; 0.0367 x - 2.0468 - 1.5955 x^2 / 10^6.
INSTANTIATE_TEST_SUITE_P(Products, Q2HumidityTest,
                         ::testing::Values(HumidityCase{"Plain", 12, 46.60},
                                           HumidityCase{"Formula", 32, 0.0367 * 8621 - 2.0468 - 1.5955 * 8621.0 * 8621.0 / 1e6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2ReceiveTest, TemperatureIsSigned)
{
    // Each temperature is a signed 16-bit number in hundredths, high byte first. 0xFE38 is 65080,
    // which as a signed value is 65080 - 65536 = -456, hence -4.56; 0x0BB8 is 3000, hence 30.00.
    // Read as unsigned, the first would come out as 650.80.
    Respond(0x78, 0x80, {0xFE, 0x38, 0x0B, 0xB8});
    uint32_t code = 1;
    EXPECT_TRUE(detector->GetAck(0x78, code));
    EXPECT_NEAR(ReadFloat(ids::Attr_RdResult_T1), -4.56, 1e-4);
    EXPECT_NEAR(ReadFloat(ids::Attr_RdResult_T2), 30.00, 1e-4);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Reading Temperature:-4.56, 30.00"));
}

/// A clock answer of the panel for local time `t` (plus `shift` seconds).
Bytes ClockAnswer(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second)
{
    // The year takes two bytes, high byte first, so 2024 (0x07E8) becomes 0x07, 0xE8; the other
    // fields take one byte each. With the leading byte this makes eight bytes, the length of a
    // clock reading, while the answers to setting the clock in the table above have two.
    return {0xFF,
            static_cast<uint8_t>(year >> 8),
            static_cast<uint8_t>(year),
            static_cast<uint8_t>(month),
            static_cast<uint8_t>(day),
            static_cast<uint8_t>(hour),
            static_cast<uint8_t>(minute),
            static_cast<uint8_t>(second)};
}

TEST_F(Q2ReceiveTest, ClockDifferenceToTheComputer)
{
    // The panel is an hour ahead of the computer's local clock.
    const std::time_t ahead = std::time(nullptr) + 3600;
    std::tm local{};
    // localtime_r counts years from 1900 and months from 0, which is why 1900 and 1 are added when
    // the answer is built.
    localtime_r(&ahead, &local);
    Respond(0x0D, 0x80,
            ClockAnswer(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec));
    // Drops the events that came with the arrival, so that the single event counted below is the
    // one from decoding.
    Events();
    uint32_t code = 1;
    EXPECT_TRUE(detector->GetAck(0x0D, code));
    EXPECT_EQ(code, 0u);
    const std::vector<Q2Event> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 15);
    // The difference is panel minus computer, in seconds, so a panel that is ahead gives a
    // positive number. The tolerance covers the time that passes between building the answer and
    // decoding it.
    EXPECT_NEAR(events[0].p1, 3600, 3);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Read RTC time succeed."));
}

TEST_F(Q2ReceiveTest, ClockOutOfRange)
{
    // Day 30 would do for other months, but February 2024 has 29 days, so only a check of the day
    // against its month can reject this date.
    Bytes answer = ClockAnswer(2024, 2, 30, 10, 0, 0);
    // The panel's GMT clock follows: valid here.
    const Bytes gmt = {0x07, 0xE8, 6, 1, 12, 0, 0};
    // The GMT clock has the same seven fields without the leading byte, here 2024-06-01 12:00:00,
    // and makes the answer 15 bytes long.
    answer.insert(answer.end(), gmt.begin(), gmt.end());
    Respond(0x0D, 0x80, answer);
    Events();
    uint32_t code = 1;
    EXPECT_TRUE(detector->GetAck(0x0D, code));
    const std::vector<Q2Event> events = Events();
    // Two clocks were sent but only one event is raised; the GMT difference is only logged.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 15);
    EXPECT_LT(events[0].p1, 0) << "1970 minus now";
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::RTC time:2024-02-30 10:00:00  Out of range."));
    // The GMT clock is still evaluated after the local one was found out of range.
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::GMT differ with computer time:"));
}

TEST_F(Q2ReceiveTest, ShockThresholdsWithAndWithoutRiskLevels)
{
    // Nine pairs, each high byte first. The fourth is the user height threshold, 50, and the fifth
    // the warranty height threshold, 90.
    Bytes full = {0, 1, 0, 2, 0, 3, 0, 50, 0, 90, 0, 4, 0, 5, 0, 6, 1, 0};
    const Bytes risks = {0, 11, 0, 12, 0, 13, 0, 14, 0, 15, 0, 16};
    Respond(0x15, 0x80, full);
    uint32_t code = 1;
    EXPECT_TRUE(detector->GetAck(0x15, code));
    EXPECT_EQ(Read(ids::Attr_RdResult_Shock_Threshold), 50);
    EXPECT_TRUE(Contains(Log(), "User Height Threshold:50, Warranty Height Threshold:90, G-Sensor Enable:1"));

    // The six risk pairs follow the first 18 bytes and make 30. Their values run from 11 to 16, so
    // each attribute shows which pair it was read from: RiskB2A takes the second, 12, and RiskD2C
    // the last, 16.
    full.insert(full.end(), risks.begin(), risks.end());
    detector->Link().ResetAckState();
    Respond(0x15, 0x80, full);
    EXPECT_TRUE(detector->GetAck(0x15, code));
    EXPECT_EQ(Read(ids::Attr_RdResult_RiskA_Shock_Threshold), 11);
    EXPECT_EQ(Read(ids::Attr_RdResult_RiskB2A_Shock_Threshold), 12);
    EXPECT_EQ(Read(ids::Attr_RdResult_RiskD2C_Shock_Threshold), 16);
    EXPECT_TRUE(Contains(Log(), "HiRisk Threshold:11, MiRisk Threshold:13, LwRisk Threshold:15, Sensor Enable:1"));
}

TEST_F(Q2ReceiveTest, TemplateListSetsTheGainAttributes)
{
    // The last two bytes become the valid index, 3, and the file count, 4; as they differ, a swap
    // would be noticed.
    Respond(0xE6, 0x80, {1, 2, 1, 3, 4});
    uint32_t code = 1;
    EXPECT_TRUE(detector->GetAck(0xE6, code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Read(ids::Attr_HwTmpl_Gain_Enable), 1);
    EXPECT_EQ(Read(ids::Attr_HwTmpl_Gain_ValidIndex), 3);
    EXPECT_EQ(Read(ids::Attr_HwTmpl_Gain_FileCount), 4);
}

TEST_F(Q2ReceiveTest, EveryLookupDecodesAgain)
{
    // The payload is read high byte first, so 0x0064 becomes the 100 carried by event 1008.
    Respond(0x02, 0x80, {0x00, 0x64});
    Events();
    uint32_t code = 1;
    EXPECT_TRUE(detector->GetAck(0x02, code));
    EXPECT_TRUE(detector->GetAck(0x02, code));
    // The second lookup raises the event again, because the answer stays parked and nothing marks
    // it as decoded. Code that calls GetAck twice for one answer gets its side effects twice.
    EXPECT_EQ(Events(), (std::vector<Q2Event>{{1008, 100}, {1008, 100}}));
    EXPECT_EQ(Count("CDetectorQ2::Evt callback cost:"), 2u);
}

TEST_F(Q2ReceiveTest, QueryStateCopiesTheWholeResultsOnly)
{
    Bytes answer = {0, 1};
    // Byte i of the results holds i + 1, so a copy from the wrong offset shows up as a wrong
    // value.
    for (int i = 0; i < 64; ++i) answer.push_back(static_cast<uint8_t>(i + 1));
    // One byte short: 63 result bytes after the two leading ones. GetAck still reports the answer
    // as found, but no partial copy may reach the records.
    Respond(0x09, 0x80, Bytes(answer.begin(), answer.end() - 1));
    uint32_t code = 1;
    EXPECT_TRUE(detector->GetAck(0x09, code));
    EXPECT_EQ(detector->Records().readResults[2], 0);
    detector->Link().ResetAckState();
    Respond(0x09, 0x80, answer);
    EXPECT_TRUE(detector->GetAck(0x09, code));
    // Index 2 holds 3 only if the copy starts after the two leading bytes; a copy from the start
    // of the payload would put 1 there.
    EXPECT_EQ(detector->Records().readResults[2], 3);
    EXPECT_EQ(Read(ids::Attr_RdResult_OutExpState), 3);
}

} // namespace

} // namespace q2
