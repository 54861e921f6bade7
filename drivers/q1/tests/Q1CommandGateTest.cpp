// The command gate row by row: for each command its precondition (5), its
// checks, the task it records, the message it posts with its data, and its
// result; on a detector whose machine is held still in a chosen state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"
#include "drivers/q1/tests/Q1TestAccess.h"

namespace q1 {

namespace {

using namespace q1test;

// Short names that keep the table's rows readable. They are detector states, the first argument of
// Park; the machine's state is given separately, so a row can pair them freely, as
// StartAcqReadyOutsideItsStates does with Ready and kNotConnected.
constexpr int32_t U = ids::Enm_State_Unknown;
constexpr int32_t R = ids::Enm_State_Ready;
constexpr int32_t B = ids::Enm_State_Busy;

/// The panel configuration a case runs with (record 0 and the host).
struct GateSetup {
    // The defaults describe a panel outside the two-frame flow, with the inner trigger and ample
    // disk and memory, so a row names only the setting it is about.
    int32_t prepCap = 0;
    int32_t trigger = ids::Enm_TriggerMode_Inner;
    int32_t selfCap = 0;
    // The value Attr_CurrentCorrectOption holds before the command. Asking for the same one again
    // answers 0 and posts nothing; 0x20000 makes Cmd_ForceContinuousAcq answer 3001.
    int32_t correctOption = 0;
    // Used for the mode and the type alike. The default 0 is outside the range IsMode accepts, so
    // it stands for no acquisition.
    int32_t acqMode = 0;
    uint32_t freeDiskMB = 100000;
    uint64_t freeMemoryMB = 100000;
    // When false, the write attributes are not filled in and the two user writes are refused with
    // 20 once their state check has passed.
    bool writableUser = false;    ///< record 1 without a conflict
    bool writableFactory = false; ///< record 3 without a conflict
};

// One call of the gate: the situation it meets, then its result, its posts and the recorded task.
// The last two are checked in refused rows as well, so a refusal that leaves something behind
// fails the test.
struct GateCase {
    const char* name;
    int32_t cmd;
    int32_t detectorState;
    int32_t machineState;
    GateSetup setup;
    std::vector<FpdParam> params;
    int32_t result;
    // Message, data and data-ex, in the order posted. For kMsgStartAcquisition these are the mode
    // and the type: {kMsgStartAcquisition, 3, 15} is kModeAcq2 with kTypeAcq2First.
    std::vector<Posted> posts;
    int32_t task; ///< Attr_CurrentTask afterwards
};

// Lets a failing case print its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const GateCase& c) { return out << c.name; }

// Cmd_Acq2 needs all three settings: the rows that change one of them get 1013. With all three in
// place the other clear and acquisition commands answer 21 from Ready, because they do not fit the
// two-frame flow.
GateSetup Acq2() { return {.prepCap = 1, .trigger = ids::Enm_TriggerMode_Prep, .selfCap = 1}; }
// The trigger picks the mode for Cmd_StartAcq: 1 (inner) gives mode 4 and 2 (soft) gives mode 1,
// while 0 (outer) is refused with 1013. In a template flow the mode stays and the type changes:
// the inner trigger in the gain flow posts 4 with 11, the soft one in the defect flow 1 with 13.
GateSetup Trigger(int32_t trigger) { return {.trigger = trigger}; }
// Decides whether Cmd_StopAcq is allowed while Busy: mode 7 may be stopped even with an image
// received, mode 4 while kAcquiring but not once its image is in, and mode 2 is refused with 5.
GateSetup Mode(int32_t mode) { return {.acqMode = mode}; }
// The rows sit on both sides of the limits. Cmd_GainInit passes with exactly 500 MB of disk and
// 500 MB of memory, Cmd_DefectInit with 2000 and 500; one less of disk answers 37, one less of
// memory 38.
GateSetup Host(uint32_t disk, uint64_t memory) { return {.freeDiskMB = disk, .freeMemoryMB = memory}; }

// The results follow a pattern that a new row should keep. 1 means accepted: a message is posted
// and the command is recorded as the current task. 0 means done with no task recorded, though
// Cmd_StopAcq and Cmd_SyncStart still post. Any other value is a refusal, with no post and the
// task left at 0: 5 for the wrong state, 7 for a command that is not handled, the rest for a
// failed check.
const GateCase kCases[] = {
    {"SetLogLevelAlways", ids::Cmd_SetLogLevel, B, q1state::kAcquiring, {}, {IntArg(3)}, 0, {}, 0},
    {"ConnectWhenUnknown", ids::Cmd_Connect, U, q1state::kNotConnected, {}, {}, 1, {{q1msg::kMsgConnect, 0, 0}}, ids::Cmd_Connect},
    {"ConnectWhenReady", ids::Cmd_Connect, R, q1state::kReady, {}, {}, 5, {}, 0},
    {"Disconnect", ids::Cmd_Disconnect, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgDisconnect, 0, 0}}, ids::Cmd_Disconnect},
    {"DisconnectWhenBusy", ids::Cmd_Disconnect, B, q1state::kAcquiring, {}, {}, 5, {}, 0},
    {"SetCorrectOption", ids::Cmd_SetCorrectOption, R, q1state::kReady, {}, {IntArg(0x50000)}, 1, {{q1msg::kMsgSetCorrectOption, 0x50000, 0}},
     ids::Cmd_SetCorrectOption},
    {"SetCorrectOptionAlreadyCurrent", ids::Cmd_SetCorrectOption, R, q1state::kReady, {.correctOption = 0x10000},
     {IntArg(0x10000)}, 0, {}, 0},
    {"SetCorrectOptionInvalid", ids::Cmd_SetCorrectOption, R, q1state::kReady, {}, {IntArg(0x40000)}, 20, {}, 0},
    {"SetCorrectOptionWhenBusy", ids::Cmd_SetCorrectOption, B, q1state::kAcquiring, {}, {IntArg(0x10000)}, 5, {}, 0},
    {"SetCaliSubset", ids::Cmd_SetCaliSubset, R, q1state::kReady, {}, {TextArg("Sub")}, 1, {{q1msg::kMsgSetCaliSubset, 0, 0}}, ids::Cmd_SetCaliSubset},
    {"Reset", ids::Cmd_Reset, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgReset, 0, 0}}, ids::Cmd_Reset},
    {"ResetWhenUnknown", ids::Cmd_Reset, U, q1state::kNotConnected, {}, {}, 5, {}, 0},
    {"Clear", ids::Cmd_Clear, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgClear, 0, 0}}, ids::Cmd_Clear},
    {"ClearInGainFlow", ids::Cmd_Clear, B, q1state::kGainFlow, {}, {}, 1, {{q1msg::kMsgClear, 0, 0}}, ids::Cmd_Clear},
    {"ClearInDefectFlow", ids::Cmd_Clear, B, q1state::kDefectFlow, {}, {}, 1, {{q1msg::kMsgClear, 0, 0}}, ids::Cmd_Clear},
    {"ClearWhenAcquiring", ids::Cmd_Clear, B, q1state::kAcquiring, {}, {}, 5, {}, 0},
    {"ClearInAcq2", ids::Cmd_Clear, R, q1state::kReady, Acq2(), {}, 21, {}, 0},
    {"ClearAcq", ids::Cmd_ClearAcq, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgStartAcquisition, 2, 2}}, ids::Cmd_ClearAcq},
    {"ClearAcqInAcq2", ids::Cmd_ClearAcq, R, q1state::kReady, Acq2(), {}, 21, {}, 0},
    {"ClearAcqWhenBusy", ids::Cmd_ClearAcq, B, q1state::kGainFlow, {}, {}, 5, {}, 0},
    {"Acq2", ids::Cmd_Acq2, R, q1state::kReady, Acq2(), {}, 1, {{q1msg::kMsgStartAcquisition, 3, 15}}, ids::Cmd_Acq2},
    {"Acq2WithoutPrepTrigger", ids::Cmd_Acq2, R, q1state::kReady, {.prepCap = 1, .trigger = 1, .selfCap = 1}, {}, 1013, {}, 0},
    {"Acq2WithoutSelfCap", ids::Cmd_Acq2, R, q1state::kReady, {.prepCap = 1, .trigger = 3, .selfCap = 0}, {}, 1013, {}, 0},
    {"Acq2InClearAcq", ids::Cmd_Acq2, R, q1state::kReady, {.prepCap = 0, .trigger = 3, .selfCap = 1}, {}, 1013, {}, 0},
    {"StartAcqInner", ids::Cmd_StartAcq, R, q1state::kReady, Trigger(1), {}, 1, {{q1msg::kMsgStartAcquisition, 4, 4}}, ids::Cmd_StartAcq},
    {"StartAcqSoft", ids::Cmd_StartAcq, R, q1state::kReady, Trigger(2), {}, 1, {{q1msg::kMsgStartAcquisition, 1, 1}}, ids::Cmd_StartAcq},
    {"StartAcqInnerInGainFlow", ids::Cmd_StartAcq, B, q1state::kGainFlow, Trigger(1), {}, 1, {{q1msg::kMsgStartAcquisition, 4, 11}}, ids::Cmd_StartAcq},
    {"StartAcqSoftInDefectFlow", ids::Cmd_StartAcq, B, q1state::kDefectFlow, Trigger(2), {}, 1, {{q1msg::kMsgStartAcquisition, 1, 13}}, ids::Cmd_StartAcq},
    {"StartAcqOuterTrigger", ids::Cmd_StartAcq, R, q1state::kReady, Trigger(0), {}, 1013, {}, 0},
    {"StartAcqInAcq2", ids::Cmd_StartAcq, R, q1state::kReady, Acq2(), {}, 21, {}, 0},
    {"StartAcqReadyOutsideItsStates", ids::Cmd_StartAcq, R, q1state::kNotConnected, Trigger(1), {}, 5, {}, 0},
    {"StartAcqWhenAcquiring", ids::Cmd_StartAcq, B, q1state::kAcquiring, Trigger(1), {}, 5, {}, 0},
    {"StopAcqContinuous", ids::Cmd_StopAcq, B, q1state::kImageReceived, Mode(7), {}, 0, {{q1msg::kMsgStopAcquisition, 0, 0}}, 0},
    {"StopAcqInnerTriggered", ids::Cmd_StopAcq, B, q1state::kAcquiring, Mode(4), {}, 0, {{q1msg::kMsgStopAcquisition, 0, 0}}, 0},
    {"StopAcqInnerTriggeredWithImage", ids::Cmd_StopAcq, B, q1state::kImageReceived, Mode(4), {}, 5, {}, 0},
    {"StopAcqSingle", ids::Cmd_StopAcq, B, q1state::kAcquiring, Mode(2), {}, 5, {}, 0},
    {"StopAcqWhenReady", ids::Cmd_StopAcq, R, q1state::kReady, {}, {}, 0, {{q1msg::kMsgStopAcquisition, 0, 0}}, 0},
    {"ForceSingleAcq", ids::Cmd_ForceSingleAcq, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgStartAcquisition, 1, 1}}, ids::Cmd_ForceSingleAcq},
    {"ForceSingleAcqInAcq2", ids::Cmd_ForceSingleAcq, R, q1state::kReady, Acq2(), {}, 21, {}, 0},
    {"ForceContinuousAcq", ids::Cmd_ForceContinuousAcq, R, q1state::kReady, {}, {IntArg(5)}, 1, {{q1msg::kMsgStartAcquisition, 7, 7}},
     ids::Cmd_ForceContinuousAcq},
    {"ForceContinuousAcqInAcq2", ids::Cmd_ForceContinuousAcq, R, q1state::kReady, Acq2(), {IntArg(5)}, 21, {}, 0},
    {"ForceContinuousAcqWithPostOffset", ids::Cmd_ForceContinuousAcq, R, q1state::kReady, {.correctOption = 0x20000},
     {IntArg(5)}, 3001, {}, 0},
    {"ProhibOutExp", ids::Cmd_ProhibOutExp, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgProhibitOutExp, 0, 0}}, ids::Cmd_ProhibOutExp},
    {"EnableOutExp", ids::Cmd_EnableOutExp, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgEnableOutExp, 0, 0}}, ids::Cmd_EnableOutExp},
    {"EnableOutExpWhenBusy", ids::Cmd_EnableOutExp, B, q1state::kProhibitingOutExp, {}, {}, 5, {}, 0},
    {"SyncStartRecordsNoTask", ids::Cmd_SyncStart, R, q1state::kReady, Trigger(2), {}, 0, {{q1msg::kMsgSyncStart, 0, 0}}, 0},
    {"SyncStartInGainFlow", ids::Cmd_SyncStart, B, q1state::kGainFlow, Trigger(0), {}, 0, {{q1msg::kMsgSyncStart, 0, 0}}, 0},
    {"SyncStartInnerTrigger", ids::Cmd_SyncStart, R, q1state::kReady, Trigger(1), {}, 1013, {}, 0},
    {"SyncStartWhenAcquiring", ids::Cmd_SyncStart, B, q1state::kAcquiring, Trigger(2), {}, 5, {}, 0},
    {"SyncCancelAlways", ids::Cmd_SyncCancel, B, q1state::kSyncStarted, {}, {}, 1, {{q1msg::kMsgSyncCancel, 0, 0}}, ids::Cmd_SyncCancel},
    {"ReadUserROM", ids::Cmd_ReadUserROM, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgReadUserConfig, 0, 0}}, ids::Cmd_ReadUserROM},
    {"WriteUserROM", ids::Cmd_WriteUserROM, R, q1state::kReady, {.writableUser = true}, {}, 1, {{q1msg::kMsgWriteUserRom, 0, 0}},
     ids::Cmd_WriteUserROM},
    {"WriteUserROMWithConflict", ids::Cmd_WriteUserROM, R, q1state::kReady, {}, {}, 20, {}, 0},
    {"WriteUserRAM", ids::Cmd_WriteUserRAM, R, q1state::kReady, {.writableUser = true}, {}, 1, {{q1msg::kMsgWriteUserRam, 0, 0}},
     ids::Cmd_WriteUserRAM},
    {"WriteUserRAMWhenBusy", ids::Cmd_WriteUserRAM, B, q1state::kReadingUserConfig, {.writableUser = true}, {}, 5, {}, 0},
    {"ReadFactoryROM", ids::Cmd_ReadFactoryROM, U, q1state::kNotConnected, {}, {}, 1, {{q1msg::kMsgReadFactoryConfig, 0, 0}}, ids::Cmd_ReadFactoryROM},
    {"ReadFactoryROMWhenReady", ids::Cmd_ReadFactoryROM, R, q1state::kReady, {}, {}, 5, {}, 0},
    {"WriteFactoryROM", ids::Cmd_WriteFactoryROM, U, q1state::kNotConnected, {.writableFactory = true}, {}, 1, {{q1msg::kMsgWriteFactoryConfig, 0, 0}},
     ids::Cmd_WriteFactoryROM},
    {"WriteFactoryROMNotRead", ids::Cmd_WriteFactoryROM, U, q1state::kNotConnected, {}, {}, 20, {}, 0},
    {"Recover", ids::Cmd_Recover, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgRecover, 0, 0}}, ids::Cmd_Recover},
    {"UpdateFirmware", ids::Cmd_UpdateFirmware, R, q1state::kReady, {}, {IntArg(2), TextArg("/fw/pack.bin")}, 1, {{q1msg::kMsgFirmwareUpgrade, 2, 0}},
     ids::Cmd_UpdateFirmware},
    {"ReadTemperature", ids::Cmd_ReadTemperature, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgReadTemperature, 0, 0}}, ids::Cmd_ReadTemperature},
    {"ReadHumidity", ids::Cmd_ReadHumidity, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgReadHumidity, 0, 0}}, ids::Cmd_ReadHumidity},
    {"ReadHumidityWhenUnknown", ids::Cmd_ReadHumidity, U, q1state::kNotConnected, {}, {}, 5, {}, 0},
    {"OffsetGeneration", ids::Cmd_OffsetGeneration, R, q1state::kReady, {}, {}, 1, {{q1msg::kMsgOffsetGeneration, 0, 0}}, ids::Cmd_OffsetGeneration},
    {"GainInit", ids::Cmd_GainInit, R, q1state::kReady, Host(500, 500), {}, 1, {{q1msg::kMsgGainFlowStart, 0, 0}}, ids::Cmd_GainInit},
    {"GainInitShortOfDisk", ids::Cmd_GainInit, R, q1state::kReady, Host(499, 100000), {}, 37, {}, 0},
    {"GainInitShortOfMemory", ids::Cmd_GainInit, R, q1state::kReady, Host(100000, 499), {}, 38, {}, 0},
    {"DefectInit", ids::Cmd_DefectInit, R, q1state::kReady, Host(2000, 500), {}, 1, {{q1msg::kMsgDefectFlowStart, 0, 0}}, ids::Cmd_DefectInit},
    {"DefectInitShortOfDisk", ids::Cmd_DefectInit, R, q1state::kReady, Host(1999, 100000), {}, 37, {}, 0},
    {"DefectInitShortOfMemory", ids::Cmd_DefectInit, R, q1state::kReady, Host(100000, 499), {}, 38, {}, 0},
    {"GainSelectCurrentInGainFlow", ids::Cmd_GainSelectCurrent, B, q1state::kGainFlow, {}, {IntArg(1), IntArg(2)}, 0, {}, 0},
    {"GainSelectCurrentOutsideIt", ids::Cmd_GainSelectCurrent, R, q1state::kReady, {}, {IntArg(1), IntArg(2)}, 5, {}, 0},
    {"GainGenerationOutsideTheFlow", ids::Cmd_GainGeneration, B, q1state::kDefectFlow, {}, {}, 5, {}, 0},
    {"DefectSelectCurrentOutsideTheFlow", ids::Cmd_DefectSelectCurrent, B, q1state::kGainFlow, {}, {IntArg(1)}, 5, {}, 0},
    {"DefectGenerationOutsideTheFlow", ids::Cmd_DefectGeneration, R, q1state::kReady, {}, {}, 5, {}, 0},
    {"FinishGenerationInGainFlow", ids::Cmd_FinishGenerationProcess, B, q1state::kGainFlow, {}, {}, 1, {{q1msg::kMsgFinishTemplateFlow, 0, 0}},
     ids::Cmd_FinishGenerationProcess},
    {"FinishGenerationInDefectFlow", ids::Cmd_FinishGenerationProcess, B, q1state::kDefectFlow, {}, {}, 1, {{q1msg::kMsgFinishTemplateFlow, 0, 0}},
     ids::Cmd_FinishGenerationProcess},
    {"FinishGenerationWhenReady", ids::Cmd_FinishGenerationProcess, R, q1state::kReady, {}, {}, 5, {}, 0},
    {"UploadShockLogNotHandled", ids::Cmd_UploadShockLog, R, q1state::kReady, {}, {}, 7, {}, 0},
    {"SleepNotHandled", ids::Cmd_Sleep, R, q1state::kReady, {}, {}, 7, {}, 0},
};

