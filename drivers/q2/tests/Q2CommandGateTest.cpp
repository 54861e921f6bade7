// The command gate through IDetector::Invoke: the state and image-channel
// gates, each command's own checks and handling, and what it posts. Q2_FSM
// is parked in the case's state, so what the gate posts stays in its queue.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drivers/q2/detector/Q2CommandGate.h"
#include "drivers/q2/detector/Q2CommandIds.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"

namespace q2test {
namespace {

using namespace q2cmd;

/// What a case expects posted to Q2_FSM: the event and its data (-1: posted
/// without data).
struct Posted {
    uint32_t event;
    int64_t data = -1;
    bool operator==(const Posted&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Posted& p) { return out << "{" << p.event << ", " << p.data << "}"; }

struct GateCase {
    const char* name;
    uint32_t state;
    int32_t cmd;
    std::vector<FpdParam> params;
    std::function<void(CDetectorQ2&)> setup; ///< may be empty
    int32_t result;
    std::vector<Posted> posted;
};

std::ostream& operator<<(std::ostream& out, const GateCase& c) { return out << c.name; }

// Settings of the cases.
void UserRom(CDetectorQ2& d, int32_t product, int32_t expMode, int32_t trigger, int32_t prepCap = 0,
             int32_t selfCap = 0, int32_t innerSubFlow = 0, int32_t freesyncSubFlow = 0)
{
    d.WriteAttrInt(q2id::kAttrUromProductNo, product);
    d.WriteAttrInt(q2id::kAttrUromExpMode, expMode);
    d.WriteAttrInt(q2id::kAttrUromTriggerMode, trigger);
    d.WriteAttrInt(q2id::kAttrUromPrepCapMode, prepCap);
    d.WriteAttrInt(q2id::kAttrUromSelfCapEnable, selfCap);
    d.WriteAttrInt(q2id::kAttrUromInnerSubFlow, innerSubFlow);
    d.WriteAttrInt(q2id::kAttrUromFreesyncSubFlow, freesyncSubFlow);
}
void Continuous(CDetectorQ2& d) { UserRom(d, 61, 129, 1); }
void ImageChannelDown(CDetectorQ2& d) { d.WriteAttrInt(q2id::kAttrConnStateImgCh, 2); }
void ComposerBusy(CDetectorQ2& d) { Access::Gate(d).composerIdle = [] { return false; }; }
void Product45(CDetectorQ2& d) { d.WriteAttrInt(kCfgProductNo, 45); }
void Mode(CDetectorQ2& d, int32_t kind) { d.SetAcquireImgMode(new KindMode(&d, kind)); }
void Sleeping(CDetectorQ2& d) { d.WriteAttrInt(kAttrState, kDetectorStateSleeping); }
/// The access-point settings to be written.
void ApSettings(CDetectorQ2& d, int32_t apMode, int32_t country, int32_t band, int32_t width, int32_t channel)
{
    WifiConfigRecord& w = Access::WifiConfigW(d);
    w.apModeEnable = apMode;
    w.countryIndex = country;
    w.band = band;
    w.width = width;
    w.channel = channel;
}

std::vector<uint8_t> g_rom512(512, 0x5A);
std::vector<uint8_t> g_rom511(511, 0x5A);
std::vector<uint16_t> g_pixels(16 * 8, 100);

const GateCase kGateCases[] = {
    // --- the state gate
    {"ConnectInReady", 2, kConnect, {}, {}, 5, {}},
    {"ConnectWhileDisconnected", 7, kConnect, {}, {}, 1, {{7}}},
    {"StartAcqWhileEnteringSleep", 63, kStartAcq, {}, {}, 5, {}},
    {"ReadUserRomOnlyInReady", 43, kReadUserROM, {}, {}, 5, {}},
    {"ReadFactoryRomInAnyState", 50, kReadFactoryROM, {}, {}, 1, {{19}}},
    {"ClearInGainTemplateFlow", 43, kClear, {}, {}, 1, {{24}}},
    {"ResetInAnyState", 118, kReset, {}, {}, 1, {{76}}},
    {"WakeupWhileSleepingInAnyState", 64, kWakeup, {}, Sleeping, 1, {{104}}},
    {"WakeupFromDeepSleep", 101, kWakeup, {}, [](CDetectorQ2& d) {
         Sleeping(d);
         Access::Gate(d).deepSleep = [] { return true; };
     }, 1, {{186}}},
    {"WakeupAfterTheDeepSleepAnswer", 101, kWakeup, {}, [](CDetectorQ2& d) {
         Sleeping(d);
         Access::DeepSleep(d) = true;
     }, 1, {{186}}},
    {"WakeupNotSleepingRefusedByTheGate", 64, kWakeup, {}, {}, 5, {}},
    {"WakeupInReadyNotAsleep", 2, kWakeup, {}, {}, 5, {}},
    {"GainGenerationAnywhereInContinuousMode", 50, kGainGeneration, {}, [](CDetectorQ2& d) {
         Continuous(d);
         Access::Gate(d).gainGeneration = [] { return 3005; };
     }, 3005, {}},
    {"GainGenerationOutsideItsStates", 50, kGainGeneration, {}, {}, 5, {}},
    {"ProhibOutExpInOutExposureWaitForProduct45", 87, kProhibOutExp, {}, Product45, 1, {{145}}},
    {"ProhibOutExpInOutExposureWaitOtherProduct", 87, kProhibOutExp, {}, {}, 5, {}},
    // --- the image-channel gate
    {"StartAcqWithoutImageChannel", 2, kStartAcq, {}, ImageChannelDown, 30, {}},
    {"StopAcqWithoutImageChannel", 2, kStopAcq, {}, ImageChannelDown, 1, {{28}}},
    {"LagGenerationGatedBeforeSeven", 2, kLagGeneration, {}, ImageChannelDown, 30, {}},
    // --- commands that complete at once
    {"SetLogLevelMinusOne", 2, kSetLogLevel, {IntArg(-1)}, {}, 20, {}},
    {"SetLogLevelFive", 2, kSetLogLevel, {IntArg(5)}, {}, 20, {}},
    {"SetLogLevelFour", 50, kSetLogLevel, {IntArg(4)}, {}, 0, {}},
    {"ApplyDefectCorrectionWrongWidth", 2, kApplyDefectCorrection,
     {IntArg(15), IntArg(8), BlockArg(g_pixels.data(), 16 * 8 * 2), IntArg(0)}, [](CDetectorQ2& d) {
         d.WriteAttrInt(kAttrWidth, 16);
         d.WriteAttrInt(kAttrHeight, 8);
     }, 20, {}},
    {"ApplyDefectCorrectionShortBlock", 2, kApplyDefectCorrection,
     {IntArg(16), IntArg(8), BlockArg(g_pixels.data(), 16 * 8 * 2 - 1), IntArg(0)}, [](CDetectorQ2& d) {
         d.WriteAttrInt(kAttrWidth, 16);
         d.WriteAttrInt(kAttrHeight, 8);
     }, 20, {}},
    {"GainSelectCurrentInContinuousMode", 43, kGainSelectCurrent, {IntArg(1), IntArg(2)}, Continuous, 7, {}},
    {"GainSelectCurrent", 43, kGainSelectCurrent, {IntArg(1), IntArg(2)}, [](CDetectorQ2& d) {
         Access::Gate(d).selectGainImage = [](int32_t point, int32_t image) { return point * 10 + image; };
     }, 12, {}},
    {"GainSelectAllOutsideContinuousMode", 32, kGainSelectAll, {IntArg(1), IntArg(2)}, {}, 7, {}},
    {"AecPreExpOtherProduct", 87, kAecPreExp, {}, {}, 7, {}},
    {"EnterStitchingFlowOtherProduct", 2, kEnterStitchingFlow,
     {IntArg(1000), IntArg(2), IntArg(1), IntArg(0), IntArg(0)}, {}, 7, {}},
    // --- the correction option
    {"CorrectOptionGridRemovalWithPanelTemplates", 2, kSetCorrectOption, {IntArg(0x1000103)}, {}, 20, {}},
    {"CorrectOptionPanelAndPluginCorrections", 2, kSetCorrectOption, {IntArg(0x00010001)}, {}, 20, {}},
    {"CorrectOptionHardwareOffsetInContinuousMode", 2, kSetCorrectOption, {IntArg(0x1)}, Continuous, 20, {}},
    {"CorrectOptionHardwareOffset", 2, kSetCorrectOption, {IntArg(0x1)}, {}, 1, {{107, 1}}},
    {"CorrectOptionAllBits", 2, kSetCorrectOption, {IntArg(-1)}, {}, 20, {}},
    {"CorrectOptionPluginCorrectionsOnly", 2, kSetCorrectOption, {IntArg(0x00FF0000)}, {}, 1, {{107, 0xFF0000}}},
    {"CorrectOptionPanelTemplatesNeedGain", 2, kSetCorrectOption, {IntArg(0x1000013)}, {}, 20, {}},
    {"CorrectOptionPanelTemplates", 2, kSetCorrectOption, {IntArg(0x1000017)}, {}, 1, {{229}}},
    {"CorrectOptionComposerBusy", 2, kSetCorrectOption, {IntArg(0x1)}, ComposerBusy, 5, {}},
    {"CorrectOptionDuringDefectTemplate", 2, kSetCorrectOption, {IntArg(0x1)},
     [](CDetectorQ2& d) { Mode(d, 6); }, 5, {}},
    // --- acquisitions
    {"StartAcqOuterTriggerNotContinuous", 2, kStartAcq, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 0); }, 1013, {}},
    {"StartAcqPrepCapAcq2", 2, kStartAcq, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 1, 1); }, 21, {}},
    {"StartAcqInnerTrigger", 2, kStartAcq, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 1); }, 1, {{27}}},
    {"ClearWithFreeSync", 2, kClear, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 5); }, 1013, {}},
    {"ClearAcqWithAcq2Capture", 2, kClearAcq, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 3, 1); }, 1013, {}},
    {"Acq2WithoutSelfCapture", 2, kAcq2, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 3, 1, 0); }, 1013, {}},
    {"Acq2", 2, kAcq2, {}, [](CDetectorQ2& d) { UserRom(d, 51, 1, 1, 0, 1, 0); }, 1, {{41}}},
    {"ForceSingleAcqCycleSubFlow", 2, kForceSingleAcq, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 1, 0, 0, 1); },
     1013, {}},
    {"ForceContinuousAcq", 87, kForceContinuousAcq, {IntArg(9)}, {}, 1, {{34}}},
    {"ForceDarkContinuousAcqNotContinuous", 23, kForceDarkContinuousAcq, {IntArg(9)}, {}, 1013, {}},
    {"SyncStartInStitchingFlowDoesNothing", 112, kSyncStart, {}, {}, 0, {}},
    {"SyncStartWithSyncbox", 2, kSyncStart, {}, [](CDetectorQ2& d) {
         d.WriteAttrInt(kCfgProductNo, 60);
         UserRom(d, 60, 1, 3, 1);
     }, 1, {{157}}},
    {"SyncStartProduct45WithoutPrepCapture", 2, kSyncStart, {}, Product45, 1013, {}},
    {"SyncCancelWithoutSyncStart", 2, kSyncCancel, {}, {}, 5, {}},
    {"SyncAcqInStitchingFlow", 112, kSyncAcq, {}, [](CDetectorQ2& d) {
         d.WriteAttrInt(q2id::kCfgClearAcqParamDelayTime, 700);
     }, 1, {{202}}},
    {"StopAcqWhileDisconnected", 7, kStopAcq, {}, {}, 5, {}},
    {"StitchingAcqOnceOutsideTheFlow", 2, kStitchingAcqOnce, {IntArg(300)}, {}, 5, {}},
    {"StitchingAcqOnceWithWindow", 112, kStitchingAcqOnce, {IntArg(300)}, {}, 1, {{202}}},
    {"StitchingAcqOnceWithoutWindow", 112, kStitchingAcqOnce, {IntArg(0)}, {}, 1, {{209}}},
    {"RetrieveFreshImagesOnlyExamining", 2, kRetrieveFreshImages, {IntArg(1)}, {}, 1, {{204, 1}}},
    {"EnableOutExpProduct45Busy", 2, kEnableOutExp, {}, [](CDetectorQ2& d) {
         Product45(d);
         Access::OutExpEnabled(d) = false;
     }, 5, {}},
    {"StopAutoCleanupPending", 2, kStopAutoCleanup, {}, [](CDetectorQ2& d) { Access::OutExpPending(d) = true; }, 5, {}},
    // --- sleep
    {"SleepLight", 2, kSleep, {}, {}, 1, {{101}}},
    {"SleepDeep", 2, kSleep, {}, [](CDetectorQ2& d) { d.WriteAttrInt(q2id::kCfgDetectorSleepMode, 1); }, 1, {{185}}},
    // --- configuration and services
    {"WriteUserRomConflict", 2, kWriteUserROM, {}, [](CDetectorQ2& d) {
         Access::Gate(d).userRomConflict = [] { return 1043; };
     }, 1043, {}},
    {"WriteUserRam", 2, kWriteUserRAM, {}, [](CDetectorQ2& d) {
         Access::Gate(d).userRomConflict = [] { return 0; };
     }, 1, {{17}}},
    {"WriteFactoryRomNotRead", 103, kWriteFactoryROM, {}, {}, 21, {}},
    {"WriteFactoryRom", 103, kWriteFactoryROM, {}, [](CDetectorQ2& d) {
         Access::Gate(d).factoryRomRead = [] { return true; };
         Access::Gate(d).factoryRomConflict = [] { return 0; };
     }, 1, {{20}}},
    {"WriteWifiSettingsRefusedByTheCheck", 2, kWriteWifiSettings, {}, [](CDetectorQ2& d) {
         Access::Gate(d).wifiSettingsValid = [] { return false; };
     }, 20, {}},
    {"WriteWifiSettings", 2, kWriteWifiSettings, {}, [](CDetectorQ2& d) {
         Access::Gate(d).wifiSettingsValid = [] { return true; };
     }, 1, {{119}}},
    {"WriteWifiSettingsComposerBusy", 2, kWriteWifiSettings, {}, [](CDetectorQ2& d) {
         ComposerBusy(d);
         Access::Gate(d).wifiSettingsValid = [] { return true; };
     }, 5, {}},
    // the detector's own channel check on the settings to be written
    {"WriteWifiSettingsApModeOffAnyChannel", 2, kWriteWifiSettings, {}, [](CDetectorQ2& d) { ApSettings(d, 0, 0, 1, 1, 999); },
     1, {{119}}},
    {"WriteWifiSettingsChannelAllowed", 2, kWriteWifiSettings, {}, [](CDetectorQ2& d) { ApSettings(d, 1, 0, 1, 1, 157); },
     1, {{119}}},
    {"WriteWifiSettingsChannelNotAllowed", 2, kWriteWifiSettings, {}, [](CDetectorQ2& d) { ApSettings(d, 1, 0, 1, 1, 153); },
     20, {}},
    {"WriteWifiSettingsCountryUnknown", 2, kWriteWifiSettings, {}, [](CDetectorQ2& d) { ApSettings(d, 1, 200, 0, 0, 1); },
     20, {}},
    {"RecoverComposerBusy", 2, kRecover, {}, ComposerBusy, 5, {}},
    {"ShockThresholdBEqualsA", 2, kWriteShockThreshold,
     {IntArg(50), IntArg(1), IntArg(50), IntArg(1), IntArg(10), IntArg(1)}, {}, 20, {}},
    {"ShockThresholdCEqualsB", 2, kWriteShockThreshold,
     {IntArg(50), IntArg(1), IntArg(30), IntArg(1), IntArg(30), IntArg(1)}, {}, 20, {}},
    {"ShockThresholdsFalling", 2, kWriteShockThreshold,
     {IntArg(50), IntArg(1), IntArg(30), IntArg(1), IntArg(10), IntArg(1)}, {}, 1, {{123}}},
    {"CustomRom511Bytes", 2, kWriteCustomROM,
     {BlockArg(g_rom511.data(), 511), BlockArg(g_rom512.data(), 512)}, {}, 20, {}},
    {"CustomRom", 2, kWriteCustomROM, {BlockArg(g_rom512.data(), 512), BlockArg(g_rom512.data(), 512)}, {}, 1,
     {{188}}},
    {"ImageIdZero", 2, kGetImageByImageID, {IntArg(0)}, {}, 20, {}},
    {"ImageId", 2, kGetImageByImageID, {IntArg(77)}, {}, 1, {{127}}},
    {"StopUploadingInReady", 2, kStopUploadingHistoricalImages, {}, {}, 5, {}},
    {"StopUploadingDuringTransfer", 117, kStopUploadingHistoricalImages, {}, {}, 1, {{133}}},
    {"UploadCaliFileDefectMap", 2, kUploadCaliFile, {IntArg(4), IntArg(1), TextArg("/tmp/map.dat")}, {}, 1, {{229}}},
    {"UploadCaliFileGain", 2, kUploadCaliFile, {IntArg(2), IntArg(1), TextArg("/tmp/gain.dat")}, {}, 1, {{86}}},
    {"UpdateFirmwareFreeSync", 2, kUpdateFirmware, {IntArg(1), TextArg("/tmp/fw.bin")},
     [](CDetectorQ2& d) { UserRom(d, 12, 1, 5); }, 21, {}},
    // --- calibration templates
    {"FinishGenerationOfAGainTemplate", 43, kFinishGenerationProcess, {}, [](CDetectorQ2& d) { Mode(d, 5); }, 1,
     {{68}}},
    {"FinishGenerationOfADynamicTemplate", 98, kFinishGenerationProcess, {}, [](CDetectorQ2& d) { Mode(d, 11); }, 1,
     {{184}}},
    {"FinishGenerationWithoutTemplateMode", 43, kFinishGenerationProcess, {}, {}, 5, {}},
    {"GridInitInContinuousMode", 2, kGridInit, {}, Continuous, 1013, {}},
    {"GridInitComposerBusy", 2, kGridInit, {}, ComposerBusy, 1040, {}},
    {"OffsetGenerationFreeSyncSubFlow4", 2, kOffsetGeneration, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 5, 0, 0, 0, 4); },
     7, {}},
    {"OffsetGenerationInContinuousMode", 2, kOffsetGeneration, {}, Continuous, 1, {{168}}},
    {"GainInitInContinuousModeWithoutDisk", 2, kGainInit, {}, [](CDetectorQ2& d) {
         Continuous(d);
         Access::Gate(d).freeDiskMB = [](uint32_t& mb) { return mb = 499, true; };
     }, 37, {}},
    {"GainInitInContinuousModeWithoutMemory", 2, kGainInit, {}, [](CDetectorQ2& d) {
         Continuous(d);
         Access::Gate(d).freeDiskMB = [](uint32_t& mb) { return mb = 500, true; };
         Access::Gate(d).freeMemoryMB = [] { return uint64_t{499}; };
     }, 38, {}},
    {"GainInitInContinuousMode", 2, kGainInit, {}, [](CDetectorQ2& d) {
         Continuous(d);
         Access::Gate(d).freeDiskMB = [](uint32_t& mb) { return mb = 500, true; };
         Access::Gate(d).freeMemoryMB = [] { return uint64_t{500}; };
     }, 1, {{176, 2}}},
    {"DefectInitInContinuousModeNeeds2000MiB", 2, kDefectInit, {}, [](CDetectorQ2& d) {
         Continuous(d);
         Access::Gate(d).freeDiskMB = [](uint32_t& mb) { return mb = 1999, true; };
         Access::Gate(d).freeMemoryMB = [] { return uint64_t{4000}; };
     }, 37, {}},
    {"DefectInitComposerBusy", 2, kDefectInit, {}, ComposerBusy, 1040, {}},
};

