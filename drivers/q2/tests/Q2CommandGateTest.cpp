// The command gate through IDetector::Invoke: the state and image-channel
// gates, each command's own checks and handling, and what it posts. Q2_FSM
// is parked in the case's state, so what the gate posts stays in its queue.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/Q2CommandGate.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/SimCalibrationLookup.h"

namespace q2 {

namespace q2test {
namespace {

/// What a case expects posted to Q2_FSM: the event and its data (-1: posted
/// without data).
struct Posted {
    // Compared with the message number of what lies in Q2_FSM's queue, so it is the raw event
    // number and not a command id.
    uint32_t event;
    // The default lets a case write {7} for an event without data. A message that really carried
    // -1 would compare equal to one without data, so no case should expect -1 as data.
    int64_t data = -1;
    // The memberwise comparison is what lets whole vectors of Posted be compared in one EXPECT_EQ.
    bool operator==(const Posted&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Posted. Without it a failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Posted& p) { return out << "{" << p.event << ", " << p.data << "}"; }

// One row of the gate table. The rows are written as positional aggregates, so a member added or
// moved here shifts the meaning of each row below.
struct GateCase {
    const char* name;
    // The state Q2_FSM is parked in after the setup has run and before the command is invoked.
    uint32_t state;
    int32_t cmd;
    std::vector<FpdParam> params;
    // Runs after the fixture's SetUp, so whatever it writes replaces the common premises.
    std::function<void(CDetectorQ2&)> setup; ///< may be empty
    // The exact return value of Invoke. The value 1 means pending, and the test then also demands
    // one registered task; with any other value it demands that none is registered.
    int32_t result;
    // The complete contents of the queue in posting order. An empty list asserts that nothing was
    // posted, so it is a check of its own and not an omission.
    std::vector<Posted> posted;
};

// Prints the name alone, which is enough to find the row; the setup function could not be printed
// anyway.
std::ostream& operator<<(std::ostream& out, const GateCase& c) { return out << c.name; }

// Settings of the cases.
void UserRom(CDetectorQ2& d, int32_t product, int32_t expMode, int32_t trigger, int32_t prepCap = 0,
             int32_t selfCap = 0, int32_t innerSubFlow = 0, int32_t freesyncSubFlow = 0)
{
    // All seven attributes are written on each call, so arguments left out go back to 0 and do not
    // keep an earlier value. A case that calls this replaces the fixture's settings as a whole.
    d.WriteAttrInt(ids::Attr_UROM_ProductNo, product);
    d.WriteAttrInt(ids::Attr_UROM_ExpMode, expMode);
    d.WriteAttrInt(ids::Attr_UROM_TriggerMode, trigger);
    d.WriteAttrInt(ids::Attr_UROM_PrepCapMode, prepCap);
    d.WriteAttrInt(ids::Attr_UROM_SelfCapEnable, selfCap);
    d.WriteAttrInt(ids::Attr_UROM_InnerSubFlow, innerSubFlow);
    d.WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, freesyncSubFlow);
}
/// The conditions the gate asks of other parts of the driver, as bound by
/// the detector; a case replaces those it needs.
Q2GateHooks& Hooks(CDetectorQ2& d) { return d.Gate().Hooks(); }
// Replaces the fixture's 12, 1, 1. The trigger stays 1, so only the product and the exposure mode
// tell these cases from the common premises.
void Continuous(CDetectorQ2& d) { UserRom(d, 61, 129, 1); }
// The fixture writes 4 for a channel that is up; 2 makes the gate answer 30 to StartAcq, while
// StopAcq still passes.
void ImageChannelDown(CDetectorQ2& d) { d.WriteAttrInt(ids::Attr_ConnState_ImgCh, 2); }
// Only this one condition is replaced. The answer to a busy composer differs by command:
// SetCorrectOption, WriteWifiSettings and Recover give 5, GridInit and DefectInit give 1040.
void ComposerBusy(CDetectorQ2& d) { Hooks(d).composerIdle = [] { return false; }; }
// Changes the configured product only. The user ROM's product is a separate attribute and stays
// 12, so cases that need both to agree must write both.
void Product45(CDetectorQ2& d) { d.WriteAttrInt(ids::Cfg_ProductNo, 45); }
void Mode(CDetectorQ2& d, int32_t kind) { d.Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(kind)); }
// The sleeping state is an attribute, apart from the parked FSM state. Wakeup is judged by this
// attribute: in state 64 it passes with it and is refused with 5 without it.
void Sleeping(CDetectorQ2& d) { d.WriteAttrInt(ids::Attr_State, ids::Enm_State_Sleeping); }
/// The access-point settings to be written.
void ApSettings(CDetectorQ2& d, int32_t apMode, int32_t country, int32_t band, int32_t width, int32_t channel)
{
    // Writes into the record of settings still to be written, which the detector's own channel
    // check reads when a case leaves the wifiSettingsValid hook alone.
    WifiConfigRecord& w = d.Records().wifiConfigW;
    w.apModeEnable = apMode;
    w.countryIndex = country;
    w.band = band;
    w.width = width;
    w.channel = channel;
}

// These buffers must stay above kGateCases: objects of one source file are initialised in order of
// definition, and the table takes their data pointers while it is being built. They must not be
// resized afterwards either.
std::vector<uint8_t> g_rom512(512, 0x5A);
// One byte short of the 512 that WriteCustomROM accepts, to hit the length check exactly.
std::vector<uint8_t> g_rom511(511, 0x5A);
// A 16 by 8 image of 16-bit pixels, which is 256 bytes, so a block of 16 * 8 * 2 - 1 = 255 bytes
// is the smallest shortfall.
std::vector<uint16_t> g_pixels(16 * 8, 100);

// Read a row as name, state, command, parameters, setup, result, posted events.
// ConnectWhileDisconnected, for example, parks state 7 and expects 1 with event 7 posted without
// data, while ConnectInReady parks state 2 and expects 5 with an empty queue. Neighbouring rows
// often differ in one premise only, so that the premise alone explains the different answer.
const GateCase kGateCases[] = {
    // --- the state gate
    {"ConnectInReady", 2, ids::Cmd_Connect, {}, {}, 5, {}},
    {"ConnectWhileDisconnected", 7, ids::Cmd_Connect, {}, {}, 1, {{7}}},
    {"StartAcqWhileEnteringSleep", 63, ids::Cmd_StartAcq, {}, {}, 5, {}},
    {"ReadUserRomOnlyInReady", 43, ids::Cmd_ReadUserROM, {}, {}, 5, {}},
    {"ReadFactoryRomInAnyState", 50, ids::Cmd_ReadFactoryROM, {}, {}, 1, {{19}}},
    {"ClearInGainTemplateFlow", 43, ids::Cmd_Clear, {}, {}, 1, {{24}}},
    {"ResetInAnyState", 118, ids::Cmd_Reset, {}, {}, 1, {{76}}},
    {"WakeupWhileSleepingInAnyState", 64, ids::Cmd_Wakeup, {}, Sleeping, 1, {{104}}},
    {"WakeupFromDeepSleep", 101, ids::Cmd_Wakeup, {}, [](CDetectorQ2& d) {
         // The sleeping attribute is still needed: it opens the gate, and the deep-sleep condition
         // then only selects event 186 in place of 104.
         Sleeping(d);
         Hooks(d).deepSleep = [] { return true; };
     }, 1, {{186}}},
    {"WakeupAfterTheDeepSleepAnswer", 101, ids::Cmd_Wakeup, {}, [](CDetectorQ2& d) {
         Sleeping(d);
         // The second way to event 186: here the hook keeps its bound form and the shared flag
         // alone reports the deep sleep.
         d.Shared().deepSleep = true;
     }, 1, {{186}}},
    {"WakeupNotSleepingRefusedByTheGate", 64, ids::Cmd_Wakeup, {}, {}, 5, {}},
    {"WakeupInReadyNotAsleep", 2, ids::Cmd_Wakeup, {}, {}, 5, {}},
    {"GainGenerationAnywhereInContinuousMode", 50, ids::Cmd_GainGeneration, {}, [](CDetectorQ2& d) {
         // State 50 refuses this command with 5 in the next case; continuous mode is what lets it
         // through here.
         Continuous(d);
         // An arbitrary code that the gate must hand back unchanged. As it is not 1, no task may
         // be registered and nothing posted.
         Hooks(d).gainGeneration = [] { return 3005; };
     }, 3005, {}},
    {"GainGenerationOutsideItsStates", 50, ids::Cmd_GainGeneration, {}, {}, 5, {}},
    {"ProhibOutExpInOutExposureWaitForProduct45", 87, ids::Cmd_ProhibOutExp, {}, Product45, 1, {{145}}},
    {"ProhibOutExpInOutExposureWaitOtherProduct", 87, ids::Cmd_ProhibOutExp, {}, {}, 5, {}},
    // --- the image-channel gate
    {"StartAcqWithoutImageChannel", 2, ids::Cmd_StartAcq, {}, ImageChannelDown, 30, {}},
    {"StopAcqWithoutImageChannel", 2, ids::Cmd_StopAcq, {}, ImageChannelDown, 1, {{28}}},
    {"LagGenerationGatedBeforeSeven", 2, ids::Cmd_LagGeneration, {}, ImageChannelDown, 30, {}},
    // --- commands that complete at once
    {"SetLogLevelMinusOne", 2, ids::Cmd_SetLogLevel, {IntArg(-1)}, {}, 20, {}},
    {"SetLogLevelFive", 2, ids::Cmd_SetLogLevel, {IntArg(5)}, {}, 20, {}},
    {"SetLogLevelFour", 50, ids::Cmd_SetLogLevel, {IntArg(4)}, {}, 0, {}},
    {"ApplyDefectCorrectionWrongWidth", 2, ids::Cmd_ApplyDefectCorrection,
     {IntArg(15), IntArg(8), BlockArg(g_pixels.data(), 16 * 8 * 2), IntArg(0)}, [](CDetectorQ2& d) {
         // The detector is 16 wide and the command says 15, while height and block size fit, so
         // the width alone causes the 20.
         d.WriteAttrInt(ids::Attr_Width, 16);
         d.WriteAttrInt(ids::Attr_Height, 8);
     }, 20, {}},
    {"ApplyDefectCorrectionShortBlock", 2, ids::Cmd_ApplyDefectCorrection,
     {IntArg(16), IntArg(8), BlockArg(g_pixels.data(), 16 * 8 * 2 - 1), IntArg(0)}, [](CDetectorQ2& d) {
         // Width and height match the parameters here, which leaves the block of 255 instead of
         // 256 bytes as the only reason for the refusal.
         d.WriteAttrInt(ids::Attr_Width, 16);
         d.WriteAttrInt(ids::Attr_Height, 8);
     }, 20, {}},
    {"GainSelectCurrentInContinuousMode", 43, ids::Cmd_GainSelectCurrent, {IntArg(1), IntArg(2)}, Continuous, 7, {}},
    {"GainSelectCurrent", 43, ids::Cmd_GainSelectCurrent, {IntArg(1), IntArg(2)}, [](CDetectorQ2& d) {
         // Encodes both arguments in the result: point 1 and image 2 give 1 * 10 + 2 = 12. Swapped
         // arguments would give 21, and a replaced return value would show as well.
         Hooks(d).selectGainImage = [](int32_t point, int32_t image) { return point * 10 + image; };
     }, 12, {}},
    {"GainSelectAllOutsideContinuousMode", 32, ids::Cmd_GainSelectAll, {IntArg(1), IntArg(2)}, {}, 7, {}},
    {"AecPreExpOtherProduct", 87, ids::Cmd_AecPreExp, {}, {}, 7, {}},
    {"EnterStitchingFlowOtherProduct", 2, ids::Cmd_EnterStitchingFlow,
     {IntArg(1000), IntArg(2), IntArg(1), IntArg(0), IntArg(0)}, {}, 7, {}},
    // --- the correction option
    {"CorrectOptionGridRemovalWithPanelTemplates", 2, ids::Cmd_SetCorrectOption, {IntArg(0x1000103)}, {}, 20, {}},
    {"CorrectOptionPanelAndPluginCorrections", 2, ids::Cmd_SetCorrectOption, {IntArg(0x00010001)}, {}, 20, {}},
    {"CorrectOptionHardwareOffsetInContinuousMode", 2, ids::Cmd_SetCorrectOption, {IntArg(0x1)}, Continuous, 20, {}},
    {"CorrectOptionHardwareOffset", 2, ids::Cmd_SetCorrectOption, {IntArg(0x1)}, {}, 1, {{107, 1}}},
    {"CorrectOptionAllBits", 2, ids::Cmd_SetCorrectOption, {IntArg(-1)}, {}, 20, {}},
    {"CorrectOptionPluginCorrectionsOnly", 2, ids::Cmd_SetCorrectOption, {IntArg(0x00FF0000)}, {}, 1,
     {{107, 0xFF0000}}},
    {"CorrectOptionPanelTemplatesNeedGain", 2, ids::Cmd_SetCorrectOption, {IntArg(0x1000013)}, {}, 20, {}},
    {"CorrectOptionPanelTemplates", 2, ids::Cmd_SetCorrectOption, {IntArg(0x1000017)}, {}, 1, {{229}}},
    {"CorrectOptionComposerBusy", 2, ids::Cmd_SetCorrectOption, {IntArg(0x1)}, ComposerBusy, 5, {}},
    {"CorrectOptionDuringDefectTemplate", 2, ids::Cmd_SetCorrectOption, {IntArg(0x1)},
     [](CDetectorQ2& d) { Mode(d, 6); }, 5, {}},
    // --- acquisitions
    {"StartAcqOuterTriggerNotContinuous", 2, ids::Cmd_StartAcq, {},
     [](CDetectorQ2& d) { UserRom(d, 12, 1, 0); }, 1013, {}},
    {"StartAcqPrepCapAcq2", 2, ids::Cmd_StartAcq, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 1, 1); }, 21, {}},
    {"StartAcqInnerTrigger", 2, ids::Cmd_StartAcq, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 1); }, 1, {{27}}},
    {"ClearWithFreeSync", 2, ids::Cmd_Clear, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 5); }, 1013, {}},
    {"ClearAcqWithAcq2Capture", 2, ids::Cmd_ClearAcq, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 3, 1); }, 1013, {}},
    {"Acq2WithoutSelfCapture", 2, ids::Cmd_Acq2, {}, [](CDetectorQ2& d) { UserRom(d, 12, 1, 3, 1, 0); }, 1013, {}},
    {"Acq2", 2, ids::Cmd_Acq2, {}, [](CDetectorQ2& d) { UserRom(d, 51, 1, 1, 0, 1, 0); }, 1, {{41}}},
    {"ForceSingleAcqCycleSubFlow", 2, ids::Cmd_ForceSingleAcq, {},
     [](CDetectorQ2& d) { UserRom(d, 12, 1, 1, 0, 0, 1); }, 1013, {}},
    {"ForceContinuousAcq", 87, ids::Cmd_ForceContinuousAcq, {IntArg(9)}, {}, 1, {{34}}},
    {"ForceDarkContinuousAcqNotContinuous", 23, ids::Cmd_ForceDarkContinuousAcq, {IntArg(9)}, {}, 1013, {}},
    {"SyncStartInStitchingFlowDoesNothing", 112, ids::Cmd_SyncStart, {}, {}, 0, {}},
    {"SyncStartWithSyncbox", 2, ids::Cmd_SyncStart, {}, [](CDetectorQ2& d) {
         // Both product numbers are set to 60, since UserRom does not touch the configured one.
         d.WriteAttrInt(ids::Cfg_ProductNo, 60);
         UserRom(d, 60, 1, 3, 1);
     }, 1, {{157}}},
    {"SyncStartProduct45WithoutPrepCapture", 2, ids::Cmd_SyncStart, {}, Product45, 1013, {}},
    {"SyncCancelWithoutSyncStart", 2, ids::Cmd_SyncCancel, {}, {}, 5, {}},
    {"SyncAcqInStitchingFlow", 112, ids::Cmd_SyncAcq, {}, [](CDetectorQ2& d) {
         // SyncAcq has no parameter, so its window comes from this setting. With 700 it posts 202,
         // the event StitchingAcqOnce also posts for a window of 300; a window of 0 gives 209
         // there.
         d.WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, 700);
     }, 1, {{202}}},
    {"StopAcqWhileDisconnected", 7, ids::Cmd_StopAcq, {}, {}, 5, {}},
    {"StitchingAcqOnceOutsideTheFlow", 2, ids::Cmd_StitchingAcqOnce, {IntArg(300)}, {}, 5, {}},
    {"StitchingAcqOnceWithWindow", 112, ids::Cmd_StitchingAcqOnce, {IntArg(300)}, {}, 1, {{202}}},
    {"StitchingAcqOnceWithoutWindow", 112, ids::Cmd_StitchingAcqOnce, {IntArg(0)}, {}, 1, {{209}}},
    {"RetrieveFreshImagesOnlyExamining", 2, ids::Cmd_RetrieveFreshImages, {IntArg(1)}, {}, 1, {{204, 1}}},
    {"EnableOutExpProduct45Busy", 2, ids::Cmd_EnableOutExp, {}, [](CDetectorQ2& d) {
         // Product and flag are both set, so the refusal is tied to this product with its exposure
         // output marked as not enabled.
         Product45(d);
         d.Shared().outExpEnabled = false;
     }, 5, {}},
    {"StopAutoCleanupPending", 2, ids::Cmd_StopAutoCleanup, {}, [](CDetectorQ2& d) { d.Shared().outExpPending = true; },
     5, {}},
    // --- sleep
    {"SleepLight", 2, ids::Cmd_Sleep, {}, {}, 1, {{101}}},
    {"SleepDeep", 2, ids::Cmd_Sleep, {}, [](CDetectorQ2& d) { d.WriteAttrInt(ids::Cfg_DetectorSleepMode, 1); }, 1,
     {{185}}},
    // --- configuration and services
    {"WriteUserRomConflict", 2, ids::Cmd_WriteUserROM, {}, [](CDetectorQ2& d) {
         // The hook's non-zero code becomes the answer of the command as it is.
         Hooks(d).userRomConflict = [] { return 1043; };
     }, 1043, {}},
    {"WriteUserRam", 2, ids::Cmd_WriteUserRAM, {}, [](CDetectorQ2& d) {
         // Zero stands for no conflict, which lets the write go on to its event.
         Hooks(d).userRomConflict = [] { return 0; };
     }, 1, {{17}}},
    {"WriteFactoryRomNotRead", 103, ids::Cmd_WriteFactoryROM, {}, {}, 21, {}},
    {"WriteFactoryRom", 103, ids::Cmd_WriteFactoryROM, {}, [](CDetectorQ2& d) {
         // Both conditions have to be met: the ROM was read before and the new contents do not
         // conflict. The case above leaves out the first and gets 21.
         Hooks(d).factoryRomRead = [] { return true; };
         Hooks(d).factoryRomConflict = [] { return 0; };
     }, 1, {{20}}},
    {"WriteWifiSettingsRefusedByTheCheck", 2, ids::Cmd_WriteWifiSettings, {}, [](CDetectorQ2& d) {
         Hooks(d).wifiSettingsValid = [] { return false; };
     }, 20, {}},
    {"WriteWifiSettings", 2, ids::Cmd_WriteWifiSettings, {}, [](CDetectorQ2& d) {
         Hooks(d).wifiSettingsValid = [] { return true; };
     }, 1, {{119}}},
    {"WriteWifiSettingsComposerBusy", 2, ids::Cmd_WriteWifiSettings, {}, [](CDetectorQ2& d) {
         // The settings are declared valid on purpose, so that the 5 can only come from the
         // composer and not from the settings check, which would answer 20.
         ComposerBusy(d);
         Hooks(d).wifiSettingsValid = [] { return true; };
     }, 5, {}},
    // the detector's own channel check on the settings to be written
    {"WriteWifiSettingsApModeOffAnyChannel", 2, ids::Cmd_WriteWifiSettings, {},
     [](CDetectorQ2& d) { ApSettings(d, 0, 0, 1, 1, 999); }, 1, {{119}}},
    {"WriteWifiSettingsChannelAllowed", 2, ids::Cmd_WriteWifiSettings, {},
     [](CDetectorQ2& d) { ApSettings(d, 1, 0, 1, 1, 157); }, 1, {{119}}},
    {"WriteWifiSettingsChannelNotAllowed", 2, ids::Cmd_WriteWifiSettings, {},
     [](CDetectorQ2& d) { ApSettings(d, 1, 0, 1, 1, 153); }, 20, {}},
    {"WriteWifiSettingsCountryUnknown", 2, ids::Cmd_WriteWifiSettings, {},
     [](CDetectorQ2& d) { ApSettings(d, 1, 200, 0, 0, 1); }, 20, {}},
    {"RecoverComposerBusy", 2, ids::Cmd_Recover, {}, ComposerBusy, 5, {}},
    {"ShockThresholdBEqualsA", 2, ids::Cmd_WriteShockThreshold,
     {IntArg(50), IntArg(1), IntArg(50), IntArg(1), IntArg(10), IntArg(1)}, {}, 20, {}},
    {"ShockThresholdCEqualsB", 2, ids::Cmd_WriteShockThreshold,
     {IntArg(50), IntArg(1), IntArg(30), IntArg(1), IntArg(30), IntArg(1)}, {}, 20, {}},
    {"ShockThresholdsFalling", 2, ids::Cmd_WriteShockThreshold,
     {IntArg(50), IntArg(1), IntArg(30), IntArg(1), IntArg(10), IntArg(1)}, {}, 1, {{123}}},
    {"CustomRom511Bytes", 2, ids::Cmd_WriteCustomROM,
     {BlockArg(g_rom511.data(), 511), BlockArg(g_rom512.data(), 512)}, {}, 20, {}},
    {"CustomRom", 2, ids::Cmd_WriteCustomROM, {BlockArg(g_rom512.data(), 512), BlockArg(g_rom512.data(), 512)}, {}, 1,
     {{188}}},
    {"ImageIdZero", 2, ids::Cmd_GetImageByImageID, {IntArg(0)}, {}, 20, {}},
    {"ImageId", 2, ids::Cmd_GetImageByImageID, {IntArg(77)}, {}, 1, {{127}}},
    {"StopUploadingInReady", 2, ids::Cmd_StopUploadingHistoricalImages, {}, {}, 5, {}},
    {"StopUploadingDuringTransfer", 117, ids::Cmd_StopUploadingHistoricalImages, {}, {}, 1, {{133}}},
    {"UploadCaliFileDefectMap", 2, ids::Cmd_UploadCaliFile, {IntArg(4), IntArg(1), TextArg("/tmp/map.dat")}, {}, 1,
     {{229}}},
    {"UploadCaliFileGain", 2, ids::Cmd_UploadCaliFile, {IntArg(2), IntArg(1), TextArg("/tmp/gain.dat")}, {}, 1, {{86}}},
    {"UpdateFirmwareFreeSync", 2, ids::Cmd_UpdateFirmware, {IntArg(1), TextArg("/tmp/fw.bin")},
     [](CDetectorQ2& d) { UserRom(d, 12, 1, 5); }, 21, {}},
    // --- calibration templates
    {"FinishGenerationOfAGainTemplate", 43, ids::Cmd_FinishGenerationProcess, {}, [](CDetectorQ2& d) { Mode(d, 5); }, 1,
     {{68}}},
    {"FinishGenerationOfADynamicTemplate", 98, ids::Cmd_FinishGenerationProcess, {},
     [](CDetectorQ2& d) { Mode(d, 11); }, 1, {{184}}},
    {"FinishGenerationWithoutTemplateMode", 43, ids::Cmd_FinishGenerationProcess, {}, {}, 5, {}},
    {"GridInitInContinuousMode", 2, ids::Cmd_GridInit, {}, Continuous, 1013, {}},
    {"GridInitComposerBusy", 2, ids::Cmd_GridInit, {}, ComposerBusy, 1040, {}},
    {"OffsetGenerationFreeSyncSubFlow4", 2, ids::Cmd_OffsetGeneration, {},
     [](CDetectorQ2& d) { UserRom(d, 12, 1, 5, 0, 0, 0, 4); }, 7, {}},
    {"OffsetGenerationInContinuousMode", 2, ids::Cmd_OffsetGeneration, {}, Continuous, 1, {{168}}},
    {"GainInitInContinuousModeWithoutDisk", 2, ids::Cmd_GainInit, {}, [](CDetectorQ2& d) {
         // Continuous mode selects the path that checks disk and memory before the run.
         Continuous(d);
         // The comma expression stores the figure in the out parameter and then returns true for a
         // successful query. 499 is one below the limit, and 500 passes in the cases below.
         Hooks(d).freeDiskMB = [](uint32_t& mb) { return mb = 499, true; };
     }, 37, {}},
    {"GainInitInContinuousModeWithoutMemory", 2, ids::Cmd_GainInit, {}, [](CDetectorQ2& d) {
         Continuous(d);
         // Exactly at the disk limit, so the check passes and the memory figure decides.
         Hooks(d).freeDiskMB = [](uint32_t& mb) { return mb = 500, true; };
         // One below the memory limit, which gives 38, a code distinct from the 37 for the disk.
         Hooks(d).freeMemoryMB = [] { return uint64_t{499}; };
     }, 38, {}},
    {"GainInitInContinuousMode", 2, ids::Cmd_GainInit, {}, [](CDetectorQ2& d) {
         Continuous(d);
         Hooks(d).freeDiskMB = [](uint32_t& mb) { return mb = 500, true; };
         // Disk and memory both stand exactly at 500, which shows that the limits are inclusive.
         // Event 176 then carries 2 as its data.
         Hooks(d).freeMemoryMB = [] { return uint64_t{500}; };
     }, 1, {{176, 2}}},
    {"DefectInitInContinuousModeNeeds2000MiB", 2, ids::Cmd_DefectInit, {}, [](CDetectorQ2& d) {
         Continuous(d);
         // Defect templates need more disk than gain templates: 1999 would be ample for GainInit
         // but is one short here. Memory is set far above any limit so that it cannot be the
         // cause.
         Hooks(d).freeDiskMB = [](uint32_t& mb) { return mb = 1999, true; };
         Hooks(d).freeMemoryMB = [] { return uint64_t{4000}; };
     }, 37, {}},
    {"DefectInitComposerBusy", 2, ids::Cmd_DefectInit, {}, ComposerBusy, 1040, {}},
};