class Q1CommandGateTest : public Q1DetectorTest, public ::testing::WithParamInterface<GateCase> {
protected:
    // Writes the settings the gate reads. It needs the detector to exist, so it comes after
    // Create, and it must run before Invoke.
    void Apply(const GateSetup& s)
    {
        SetInt(ids::Attr_UROM_PrepCapMode, s.prepCap);
        SetInt(ids::Attr_UROM_TriggerMode, s.trigger);
        SetInt(ids::Attr_UROM_SelfCapEnable, s.selfCap);
        SetInt(ids::Attr_CurrentCorrectOption, s.correctOption);
        // Mode and type get the same number, which suits the values the rows use: 7, 4 and 2 each
        // name the matching mode and type.
        m_detector->SetAcquisition(s.acqMode, s.acqMode);
        fpdtest::FakeHostResources& host = CDetectorQ1TestAccess::FakeHost(*m_detector);
        host.freeDiskMB = s.freeDiskMB;
        host.freeMemoryMB = s.freeMemoryMB;
        // Source and destination differ in both IP and MAC address, which leaves the record free
        // of conflicts. The addresses exist only in the attributes; nothing is sent to them.
        if (s.writableUser) {
            SetText(ids::Attr_UROM_SrcIP_W, "192.168.10.40");
            SetText(ids::Attr_UROM_DestIP_W, "192.168.10.10");
            SetText(ids::Attr_UROM_SrcMAC_W, "00:11:22:33:44:55");
            SetText(ids::Attr_UROM_DestMAC_W, "00:11:22:33:44:66");
        }
        // The factory record has write attributes of its own (FROM instead of UROM), so filling
        // the user record does not prepare this one.
        if (s.writableFactory) {
            SetText(ids::Attr_FROM_SrcIP_W, "192.168.10.40");
            SetText(ids::Attr_FROM_DestIP_W, "192.168.10.10");
            SetText(ids::Attr_FROM_SrcMAC_W, "00:11:22:33:44:55");
            SetText(ids::Attr_FROM_DestMAC_W, "00:11:22:33:44:66");
        }
    }