/// The cases share one detector (making one takes a while); each case
/// starts from the same settings and a parked Q2_FSM of its own.
class GateTest : public ::testing::TestWithParam<GateCase> {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TestWorkDir>(Q2Config{}.Text().c_str());
        IDetector* detector = CreateQ2Quickly(s_dir->Path());
        ASSERT_NE(detector, nullptr);
        s_detector = static_cast<CDetectorQ2*>(detector);
    }
    static void TearDownTestSuite()
    {
        DestroyQ2Quickly(s_detector);
        s_detector = nullptr;
        s_dir.reset();
    }

    void SetUp() override
    {
        ASSERT_NE(s_detector, nullptr);
        CDetectorQ2& d = *s_detector;
        Access::ParkMainMachine(d, 2);
        d.TaskTracker()->Clear();
        Access::RebindGate(d);
        d.SetAcquireImgMode(new NormalAcquire(&d));
        Access::OutExpEnabled(d) = true;
        Access::OutExpPending(d) = false;
        Access::FlowCmd(d) = 0;
        for (const auto& [id, value] : std::vector<std::pair<int32_t, int32_t>>{
                 {kCfgProductNo, 12}, {kAttrState, kDetectorStateUnknown}, {q2id::kAttrCurrentTask, 0},
                 {q2id::kAttrCurrentTransaction, 0}, {q2id::kAttrConnStateImgCh, 4}, {q2id::kCfgDetectorSleepMode, 0},
                 {kAttrWidth, 3072}, {kAttrHeight, 3072}})
            d.WriteAttrInt(id, value);
        UserRom(d, 12, 1, 1);
    }

    static inline std::unique_ptr<TestWorkDir> s_dir;
    static inline CDetectorQ2* s_detector = nullptr;
};