/// Each case on a detector of its own (made on the fake tick), set to the
/// cases' common premises: the work directory's product 12, the user ROM's
/// product 12 with the inner trigger, the image channel up.
class GateTest : public Q2DetectorTest, public ::testing::WithParamInterface<GateCase> {
protected:
    // Runs before the case's setup. A premise changed here changes the starting point of each row
    // in the table.
    void SetUp() override
    {
        CDetectorQ2& d = Create();
        // Without this the image-channel gate could answer 30 before a command's own checks are
        // reached.
        d.WriteAttrInt(ids::Attr_ConnState_ImgCh, 4);
        UserRom(d, 12, 1, 1);
    }
};

// Each case goes through setup, parking, invoke and then the checks on result, queue, task count
// and current task. The order matters, because the gate reads the state at the time of the call
// and the queue keeps its events only while the machine is parked.
TEST_P(GateTest, AnswersAndPosts)
{
    const GateCase& c = GetParam();
    CDetectorQ2& detector = *m_detector;
    // Rows with {} hold an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (c.setup) c.setup(detector);
    Access::ParkMainMachine(detector, c.state);

    EXPECT_EQ(Invoke(c.cmd, c.params), c.result);
    std::vector<Posted> posted;
    // The size tells whether a message carries data. Below 16 bytes Data() is not called and -1 is
    // noted, which matches the default of Posted.
    for (const FsmMessage& m : Access::MessagesPostedToMain(detector))
        posted.push_back({m.message, m.size >= 16 ? static_cast<int64_t>(m.Data()) : -1});
    // Compares the whole queue, so a surplus event or a wrong order fails as well as a missing
    // one.
    EXPECT_EQ(posted, c.posted);
    // A task is registered exactly when the gate answered "pending".
    EXPECT_EQ(detector.TaskTracker()->Count(), c.result == 1 ? 1 : 0);
    // A refused command, and one that completes at once, must leave the current task at 0;
    // otherwise it would look as if it were still running.
    EXPECT_EQ(detector.ReadAttrInt(ids::Attr_CurrentTask), c.result == 1 ? c.cmd : 0);
}