    // The parameters are copied because the case is a shared constant while the call gets a
    // mutable array. An empty list is passed as null with a count of 0.
    int32_t Invoke(const GateCase& c)
    {
        std::vector<FpdParam> params = c.params;
        return m_detector->DoInvoke(c.cmd, params.empty() ? nullptr : params.data(),
                                    static_cast<int32_t>(params.size()));
    }
};

// Each row gets its own detector, so no task or setting carries over from the row before. The
// machine is parked, which keeps the posted message recorded instead of acted on and the task as
// the gate left it.
TEST_P(Q1CommandGateTest, Row)
{
    const GateCase& c = GetParam();
    Create();
    Park(c.detectorState, c.machineState);
    Apply(c.setup);
    EXPECT_EQ(Invoke(c), c.result);
    EXPECT_EQ(Posts(), c.posts);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), c.task);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits only, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Commands, Q1CommandGateTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What the rows set beside the task and the message ---------------------

class Q1GateEffectsTest : public Q1DetectorTest {
protected:
    // Takes the list by value, so a test can write the arguments in place and the array lives
    // until the call returns.
    int32_t DoInvoke(int32_t cmd, std::vector<FpdParam> params = {})
    {
        return m_detector->DoInvoke(cmd, params.empty() ? nullptr : params.data(), static_cast<int32_t>(params.size()));
    }
};