TEST_P(GateTest, AnswersAndPosts)
{
    const GateCase& c = GetParam();
    CDetectorQ2& detector = *s_detector;
    if (c.setup) c.setup(detector);
    Access::ParkMainMachine(detector, c.state);

    std::vector<FpdParam> params = c.params;
    EXPECT_EQ(static_cast<IDetector&>(detector).Invoke(c.cmd, params.empty() ? nullptr : params.data(),
                                                       static_cast<int32_t>(params.size())),
              c.result);
    std::vector<Posted> posted;
    for (const FsmMessage& m : Access::MessagesPostedToMain(detector))
        posted.push_back({m.message, m.size >= 16 ? static_cast<int64_t>(m.Data()) : -1});
    EXPECT_EQ(posted, c.posted);
    // A task is registered exactly when the gate answered "pending".
    EXPECT_EQ(detector.TaskTracker()->Count(), c.result == 1 ? 1 : 0);
    EXPECT_EQ(detector.ReadAttrInt(q2id::kAttrCurrentTask), c.result == 1 ? c.cmd : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, GateTest, ::testing::ValuesIn(kGateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2DetectorTest, SetLogLevelSetsEveryLogAndStartsNoTask)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    EXPECT_EQ(Invoke(kSetLogLevel, {IntArg(2)}), 0);
    EXPECT_EQ(detector.ReadAttrInt(kCfgLogLevel), 2);
    EXPECT_EQ(detector.Log.Get()->GetPriority(), 2);
    EXPECT_EQ(Tracker().Count(), 0);
    // The gate's own bound (the catalogue's refuses first through Invoke).
    EXPECT_EQ(detector.DoInvoke(kSetLogLevel, std::vector<FpdParam>{IntArg(-1)}.data(), 1), 20);
    EXPECT_EQ(detector.ReadAttrInt(kCfgLogLevel), 2);
}

TEST_F(Q2DetectorTest, SleepLogsItsModeOnceRegisteredAlsoWhenRefused)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    detector.WriteAttrInt(q2id::kCfgDetectorSleepMode, 1);
    ASSERT_EQ(Invoke(kSleep), fpd::kPending);
    std::string log = Log();
    const size_t registered = log.find("CDetectorQ2::Current Task(s): 0");
    const size_t selection = log.find("CDetectorQ2::Sleep Mode Selection: 1");
    ASSERT_NE(registered, std::string::npos);
    ASSERT_NE(selection, std::string::npos);
    EXPECT_LT(registered, selection);

    // A second sleep is refused by the tracker, and still says its mode.
    detector.WriteAttrInt(q2id::kCfgDetectorSleepMode, 0);
    EXPECT_EQ(Invoke(kSleep), fpd::kStateError);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Sleep Mode Selection: 0"));
    EXPECT_EQ(Access::PostedToMain(detector), std::vector<uint32_t>{185});
}