// The row's name becomes part of the test name, so names must be unique within the table and made
// of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, GateTest, ::testing::ValuesIn(kGateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The level has to arrive in both the configuration and the live log, and the command is finished
// when it returns, so the tracker stays empty.
TEST_F(Q2DetectorTest, SetLogLevelSetsEveryLogAndStartsNoTask)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    EXPECT_EQ(Invoke(ids::Cmd_SetLogLevel, {IntArg(2)}), 0);
    EXPECT_EQ(detector.ReadAttrInt(ids::Cfg_LogLevel), 2);
    EXPECT_EQ(detector.Log.Get()->GetPriority(), 2);
    EXPECT_EQ(Tracker().Count(), 0);
    // The gate's own bound (the catalogue's refuses first through Invoke).
    EXPECT_EQ(detector.DoInvoke(ids::Cmd_SetLogLevel, std::vector<FpdParam>{IntArg(-1)}.data(), 1), 20);
    // The refused -1 must not have been stored: the level set before is still in place.
    EXPECT_EQ(detector.ReadAttrInt(ids::Cfg_LogLevel), 2);
}

// Checks an order that only the log shows: the task is registered first and the sleep mode is
// reported after it, even if the registration fails.
TEST_F(Q2DetectorTest, SleepLogsItsModeOnceRegisteredAlsoWhenRefused)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    detector.WriteAttrInt(ids::Cfg_DetectorSleepMode, 1);
    ASSERT_EQ(Invoke(ids::Cmd_Sleep), fpd::kPending);
    std::string log = Log();
    // Positions in the log text stand for the order in time. Both must be found before they are
    // compared, since npos as a position would make the comparison meaningless.
    const size_t registered = log.find("CDetectorQ2::Current Task(s): 0");
    const size_t selection = log.find("CDetectorQ2::Sleep Mode Selection: 1");
    ASSERT_NE(registered, std::string::npos);
    ASSERT_NE(selection, std::string::npos);
    EXPECT_LT(registered, selection);

    // A second sleep is refused by the tracker, and still says its mode.
    detector.WriteAttrInt(ids::Cfg_DetectorSleepMode, 0);
    // The first sleep is still registered, as nothing finishes it on a parked machine, so this
    // call is refused. The mode was changed to 0 so that its log line differs from the first one.
    EXPECT_EQ(Invoke(ids::Cmd_Sleep), fpd::kStateError);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Sleep Mode Selection: 0"));
    // One event only, that of the deep sleep. Had the refused call posted too, a 101 for the light
    // sleep would follow.
    EXPECT_EQ(Access::PostedToMain(detector), std::vector<uint32_t>{185});
}