// The command is accepted even while acquiring, and the level is already written when the call
// returns, without the machine's help.
TEST_F(Q1GateEffectsTest, SetLogLevelWritesTheLevel)
{
    Create();
    Park(B, q1state::kAcquiring);
    EXPECT_EQ(DoInvoke(ids::Cmd_SetLogLevel, {IntArg(3)}), 0);
    EXPECT_EQ(Read(ids::Cfg_LogLevel), 3);
}

// Park is repeated before each command because an accepted one leaves its task recorded, and a
// further task would be refused with 5.
TEST_F(Q1GateEffectsTest, DelaysCountsSubsetAndFirmwareAreKept)
{
    Create();
    SetInt(ids::Cfg_ClearAcqParam_DelayTime, 0x12345);
    // Wider than 16 bits on purpose: 0x10064 must be cut to 0x64, which is 100.
    SetInt(ids::Attr_UROM_SequenceIntervalTime, 0x10064);
    Park(R, q1state::kReady);
    EXPECT_EQ(DoInvoke(ids::Cmd_ClearAcq), 1);
    EXPECT_EQ(m_detector->Flows().Acquisition().DelayTime(), 0x2345); // the low 16 bits
    Park(R, q1state::kReady);
    EXPECT_EQ(DoInvoke(ids::Cmd_ForceContinuousAcq, {IntArg(12)}), 1);
    // The continuous start replaces the delay kept by Cmd_ClearAcq, 0x2345, with one taken from
    // the sequence interval.
    EXPECT_EQ(m_detector->Flows().Acquisition().DelayTime(), 0x64);
    EXPECT_EQ(m_detector->Flows().Acquisition().ContinuousFrameCount(), 12);
    // The counter has to start at 0 for the requested 12 frames to be counted from the beginning.
    EXPECT_EQ(m_detector->Flows().Acquisition().FrameCounter(), 0);
    Park(R, q1state::kReady);
    EXPECT_EQ(DoInvoke(ids::Cmd_SetCaliSubset, {TextArg("Bone")}), 1);
    EXPECT_EQ(m_detector->Flows().Correction().SubsetName(), "Bone");
    Park(R, q1state::kReady);
    EXPECT_EQ(DoInvoke(ids::Cmd_UpdateFirmware, {IntArg(3), TextArg("/tmp/pack.bin")}), 1);
    EXPECT_EQ(m_detector->Flows().Firmware().Path(), "/tmp/pack.bin");
    EXPECT_EQ(m_detector->Flows().Firmware().Type(), 3);
}