TEST_F(Q2DetectorTest, EveryCommandWithoutHandlingAnswersSevenOnlyInItsStates)
{
    CDetectorQ2& detector = Create();
    detector.WriteAttrInt(q2id::kAttrConnStateImgCh, 4);
    const std::vector<int32_t> unhandled = {
        kForceDarkSingleAcq,   kForceDarkClearAcq,        kSetImgChannel,          kDownloadWorkList,
        kSelectWorkItem,       kChangeParamsOfCurrentAppMode, kLagPrepareDarkImages, kLagInit,
        kLagSelectCurrent,     kLagGeneration,            kDeleteGenerationTempFile, kReadOutExpEnableState,
        kUpdateFreqCompositeCoeff, kCalibrationInit,      kPanelRecover,           kDebugReadCRC,
        kReadCustomFile,       kWriteCustomFile,          kReadCustomData,         kWriteCustomData,
    };
    size_t inTable = 0;
    for (const Q2GateRow& row : Q2GateRows()) inTable += row.kind == Q2GateKind::kNotImplemented ? 1 : 0;
    EXPECT_EQ(inTable, unhandled.size());

    for (int32_t cmd : unhandled) {
        SCOPED_TRACE(cmd);
        const Q2GateRow* row = FindGateRow(cmd);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, Q2GateKind::kNotImplemented);
        Access::ParkMainMachine(detector, 2);
        EXPECT_EQ(detector.DoInvoke(cmd, nullptr, 0), 7);
        Access::ParkMainMachine(detector, 50);
        EXPECT_EQ(detector.DoInvoke(cmd, nullptr, 0), 5);
        EXPECT_TRUE(Access::PostedToMain(detector).empty());
    }
    // A command outside the catalogue (the framework refuses it first).
    Access::ParkMainMachine(detector, 2);
    EXPECT_EQ(detector.DoInvoke(9999, nullptr, 0), 7);
    Access::ParkMainMachine(detector, 7);
    EXPECT_EQ(detector.DoInvoke(9999, nullptr, 0), 5);
    // Their other states.
    Access::ParkMainMachine(detector, 45);
    EXPECT_EQ(detector.DoInvoke(kLagSelectCurrent, nullptr, 0), 7);
    EXPECT_EQ(detector.DoInvoke(kLagGeneration, nullptr, 0), 7);
    Access::ParkMainMachine(detector, 126);
    EXPECT_EQ(detector.DoInvoke(kDeleteGenerationTempFile, nullptr, 0), 7);
    Access::ParkMainMachine(detector, 87);
    EXPECT_EQ(detector.DoInvoke(kReadOutExpEnableState, nullptr, 0), 7);
    EXPECT_EQ(Tracker().Count(), 0);
}