// Calls DoInvoke directly with no parameters, which passes by the framework's own checks and shows
// the gate's answers alone: 7 where the state would allow the command, 5 where it would not.
TEST_F(Q2DetectorTest, EveryCommandWithoutHandlingAnswersSevenOnlyInItsStates)
{
    CDetectorQ2& detector = Create();
    // Needed because the image-channel gate comes before the answer 7: with the channel down
    // LagGeneration would give 30.
    detector.WriteAttrInt(ids::Attr_ConnState_ImgCh, 4);
    const std::vector<int32_t> unhandled = {
        ids::Cmd_ForceDarkSingleAcq,       ids::Cmd_ForceDarkClearAcq,            ids::Cmd_SetImgChannel,
        ids::Cmd_DownloadWorkList,         ids::Cmd_SelectWorkItem,               ids::Cmd_ChangeParamsOfCurrentAppMode,
        ids::Cmd_LagPrepareDarkImages,     ids::Cmd_LagInit,                      ids::Cmd_LagSelectCurrent,
        ids::Cmd_LagGeneration,            ids::Cmd_DeleteGenerationTempFile,     ids::Cmd_ReadOutExpEnableState,
        ids::Cmd_UpdateFreqCompositeCoeff, ids::Cmd_CalibrationInit,              ids::Cmd_PanelRecover,
        ids::Cmd_Debug_ReadCRC,            ids::Cmd_ReadCustomFile,               ids::Cmd_WriteCustomFile,
        ids::Cmd_ReadCustomData,           ids::Cmd_WriteCustomData,
    };
    size_t inTable = 0;
    // The equal count, together with the check of each listed command's row below, ties the list
    // to the table. A command that gains handling or loses it must be changed in both places.
    for (const Q2GateRow& row : Q2GateRows()) inTable += row.kind == Q2GateKind::kNotHandled ? 1 : 0;
    EXPECT_EQ(inTable, unhandled.size());

    for (int32_t cmd : unhandled) {
        SCOPED_TRACE(cmd);
        const Q2GateRow* row = FindGateRow(cmd);
        // Stops the test here, because the next line dereferences the row.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, Q2GateKind::kNotHandled);
        // State 2 is one that the gate allows for each of these commands, state 50 one that it
        // refuses for each of them. The state is judged first, so the same command answers 7 and
        // then 5.
        Access::ParkMainMachine(detector, 2);
        EXPECT_EQ(detector.DoInvoke(cmd, nullptr, 0), 7);
        Access::ParkMainMachine(detector, 50);
        EXPECT_EQ(detector.DoInvoke(cmd, nullptr, 0), 5);
        EXPECT_TRUE(Access::PostedToMain(detector).empty());
    }
    // A command outside the catalogue (the framework refuses it first).
    Access::ParkMainMachine(detector, 2);
    // An id without a row is not refused outright: it still goes through a state check, so it
    // gives 7 in state 2 and 5 in state 7.
    EXPECT_EQ(detector.DoInvoke(9999, nullptr, 0), 7);
    Access::ParkMainMachine(detector, 7);
    EXPECT_EQ(detector.DoInvoke(9999, nullptr, 0), 5);
    // Their other states.
    Access::ParkMainMachine(detector, 45);
    // These commands are allowed in more states than 2. The pairs here pin the additional ones,
    // where a 5 would mean that a state was lost from the row.
    EXPECT_EQ(detector.DoInvoke(ids::Cmd_LagSelectCurrent, nullptr, 0), 7);
    EXPECT_EQ(detector.DoInvoke(ids::Cmd_LagGeneration, nullptr, 0), 7);
    Access::ParkMainMachine(detector, 126);
    EXPECT_EQ(detector.DoInvoke(ids::Cmd_DeleteGenerationTempFile, nullptr, 0), 7);
    Access::ParkMainMachine(detector, 87);
    EXPECT_EQ(detector.DoInvoke(ids::Cmd_ReadOutExpEnableState, nullptr, 0), 7);
    EXPECT_EQ(Tracker().Count(), 0);
}