// A refused start must not touch Attr_CurrentTransaction, or the client would see a template flow
// that never began. Once accepted, the gain flow sets 1 and the defect flow 2.
TEST_F(Q1GateEffectsTest, TemplateFlowsSetTheirTransactionOnlyWhenAccepted)
{
    Create();
    fpdtest::FakeHostResources& host = CDetectorQ1TestAccess::FakeHost(*m_detector);
    host.freeDiskMB = 499;
    Park(R, q1state::kReady);
    EXPECT_EQ(DoInvoke(ids::Cmd_GainInit), 37);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), 0);
    host.freeDiskMB = 5000;
    // No new Park is needed here: the refused call recorded no task, so the same command may be
    // tried again at once.
    EXPECT_EQ(DoInvoke(ids::Cmd_GainInit), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), 1);
    Park(R, q1state::kReady);
    EXPECT_EQ(DoInvoke(ids::Cmd_DefectInit), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), 2);
    // A disk whose space cannot be read counts as full.
    host.diskReadable = false;
    // The free space is still set to 5000 MB, enough for the defect flow, so the 37 can come only
    // from the failed reading.
    Park(R, q1state::kReady);
    EXPECT_EQ(DoInvoke(ids::Cmd_DefectInit), 37);
}

// Ready is the state in which most task commands pass, so the 7 comes from the command number and
// not from the state.
TEST_F(Q1GateEffectsTest, CommandsOutsideTheTableAnswer7)
{
    Create();
    Park(R, q1state::kReady);
    for (int32_t cmd = 2012; cmd <= 2019; ++cmd) EXPECT_EQ(DoInvoke(cmd), 7) << cmd;
    for (int32_t cmd : {ids::Cmd_Sleep, ids::Cmd_Wakeup, ids::Cmd_SetImgChannel, 99999})
        EXPECT_EQ(DoInvoke(cmd), 7) << cmd;
    // Checked once after all the calls: none of them may have posted a message or recorded a task.
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(Read(ids::Attr_CurrentTask), 0);
}