TEST_F(Q2DetectorTest, EveryCommandOfTheCatalogueHasItsGateRow)
{
    CDetectorQ2& detector = Create();
    int32_t count = 0;
    ASSERT_EQ(static_cast<IDetector&>(detector).GetCmdCount(&count), 0);
    std::vector<FpdCmdInfo> list(static_cast<size_t>(count));
    ASSERT_EQ(static_cast<IDetector&>(detector).GetCmdList(list.data(), count), 0);
    size_t rows = 0;
    for (const FpdCmdInfo& info : list) {
        if (info.id == kReadVtMap || info.id == kWriteVtMap) continue; // served by the framework
        EXPECT_NE(FindGateRow(info.id), nullptr) << info.key;
        ++rows;
    }
    EXPECT_EQ(rows, Q2GateRows().size());
}

TEST_F(Q2DetectorTest, GridInitRefusedByTheTrackerInstallsNoMode)
{
    CDetectorQ2& detector = Create();
    int made = 0;
    Access::Gate(detector).makeTemplateMode = [&](int32_t kind) -> AcquireImgMode* {
        ++made;
        return new KindMode(&detector, kind);
    };
    Access::ParkMainMachine(detector, 2);
    ASSERT_EQ(Invoke(kReadTemperature), fpd::kPending);
    EXPECT_EQ(Invoke(kGridInit), fpd::kStateError);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(detector.AcqMode()->GetMode(), 1);
    // Busy first, even so.
    EXPECT_EQ(Read(kAttrState), kDetectorStateBusy);
    EXPECT_EQ(Read(q2id::kAttrCurrentTask), kReadTemperature);
}