// Compares in both directions: each catalogue command not served by the framework must have a row,
// and the equal totals at the end rule out rows left over for commands the catalogue lacks.
TEST_F(Q2DetectorTest, EveryCommandOfTheCatalogueHasItsGateRow)
{
    CDetectorQ2& detector = Create();
    int32_t count = 0;
    ASSERT_EQ(static_cast<IDetector&>(detector).GetCmdCount(&count), 0);
    // Sized from the count, since GetCmdList fills memory that the caller provides.
    std::vector<FpdCmdInfo> list(static_cast<size_t>(count));
    ASSERT_EQ(static_cast<IDetector&>(detector).GetCmdList(list.data(), count), 0);
    size_t rows = 0;
    for (const FpdCmdInfo& info : list) {
        if (info.id == ids::Cmd_ReadVtMap || info.id == ids::Cmd_WriteVtMap) continue; // served by the framework
        EXPECT_NE(FindGateRow(info.id), nullptr) << info.key;
        ++rows;
    }
    // Fails when a row is added to the table without a catalogue entry, which the loop above
    // cannot notice.
    EXPECT_EQ(rows, Q2GateRows().size());
}

/// Records in `made` the template modes that the gate asks the bound hook for.
void RecordTemplateModes(CDetectorQ2& detector, std::vector<int32_t>& made)
{
    Q2GateHooks& hooks = Hooks(detector);
    // The bound hook is copied into the closure before the assignment replaces it, so the real
    // mode is still made and the recording changes nothing else. `made` is captured by reference
    // and has to outlive each call of the hook.
    hooks.makeTemplateMode = [&made, bound = hooks.makeTemplateMode](int32_t kind) {
        made.push_back(kind);
        return bound(kind);
    };
}