// Goes through the public interface, where the table's row calls DoInvoke directly, so it shows
// that Invoke passes the 7 on unchanged.
TEST_F(Q1GateEffectsTest, UploadShockLogThroughInvokeAnswers7)
{
    Create();
    Park(R, q1state::kReady);
    EXPECT_EQ(static_cast<IDetector*>(m_detector)->Invoke(ids::Cmd_UploadShockLog, nullptr, 0), 7);
}

// --- Cmd_SyncAcq: the saved state picks the message ------------------------

struct SyncAcqCase {
    // Cmd_SyncAcq runs in kSyncStarted in every case, so the state in which Cmd_SyncStart ran has
    // to be remembered by the gate; these fields vary that state and the trigger.
    const char* name;
    int32_t savedIn; ///< the machine state Cmd_SyncStart ran in (0: none)
    GateSetup setup;
    int32_t result;
    std::vector<Posted> posts;
    // One number serves for both: the type equals the mode except for mode 3, whose type is 15
    // (kTypeAcq2First).
    int32_t mode; ///< the acquisition mode and type afterwards
};

std::ostream& operator<<(std::ostream& out, const SyncAcqCase& c) { return out << c.name; }

class Q1SyncAcqTest : public Q1GateEffectsTest, public ::testing::WithParamInterface<SyncAcqCase> {};