TEST_F(Q2DetectorTest, TemplateInitsInstallTheirModeOnceRegistered)
{
    CDetectorQ2& detector = Create();
    std::vector<int32_t> made;
    Access::Gate(detector).makeTemplateMode = [&](int32_t kind) -> AcquireImgMode* {
        made.push_back(kind);
        return new KindMode(&detector, kind);
    };
    Access::ParkMainMachine(detector, 2);
    EXPECT_EQ(Invoke(kGainInit), fpd::kPending);
    EXPECT_EQ(made, std::vector<int32_t>{5});
    EXPECT_EQ(detector.AcqMode()->GetMode(), 5);
    EXPECT_EQ(Read(q2id::kAttrCurrentTransaction), 1);
    EXPECT_TRUE(Access::PostedToMain(detector).empty()) << "the mode starts the run, not an event";
}

struct TemplateInstallCase {
    const char* name;
    int32_t cmd;
    int32_t mode;
};

class Q2TemplateInstallTest : public Q2DetectorTest, public ::testing::WithParamInterface<TemplateInstallCase> {};

TEST_P(Q2TemplateInstallTest, TheGateInstallsTheTemplateModeOfItsCommand)
{
    const TemplateInstallCase& c = GetParam();
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    EXPECT_EQ(Invoke(c.cmd), fpd::kPending);
    EXPECT_EQ(detector.CurrentModeId(), c.mode);
    EXPECT_EQ(Read(q2id::kAttrCurrentTask), c.cmd);
    EXPECT_TRUE(Access::PostedToMain(detector).empty()) << "the mode starts the run, not an event";
}