// A command that starts a template run, with the mode and the transaction the detector must show
// afterwards.
struct TemplateInstallCase {
    const char* name;
    int32_t cmd;
    // Expected twice: as the kind asked of the hook and as the id of the mode then installed.
    int32_t mode;
    // Offset has 0 here, the same value that is left when no run began, so for that row only the
    // mode and the current task prove the start.
    int32_t transaction;
};

std::ostream& operator<<(std::ostream& out, const TemplateInstallCase& c) { return out << c.name; }

class Q2TemplateInstallTest : public Q2DetectorTest, public ::testing::WithParamInterface<TemplateInstallCase> {};

TEST_P(Q2TemplateInstallTest, TheGateInstallsTheTemplateModeOfItsCommandOnceRegistered)
{
    const TemplateInstallCase& c = GetParam();
    CDetectorQ2& detector = Create();
    std::vector<int32_t> made;
    // Must come before the invoke, as the hook is called during it.
    RecordTemplateModes(detector, made);
    Access::ParkMainMachine(detector, 2);
    EXPECT_EQ(Invoke(c.cmd), fpd::kPending);
    // Holds exactly one entry, so a mode made twice fails too.
    EXPECT_EQ(made, std::vector<int32_t>{c.mode});
    EXPECT_EQ(detector.Modes().CurrentId(), c.mode);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), c.cmd);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), c.transaction);
    EXPECT_TRUE(Access::PostedToMain(detector).empty()) << "the mode starts the run, not an event";
}