// Plays the client's sequence: Cmd_SyncStart in the saved state, then Cmd_SyncAcq once the machine
// has moved on to kSyncStarted.
TEST_P(Q1SyncAcqTest, FollowsTheSavedState)
{
    const SyncAcqCase& c = GetParam();
    Create();
    SetInt(ids::Attr_UROM_PrepCapMode, c.setup.prepCap);
    SetInt(ids::Attr_UROM_TriggerMode, c.setup.trigger);
    // 9 is outside the modes 1 to 7, so a mode the gate has left alone is easy to tell from one it
    // has set.
    m_detector->SetAcquisition(9, 9);
    if (c.savedIn != 0) {
        Park(c.savedIn == q1state::kReady ? R : B, c.savedIn);
        const int32_t trigger = c.setup.trigger;
        // Cmd_SyncStart refuses the inner trigger with 1013, so it runs with the soft one. The
        // case's own trigger is put back afterwards and is met by Cmd_SyncAcq alone.
        SetInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Soft);
        ASSERT_EQ(DoInvoke(ids::Cmd_SyncStart), 0);
        SetInt(ids::Attr_UROM_TriggerMode, trigger);
    }
    // The expected posts hold only what Cmd_SyncAcq adds, so this second Park also has to come
    // after Cmd_SyncStart and its message.
    Park(B, q1state::kSyncStarted);
    EXPECT_EQ(DoInvoke(ids::Cmd_SyncAcq), c.result);
    EXPECT_EQ(Posts(), c.posts);
    // The task is recorded before the trigger check.
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_SyncAcq);
    EXPECT_EQ(m_detector->AcquisitionMode(), c.mode);
    EXPECT_EQ(m_detector->AcquisitionType(), c.mode == 3 ? 15 : c.mode);
}