const TemplateInstallCase kTemplateInstallCases[] = {
    {"Offset", kOffsetGeneration, 4},
    {"Gain", kGainInit, 5},
    {"Defect", kDefectInit, 6},
    {"Grid", kGridInit, 14},
};
INSTANTIATE_TEST_SUITE_P(Commands, Q2TemplateInstallTest, ::testing::ValuesIn(kTemplateInstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2DetectorTest, ARefusedTemplateRunLeavesTransactionAndCurrentTask)
{
    // A refused run must not look like one in progress: a cancellation after
    // the running task ended would otherwise report a run that never began.
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    ASSERT_EQ(Invoke(kReadTemperature), fpd::kPending);
    EXPECT_EQ(Invoke(kGainInit), fpd::kStateError);
    EXPECT_EQ(Invoke(kDefectInit), fpd::kStateError);
    EXPECT_EQ(Read(q2id::kAttrCurrentTransaction), 0);
    UserRom(detector, 61, 129, 1);
    Access::Gate(detector).freeDiskMB = [](uint32_t& mb) { return mb = 5000, true; };
    Access::Gate(detector).freeMemoryMB = [] { return uint64_t{5000}; };
    EXPECT_EQ(Invoke(kGainInit), fpd::kStateError);
    EXPECT_EQ(Invoke(kOffsetGeneration), fpd::kStateError);
    EXPECT_EQ(Read(q2id::kAttrCurrentTransaction), 0);
    EXPECT_EQ(Read(q2id::kAttrCurrentTask), kReadTemperature);
}

TEST_F(Q2DetectorTest, RequestParametersAreStoredForTheFlows)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    EXPECT_EQ(Invoke(kWriteShockThreshold, {IntArg(90), IntArg(80), IntArg(70), IntArg(60), IntArg(50), IntArg(40)}),
              fpd::kPending);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Access::ShockThreshold(detector, i), 90 - 10 * i);
    Tracker().Clear();

    EXPECT_EQ(Invoke(kSetTimeByDiff, {IntArg(-3600)}), fpd::kPending);
    EXPECT_EQ(Access::ClockOffsetSec(detector).load(), -3600);
    Tracker().Clear();

    EXPECT_EQ(Invoke(kGetImageByImageID, {IntArg(77)}), fpd::kPending);
    EXPECT_EQ(Access::SearchedImageId(detector), 77);
    // Refused: the id of the running request stays.
    EXPECT_EQ(Invoke(kGetImageByImageID, {IntArg(78)}), fpd::kStateError);
    EXPECT_EQ(Access::SearchedImageId(detector), 77);
    Tracker().Clear();

    std::vector<uint8_t> data(512);
    std::vector<uint8_t> mask(512);
    for (size_t i = 0; i < 512; ++i) {
        data[i] = static_cast<uint8_t>(i);
        mask[i] = static_cast<uint8_t>(255 - i);
    }
    EXPECT_EQ(Invoke(kWriteCustomROM, {BlockArg(data.data(), 512), BlockArg(mask.data(), 512)}), fpd::kPending);
    ASSERT_NE(Access::CustomRomData(detector), nullptr);
    ASSERT_NE(Access::CustomRomMask(detector), nullptr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Access::CustomRomData(detector)->begin()));
    EXPECT_TRUE(std::equal(mask.begin(), mask.end(), Access::CustomRomMask(detector)->begin()));
    Tracker().Clear();

    EXPECT_EQ(Invoke(kUploadDetectorLog), fpd::kPending);
    EXPECT_TRUE(Contains(Access::TransferPath(detector), "DetectorLog.bz2"));
    Tracker().Clear();

    UserRom(detector, 12, 1, 1);
    detector.WriteAttrInt(q2id::kAttrConnStateImgCh, 4);
    Access::ParkMainMachine(detector, 87);
    EXPECT_EQ(Invoke(kForceContinuousAcq, {IntArg(9)}), fpd::kPending);
    EXPECT_EQ(Access::RequestedFrames(detector).load(), 9);
    Tracker().Clear();

    Access::ParkMainMachine(detector, 112);
    detector.WriteAttrInt(q2id::kCfgClearAcqParamDelayTime, 700);
    EXPECT_EQ(Invoke(kSyncAcq), fpd::kPending);
    EXPECT_EQ(Access::StitchExpWindow(detector).load(), 700);
}