const TemplateInstallCase kTemplateInstallCases[] = {
    {"Offset", ids::Cmd_OffsetGeneration, 4, 0},
    {"Gain", ids::Cmd_GainInit, 5, 1},
    {"Defect", ids::Cmd_DefectInit, 6, 2},
    {"Grid", ids::Cmd_GridInit, 14, 4},
};
INSTANTIATE_TEST_SUITE_P(Commands, Q2TemplateInstallTest, ::testing::ValuesIn(kTemplateInstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A template command that meets a tracker already occupied by another task.
struct RefusedRunCase {
    const char* name;
    int32_t cmd;
    // Selects the dynamic variants, which take another path in the gate with disk and memory
    // checks ahead of the registration.
    bool continuous;
    bool busyFirst; ///< the detector is marked Busy before the tracker refuses
};

// Needed for readable failure output, as for the other case types.
std::ostream& operator<<(std::ostream& out, const RefusedRunCase& c) { return out << c.name; }

class Q2RefusedTemplateRunTest : public Q2DetectorTest, public ::testing::WithParamInterface<RefusedRunCase> {};

TEST_P(Q2RefusedTemplateRunTest, LeavesModeTransactionAndCurrentTask)
{
    // A refused run must not look like one in progress: a cancellation after
    // the running task ended would otherwise report a run that never began.
    const RefusedRunCase& c = GetParam();
    CDetectorQ2& detector = Create();
    std::vector<int32_t> made;
    RecordTemplateModes(detector, made);
    if (c.continuous) {
        UserRom(detector, 61, 129, 1);
        // Far above both disk limits of 500 and 2000, so the refusal can come only from the
        // tracker.
        Hooks(detector).freeDiskMB = [](uint32_t& mb) { return mb = 5000, true; };
        Hooks(detector).freeMemoryMB = [] { return uint64_t{5000}; };
    }
    Access::ParkMainMachine(detector, 2);
    // Occupies the tracker. The task stays registered because the parked machine never handles its
    // event.
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kPending);
    // Also empties the queue: reading takes the messages out, and the final check for an empty
    // queue relies on that.
    EXPECT_EQ(Access::PostedToMain(detector), std::vector<uint32_t>{92});

    EXPECT_EQ(Invoke(c.cmd), fpd::kStateError);
    // The mode must not even be made, since registration comes before installation.
    EXPECT_TRUE(made.empty());
    // Mode 1 is the one in place when no template run has been installed.
    EXPECT_EQ(detector.Modes().CurrentId(), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), 0);
    // Still the task that was running, so its completion and cancellation are not taken for those
    // of the refused run.
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_ReadTemperature);
    // Compares two booleans, so it demands Busy in the marked rows and forbids it in the others.
    // In the marked rows the mark was set before the tracker refused and is still there
    // afterwards.
    EXPECT_EQ(Read(ids::Attr_State) == ids::Enm_State_Busy, c.busyFirst);
    EXPECT_TRUE(Access::PostedToMain(detector).empty());
}