// Started from Ready, the gate chooses mode and type itself: 2 and 2, or 3 and 15 in the two-frame
// flow. From a template flow it posts that flow's own message and leaves both at 9. With no
// Cmd_SyncStart before it, the command still answers 1 and records its task but posts nothing; the
// inner trigger gives 1013.
INSTANTIATE_TEST_SUITE_P(
    SavedStates, Q1SyncAcqTest,
    ::testing::Values(SyncAcqCase{"Ready", q1state::kReady, Trigger(2), 1, {{q1msg::kMsgStartAcquisition, 2, 2}}, 2},
                      SyncAcqCase{"ReadyInAcq2Flow", q1state::kReady, {.prepCap = 1, .trigger = 3}, 1, {{q1msg::kMsgStartAcquisition, 3, 15}}, 3},
                      SyncAcqCase{"GainFlow", q1state::kGainFlow, Trigger(0), 1, {{q1msg::kMsgSyncAcqGain, 0, 0}}, 9},
                      SyncAcqCase{"DefectFlow", q1state::kDefectFlow, Trigger(3), 1, {{q1msg::kMsgSyncAcqDefect, 0, 0}}, 9},
                      SyncAcqCase{"NoSyncStart", 0, Trigger(2), 1, {}, 9},
                      SyncAcqCase{"InnerTrigger", q1state::kReady, Trigger(1), 1013, {}, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A task while the previous task's start is still queued -----------------

TEST_F(Q1GateEffectsTest, SecondTaskWhileTheFirstStartIsQueuedIsRefused)
{
    // Covers the gap between the gate's answer and the machine's reaction. The detector still
    // reads Ready in it, so the state alone would let a second task in and overwrite the first
    // one's record.
    Create();
    Park(R, q1state::kReady);
    EXPECT_EQ(DoInvoke(ids::Cmd_ReadTemperature), 1);
    // Still Ready: the machine has not taken kMsgReadTemperature to go Busy.
    EXPECT_EQ(DoInvoke(ids::Cmd_ReadHumidity), 5);
    EXPECT_EQ(DoInvoke(ids::Cmd_SyncAcq), 5);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_ReadTemperature);
    const std::vector<Posted> expected = {{q1msg::kMsgReadTemperature, 0, 0}};
    EXPECT_EQ(Posts(), expected);
    // Commands that record no task still pass.
    SetInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Soft);
    // Cmd_SyncStart leaves Attr_CurrentTask alone, so a task already recorded does not stand in
    // its way.
    EXPECT_EQ(DoInvoke(ids::Cmd_SyncStart), 0);
}

// The counterpart with a running machine: there is no Park here, so the messages are really
// processed and the outcome depends on timing, which is why the test waits for conditions instead
// of comparing at once.
TEST_F(Q1GateEffectsTest, NextTaskPassesOnceTheRunningMachineTookTheStart)
{
    Create();
    // Cmd_ReadFactoryROM is accepted in the Unknown state and refused with 5 in Ready.
    m_detector->SetDetectorState(ids::Enm_State_Unknown);
    // kMsgReadFactoryConfig starts a broadcast factory read that no panel answers: the
    // gate refuses the next task until that one ended and the machine took
    // the next start.
    EXPECT_EQ(DoInvoke(ids::Cmd_ReadFactoryROM), 1);
    // Every poll is a real attempt. Refused ones leave nothing behind, and the wait stops at the
    // first 1, so exactly one further task is started.
    ASSERT_TRUE(WaitUntil([&] { return DoInvoke(ids::Cmd_ReadFactoryROM) == 1; }));
    // The second task was recorded: it still runs, or it has ended as well
    // (a second task end beside the first's). The ends reach the client on
    // the event thread, after the task was cleared: wait for them.
    const auto ends = [&] { return m_client.CountOf(4) + m_client.CountOf(5) + m_client.CountOf(6); };
    // Either half may be missed alone: a short second task can be over before the first look, and
    // while it runs only one end has arrived. Together they cover both cases.
    EXPECT_TRUE(WaitUntil([&] { return Read(ids::Attr_CurrentTask) == ids::Cmd_ReadFactoryROM || ends() >= 2; }))
        << "ends " << ends();
}

// --- Cmd_ApplyDefectCorrection: the client's blob ---------------------------

struct BlobCase {
    // Each row departs from the fitting 64 x 32 blob in one respect, so a refusal points to a
    // single check.
    const char* name;
    int32_t count;
    int32_t width;
    int32_t height;
    bool block;   ///< parameter 2 is a block (else a value)
    bool data;    ///< the block has an address
    // Length in bytes, not pixels: 64 x 32 pixels of 2 bytes are 4096. It may be negative, to show
    // that such a length is refused.
    int64_t bytes;
    int32_t result;
};

std::ostream& operator<<(std::ostream& out, const BlobCase& c) { return out << c.name; }

class Q1DefectBlobTest : public Q1GateEffectsTest, public ::testing::WithParamInterface<BlobCase> {};

// The command has no state condition, so Busy is as good as any state; only the parameters decide
// between 0 and 20.
TEST_P(Q1DefectBlobTest, ChecksTheBlobAgainstTheImage)
{
    const BlobCase& c = GetParam();
    Create();
    SetInt(ids::Attr_Width, 64);
    SetInt(ids::Attr_Height, 32);
    Park(B, q1state::kAcquiring); // any state
    // Eight pixels more than the image, which backs the 16 extra bytes of the row Larger.
    std::vector<uint16_t> pixels(64 * 32 + 8);
    // Five parameters are built and then cut to the row's count. Four are accepted; three and five
    // answer 20 although the first three are valid.
    std::vector<FpdParam> params = {IntArg(c.width), IntArg(c.height),
                                    c.block ? BlockArg(c.data ? pixels.data() : nullptr, static_cast<int32_t>(c.bytes))
                                            : IntArg(0),
                                    IntArg(1), IntArg(0)};
    params.resize(static_cast<size_t>(c.count));
    EXPECT_EQ(m_detector->DoInvoke(ids::Cmd_ApplyDefectCorrection, params.data(), c.count), c.result);
}

// The length must reach width x height x 2: 4096 and 4112 bytes pass, 4095 do not. Width and
// height must also equal the detector's own: OtherWidth declares the full 4160 bytes for 65 x 32
// and is refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Blobs, Q1DefectBlobTest,
    ::testing::Values(BlobCase{"Fits", 4, 64, 32, true, true, 64 * 32 * 2, 0},
                      BlobCase{"Larger", 4, 64, 32, true, true, 64 * 32 * 2 + 16, 0},
                      BlobCase{"OneByteShort", 4, 64, 32, true, true, 64 * 32 * 2 - 1, 20},
                      BlobCase{"NullBlock", 4, 64, 32, true, false, 64 * 32 * 2, 20},
                      BlobCase{"NotABlock", 4, 64, 32, false, true, 0, 20},
                      BlobCase{"OtherWidth", 4, 65, 32, true, true, 65 * 32 * 2, 20},
                      BlobCase{"OtherHeight", 4, 64, 31, true, true, 64 * 32 * 2, 20},
                      BlobCase{"ThreeParams", 3, 64, 32, true, true, 64 * 32 * 2, 20},
                      BlobCase{"FiveParams", 5, 64, 32, true, true, 64 * 32 * 2, 20},
                      BlobCase{"NegativeLength", 4, 64, 32, true, true, -1, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// A size whose product overflows 32 bits is still compared in full.
TEST_F(Q1GateEffectsTest, HugeImageSizeIsNotWrappedBelowTheBlob)
{
    Create();
    SetInt(ids::Attr_Width, 65536);
    SetInt(ids::Attr_Height, 32768); // x 2 bytes = 2^32: 0 in 32 bits
    Park(R, q1state::kReady);
    uint16_t pixel = 0;
    // The size matches the attributes and the block has an address, so only the length check can
    // refuse it. A product wrapped to 0 would let these 2 bytes pass; compared in full, 2 is far
    // below 4294967296 and the answer is 20.
    std::vector<FpdParam> params = {IntArg(65536), IntArg(32768), BlockArg(&pixel, 2), IntArg(0)};
    EXPECT_EQ(m_detector->DoInvoke(ids::Cmd_ApplyDefectCorrection, params.data(), 4), 20);
}

} // namespace

} // namespace q1