TEST_F(Q2DetectorTest, RefusedOptionAndSubsetAreKeptAllTheSame)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    ASSERT_EQ(Invoke(kReadTemperature), fpd::kPending);
    EXPECT_EQ(Invoke(kSetCorrectOption, {IntArg(0x4)}), fpd::kStateError);
    EXPECT_EQ(Access::RequestedOption(detector).load(), 0x4);
    EXPECT_EQ(Invoke(kSetCaliSubset, {TextArg("Other")}), fpd::kStateError);
    EXPECT_EQ(ReadText(q2id::kAttrCurrentSubset), "Other");
}

TEST_F(Q2DetectorTest, OffsetGenerationMarksTheDetectorBusyFirst)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    detector.WriteAttrInt(kAttrState, kDetectorStateReady);
    EXPECT_EQ(Invoke(kOffsetGeneration), fpd::kPending);
    EXPECT_EQ(Read(kAttrState), kDetectorStateBusy);
    EXPECT_EQ(Access::SavedState(detector).load(), kDetectorStateReady);
    EXPECT_TRUE(Access::PostedToMain(detector).empty());
}

TEST_F(Q2DetectorTest, ApplyDefectCorrectionHandsTheBlockToThePlugin)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    detector.WriteAttrInt(kAttrWidth, 16);
    detector.WriteAttrInt(kAttrHeight, 8);
    sysutil::sysdll lib;
    lib.Load("SimCalibration.so");
    auto find = reinterpret_cast<SimCalibrationControlFn>(lib.Symbol(kSimCalibrationControlExport));
    ASSERT_NE(find, nullptr);
    ISimCalibrationControl* control = find(detector.CalibrationPlugin());
    ASSERT_NE(control, nullptr);

    // An odd address: the plug-in gets an aligned copy.
    std::vector<uint8_t> bytes(16 * 8 * 2 + 1, 0x11);
    const std::vector<FpdParam> params = {IntArg(16), IntArg(8), BlockArg(bytes.data() + 1, 16 * 8 * 2), IntArg(7)};
    EXPECT_EQ(Invoke(kApplyDefectCorrection, params), 0);
    control->FailOperation("ApplyDefectCorrection", 3001);
    EXPECT_EQ(Invoke(kApplyDefectCorrection, params), fpd::kCaliGeneralError);
    int calls = 0;
    for (const std::string& call : control->Calls()) calls += call == "ApplyDefectCorrection(7)" ? 1 : 0;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Tracker().Count(), 0);
}

} // namespace
} // namespace q2test