// Outside continuous mode Gain and Defect are not marked Busy before the refusal, while Offset and
// Grid are. In continuous mode all three commands are.
const RefusedRunCase kRefusedRunCases[] = {
    {"Offset", ids::Cmd_OffsetGeneration, false, true},
    {"Gain", ids::Cmd_GainInit, false, false},
    {"Defect", ids::Cmd_DefectInit, false, false},
    {"Grid", ids::Cmd_GridInit, false, true},
    {"DynamicOffset", ids::Cmd_OffsetGeneration, true, true},
    {"DynamicGain", ids::Cmd_GainInit, true, true},
    {"DynamicDefect", ids::Cmd_DefectInit, true, true},
};
INSTANTIATE_TEST_SUITE_P(Commands, Q2RefusedTemplateRunTest, ::testing::ValuesIn(kRefusedRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The events carry little or no data, so the flows read the parameters from stored requests. Each
// step issues a command, checks what was stored and then clears the tracker, since an occupied
// tracker would refuse the next command.
TEST_F(Q2DetectorTest, RequestParametersAreStoredForTheFlows)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    EXPECT_EQ(Invoke(ids::Cmd_WriteShockThreshold,
                     {IntArg(90), IntArg(80), IntArg(70), IntArg(60), IntArg(50), IntArg(40)}),
              fpd::kPending);
    // The six values fall from 90 by 10 each, to 40 at index 5, so an exchanged pair of thresholds
    // or switches would show.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(detector.Gate().Requests().shockThresholds[i].load(), 90 - 10 * i);
    Tracker().Clear();

    EXPECT_EQ(Invoke(ids::Cmd_SetTimeByDiff, {IntArg(-3600)}), fpd::kPending);
    // A negative offset has to keep its sign on the way through.
    EXPECT_EQ(detector.Gate().Requests().clockOffsetSec.load(), -3600);
    Tracker().Clear();

    EXPECT_EQ(Invoke(ids::Cmd_GetImageByImageID, {IntArg(77)}), fpd::kPending);
    EXPECT_EQ(detector.Flows().OfflineImagesFlow().Images().SearchedImageId(), 77);
    // Refused: the id of the running request stays.
    EXPECT_EQ(Invoke(ids::Cmd_GetImageByImageID, {IntArg(78)}), fpd::kStateError);
    // Storing happens after registration for this command, so the refused 78 does not overwrite
    // the 77 the running request still needs.
    EXPECT_EQ(detector.Flows().OfflineImagesFlow().Images().SearchedImageId(), 77);
    Tracker().Clear();

    std::vector<uint8_t> data(512);
    std::vector<uint8_t> mask(512);
    // Over 512 entries the data runs through 0 to 255 twice and the mask is its complement. At 256
    // the data is 0 again, and 255 - 256 wraps in size_t and is cut to 255. The two differ at each
    // index, so exchanged blocks would be noticed.
    for (size_t i = 0; i < 512; ++i) {
        data[i] = static_cast<uint8_t>(i);
        mask[i] = static_cast<uint8_t>(255 - i);
    }
    EXPECT_EQ(Invoke(ids::Cmd_WriteCustomROM, {BlockArg(data.data(), 512), BlockArg(mask.data(), 512)}), fpd::kPending);
    // Both blocks are held by pointer, so they are checked for null before the comparison
    // dereferences them.
    ASSERT_NE(detector.Gate().Requests().customRomData, nullptr);
    ASSERT_NE(detector.Gate().Requests().customRomMask, nullptr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), detector.Gate().Requests().customRomData->begin()));
    EXPECT_TRUE(std::equal(mask.begin(), mask.end(), detector.Gate().Requests().customRomMask->begin()));
    Tracker().Clear();

    EXPECT_EQ(Invoke(ids::Cmd_UploadDetectorLog), fpd::kPending);
    EXPECT_TRUE(Contains(detector.Gate().Requests().transferPath, "DetectorLog.bz2"));
    Tracker().Clear();

    // This test uses the plain fixture, which does not set the premises of GateTest, so the
    // acquisition command needs the user ROM settings and the image channel written here.
    UserRom(detector, 12, 1, 1);
    detector.WriteAttrInt(ids::Attr_ConnState_ImgCh, 4);
    Access::ParkMainMachine(detector, 87);
    EXPECT_EQ(Invoke(ids::Cmd_ForceContinuousAcq, {IntArg(9)}), fpd::kPending);
    EXPECT_EQ(detector.Gate().Requests().requestedFrames.load(), 9);
    Tracker().Clear();

    Access::ParkMainMachine(detector, 112);
    detector.WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, 700);
    EXPECT_EQ(Invoke(ids::Cmd_SyncAcq), fpd::kPending);
    // The window has been taken over from the configured delay time, as the command itself brings
    // no value.
    EXPECT_EQ(detector.Gate().Requests().stitchExpWindow.load(), 700);
}

// The opposite of the image id above: these two commands store their value before the tracker
// decides, so it remains even though the command is refused.
TEST_F(Q2DetectorTest, RefusedOptionAndSubsetAreKeptAllTheSame)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kPending);
    EXPECT_EQ(Invoke(ids::Cmd_SetCorrectOption, {IntArg(0x4)}), fpd::kStateError);
    // The value comes from the refused call; the command that holds the tracker has no option of
    // its own.
    EXPECT_EQ(detector.Gate().Requests().requestedCorrectOption.load(), 0x4);
    EXPECT_EQ(Invoke(ids::Cmd_SetCaliSubset, {TextArg("Other")}), fpd::kStateError);
    EXPECT_EQ(ReadText(ids::Attr_CurrentSubset), "Other");
}

// Checks that the state before the run is saved, not overwritten by Busy, so that it is known
// afterwards.
TEST_F(Q2DetectorTest, OffsetGenerationMarksTheDetectorBusyFirst)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    // Gives the saved state a known value that differs from Busy; otherwise the check below would
    // prove nothing.
    detector.WriteAttrInt(ids::Attr_State, ids::Enm_State_Ready);
    EXPECT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    // Would hold Busy if the mark were set before the old state was saved.
    EXPECT_EQ(detector.Shared().savedDetectorState.load(), ids::Enm_State_Ready);
    EXPECT_TRUE(Access::PostedToMain(detector).empty());
}

// The command runs within the call and registers no task, whether the plug-in succeeds or fails.
TEST_F(Q2DetectorTest, ApplyDefectCorrectionHandsTheBlockToThePlugin)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    // The gate compares the command's size with these attributes, so they must be set to 16 by 8
    // before the block can reach the plug-in.
    detector.WriteAttrInt(ids::Attr_Width, 16);
    detector.WriteAttrInt(ids::Attr_Height, 8);
    sysutil::sysdll lib;
    ISimCalibrationControl* control = fpdtest::SimCalibrationControlOf(lib, detector.Calibration());
    ASSERT_NE(control, nullptr);

    // An odd address: the plug-in gets an aligned copy.
    std::vector<uint8_t> bytes(16 * 8 * 2 + 1, 0x11);
    // The buffer has 257 bytes, so 256 remain from the second byte on. The last argument, 7, is
    // the one that reappears in the recorded call.
    const std::vector<FpdParam> params = {IntArg(16), IntArg(8), BlockArg(bytes.data() + 1, 16 * 8 * 2), IntArg(7)};
    EXPECT_EQ(Invoke(ids::Cmd_ApplyDefectCorrection, params), 0);
    control->FailOperation("ApplyDefectCorrection", 3001);
    // The plug-in's own code 3001 is not passed on; the caller gets the general calibration error.
    EXPECT_EQ(Invoke(ids::Cmd_ApplyDefectCorrection, params), fpd::kCaliGeneralError);
    int calls = 0;
    // Counts the calls by their text including the argument. The expected 2 covers the failed call
    // as well, which proves that the error came from the plug-in and not from a check before it.
    for (const std::string& call : control->Calls()) calls += call == "ApplyDefectCorrection(7)" ? 1 : 0;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Tracker().Count(), 0);
}

} // namespace
} // namespace q2test

} // namespace q2
