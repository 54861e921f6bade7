// The command gate through IDetector::Invoke: the state gate, each
// command's own checks, effects and result, and what it posts. Q2_FSM is
// parked in the case's state, so what the gate posts stays in its queue.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CommandCatalogue.h"
#include "drivers/corvo/detector/CorvoGate.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "fpd/FpdCommand.h"
#include "fpd/FpdResult.h"
#include "testing/DetectorFixture.h"

namespace corvo {

namespace corvogatetest {

using corvotest::CorvoDetectorTest;
using corvotest::CTestCorvo;
using corvotest::FakeAcquireMode;
using fpdtest::BlockArg;
using fpdtest::IntArg;

/// A message a case expects posted, with its data (-1: posted without data).
struct Expected {
    uint32_t message;
    int64_t data = -1;
    // Lets a case compare its whole list of posts at once: order, message number and data must all
    // agree.
    bool operator==(const Expected&) const = default;
};

// Has to live in this namespace, where argument-dependent lookup finds it; gtest then prints a
// failed comparison as {message, data}, for instance {49, -1} for a post without data.
std::ostream& operator<<(std::ostream& out, const Expected& p) { return out << "{" << p.message << ", " << p.data << "}"; }

// The rows below fill this struct by position, so a new field belongs at the end with a default;
// put anywhere else it would shift the values of the existing rows. A row for the second build
// therefore has to spell out false for gateOnly first.
struct GateCase {
    const char* name;
    // The state Q2_FSM is parked in, which is separate from the detector state that Asleep sets.
    uint32_t state;
    int32_t cmd;
    std::vector<FpdParam> params;
    std::function<void(CTestCorvo&)> setup; ///< may be empty
    // In this table 1 goes with a post and 0 with a command done at once; the other values are
    // refusals and go with an empty posted list.
    int32_t result;
    std::vector<Expected> posted;
    /// The record's count and kinds are the catalogue's to refuse first:
    /// these cases call the gate itself.
    bool gateOnly = false;
    /// The second build's object.
    bool secondBuild = false;
};

std::ostream& operator<<(std::ostream& out, const GateCase& c) { return out << c.name; }

void Set(CTestCorvo& d, int32_t attrId, int32_t value) { d.WriteAttrInt(attrId, value); }
/// The user configuration as read: trigger, prepared capture, self-capture.
void UserRom(CTestCorvo& d, int32_t trigger, int32_t prepCap = 0, int32_t selfCap = 0, int32_t product = 12)
{
    // All four attributes are written on each call, so a row's own call fully replaces the Soft
    // configuration the test body sets first, and an omitted argument puts its default back:
    // UserRom(d, 5) gives trigger 5, no prepared capture, no self-capture and product 12.
    Set(d, ids::Attr_UROM_TriggerMode, trigger);
    Set(d, ids::Attr_UROM_PrepCapMode, prepCap);
    Set(d, ids::Attr_UROM_SelfCapEnable, selfCap);
    Set(d, ids::Attr_UROM_ProductNo, product);
}
// Changes the detector state and leaves the machine's alone. Cmd_Wakeup needs both to fit: parked
// in kSleeping without this it answers 5, and with this but parked in kReceivingImage it answers 5
// too.
void Asleep(CTestCorvo& d) { d.SetDetectorState(ids::Enm_State_Sleeping); }
// The gate looks at the installed mode for some commands: Cmd_SetCorrectOption with option 0x4 is
// posted in kReady, but answers 5 there once mode 6 is installed.
void Mode(CTestCorvo& d, int32_t kind) { d.Modes().Install(std::make_unique<FakeAcquireMode>(kind)); }
/// The Acq2 prepared capture with self-capture, on `product` (Cfg_ProductNo
/// and the panel's).
std::function<void(CTestCorvo&)> PrepAcq2(int32_t product)
{
    // Captures by value, because the returned function is stored in the table and runs after
    // product has gone out of scope. AecPreExpWithoutSelfCapture is the counterpart without
    // self-capture: it gets 1013 where the first build posts for product 37.
    return [product](CTestCorvo& d) {
        UserRom(d, ids::Enm_TriggerMode_Prep, 1, 1, product);
        Set(d, ids::Cfg_ProductNo, product);
    };
}
std::function<void(CTestCorvo&)> Product(int32_t product)
{
    // Sets the configured product alone; the panel's own product number stays at the 12 that
    // UserRom wrote. This is how Cmd_SyncStart on product 45 is tried outside the prepared
    // capture, where it answers 1013.
    return [product](CTestCorvo& d) { Set(d, ids::Cfg_ProductNo, product); };
}
void ApSettings(CTestCorvo& d, int32_t apMode, int32_t country, int32_t band, int32_t width, int32_t channel)
{
    // Held over all five assignments, so that no reader taking the same lock sees a mix of old and
    // new settings.
    CAutoLock lock(d.AttrLock());
    // Cmd_WriteWifiSettings is checked against this write copy: changing just the channel from 149
    // to 36, with country 0 and band 1, turns its answer from 1 to 20.
    q2::WifiConfigRecord& w = d.Records().wifiSettingsWrite;
    w.apModeEnable = apMode;
    w.countryIndex = country;
    w.band = band;
    w.width = width;
    w.channel = channel;
}
void ImageSize(CTestCorvo& d)
{
    // 16 by 8 pixels of two bytes make 256 bytes, the size the accepted ApplyDefectCorrection row
    // passes; a block of 255 bytes or a width of 15 is answered with 20.
    Set(d, ids::Attr_Width, 16);
    Set(d, ids::Attr_Height, 8);
}

// Must stand before kGateCases: both are initialised in file order, and the rows store the pointer
// from g_pixels.data(). Resizing the vector later could leave those pointers dangling.
std::vector<uint16_t> g_pixels(16 * 8, 100);

using namespace corvomsg;

// Many rows come in groups that differ in one condition, so that a changed answer points at that
// condition. Cmd_AecPreExp runs both builds against products 37 and 62: the first build posts for
// 37 and answers 7 for 62, the second the other way round. The order of refusals is covered as
// well: Cmd_SetImgChannel answers 7 in kReady but 5 in kGainGeneration, so the state is judged
// first.
const GateCase kGateCases[] = {
    // --- the state gate
    {"ConnectInReady", corvostate::kReady, ids::Cmd_Connect, {}, {}, 5, {}},
    {"ConnectWhileDisconnected", corvostate::kDisconnected, ids::Cmd_Connect, {}, {}, 1, {{kMsgConnect}}},
    {"WakeupAsleepInSleepingState", corvostate::kSleeping, ids::Cmd_Wakeup, {}, Asleep, 1, {{kMsgWakeup}}},
    {"WakeupAsleepWhileReceiving", corvostate::kReceivingImage, ids::Cmd_Wakeup, {}, Asleep, 5, {}},
    {"WakeupNotAsleep", corvostate::kSleeping, ids::Cmd_Wakeup, {}, {}, 5, {}},
    {"ReadFactoryRomInAnyState", corvostate::kReceivingImage, ids::Cmd_ReadFactoryROM, {}, {}, 1, {{kMsgReadFactoryConfig}}},
    {"ReadUserRomOnlyInReady", corvostate::kReceivingImage, ids::Cmd_ReadUserROM, {}, {}, 5, {}},
    {"UnlistedCommandInReady", corvostate::kReady, ids::Cmd_SetImgChannel, {IntArg(0), IntArg(0)}, {}, 7, {}},
    {"UnlistedCommandElsewhere", corvostate::kGainGeneration, ids::Cmd_SetImgChannel, {IntArg(0), IntArg(0)}, {}, 5, {}},
    {"NotHandledCommandAdmitted", corvostate::kGainGeneration, 3005, {}, {}, 7, {}, true},
    {"NotHandledCommandOutsideItsStates", corvostate::kDefectGeneration, 3013, {}, {}, 5, {}, true},
    {"Acq2InOutExposureState", corvostate::kEnablingOutExp, ids::Cmd_Acq2, {}, PrepAcq2(12), 1, {{kMsgAcq2}}},
    // --- commands that complete at once
    {"SetLogLevelFive", corvostate::kReady, ids::Cmd_SetLogLevel, {IntArg(5)}, {}, 20, {}, true},
    {"SetLogLevelInAnyState", corvostate::kReceivingImage, ids::Cmd_SetLogLevel, {IntArg(3)}, {}, 0, {}},
    {"ApplyDefectCorrectionThreeParameters", corvostate::kReady, ids::Cmd_ApplyDefectCorrection,
     {IntArg(16), IntArg(8), BlockArg(g_pixels.data(), 16 * 8 * 2)}, ImageSize, 20, {}, true},
    {"ApplyDefectCorrectionValueForBlock", corvostate::kReady, ids::Cmd_ApplyDefectCorrection,
     {IntArg(16), IntArg(8), IntArg(0), IntArg(0)}, ImageSize, 20, {}, true},
    {"ApplyDefectCorrectionShortBlock", corvostate::kReady, ids::Cmd_ApplyDefectCorrection,
     {IntArg(16), IntArg(8), BlockArg(g_pixels.data(), 16 * 8 * 2 - 1), IntArg(0)}, ImageSize, 20, {}},
    {"ApplyDefectCorrectionOtherWidth", corvostate::kReady, ids::Cmd_ApplyDefectCorrection,
     {IntArg(15), IntArg(8), BlockArg(g_pixels.data(), 16 * 8 * 2), IntArg(0)}, ImageSize, 20, {}},
    {"ApplyDefectCorrection", corvostate::kReady, ids::Cmd_ApplyDefectCorrection,
     {IntArg(16), IntArg(8), BlockArg(g_pixels.data(), 16 * 8 * 2), IntArg(0)}, ImageSize, 0, {}},
    // --- acquisitions
    {"StartAcqPrepTrigger", corvostate::kReady, ids::Cmd_StartAcq, {}, [](CTestCorvo& d) { UserRom(d, 3); }, 1013, {}},
    {"StartAcqOuterTrigger", corvostate::kGainGeneration, ids::Cmd_StartAcq, {}, [](CTestCorvo& d) { UserRom(d, 0); }, 1013, {}},
    {"StartAcqPrepCapAcq2", corvostate::kReady, ids::Cmd_StartAcq, {}, [](CTestCorvo& d) { UserRom(d, 1, 1); }, 21, {}},
    {"StartAcqSoft", corvostate::kReady, ids::Cmd_StartAcq, {}, [](CTestCorvo& d) { UserRom(d, 2); }, 1, {{kMsgStartAcq}}},
    {"ClearFreeSync", corvostate::kReady, ids::Cmd_Clear, {}, [](CTestCorvo& d) { UserRom(d, 5); }, 1013, {}},
    {"ClearAcqFreeSyncDuringGain", corvostate::kGainGeneration, ids::Cmd_ClearAcq, {}, [](CTestCorvo& d) {
         UserRom(d, 5);
         // This 5 is an acquisition mode, not the trigger mode set above. With it installed
         // Cmd_ClearAcq is still refused with 1013, the answer Cmd_Clear gets in kReady without
         // it.
         Mode(d, 5);
     }, 1013, {}},
    {"ForceContinuousAcq", corvostate::kEnablingOutExp, ids::Cmd_ForceContinuousAcq, {IntArg(7)}, [](CTestCorvo& d) { UserRom(d, 2); }, 1,
     {{kMsgForceContinuousAcq}}},
    {"SyncAcqInAcq2WithSelfCapture", corvostate::kSyncLocked, ids::Cmd_SyncAcq, {}, PrepAcq2(12), 1, {{kMsgAcq2}}},
    {"SyncAcqProduct45Plain", corvostate::kReady, ids::Cmd_SyncAcq, {}, Product(45), 1013, {}},
    {"SyncAcqPlain", corvostate::kReady, ids::Cmd_SyncAcq, {}, {}, 1, {{kMsgClearAcq}}},
    {"AecPreExpFirstBuildProduct37", corvostate::kEnablingOutExp, ids::Cmd_AecPreExp, {}, PrepAcq2(37), 1, {{kMsgAecPreExp}}},
    {"AecPreExpFirstBuildProduct62", corvostate::kEnablingOutExp, ids::Cmd_AecPreExp, {}, PrepAcq2(62), 7, {}},
    {"AecPreExpSecondBuildProduct62", corvostate::kEnablingOutExp, ids::Cmd_AecPreExp, {}, PrepAcq2(62), 1, {{kMsgAecPreExp}}, false, true},
    {"AecPreExpSecondBuildProduct37", corvostate::kEnablingOutExp, ids::Cmd_AecPreExp, {}, PrepAcq2(37), 7, {}, false, true},
    {"AecPreExpWithoutSelfCapture", corvostate::kEnablingOutExp, ids::Cmd_AecPreExp, {}, [](CTestCorvo& d) { UserRom(d, 3, 1, 0, 37); }, 1013,
     {}},
    // --- synchronisation
    {"SyncStartProduct45InPrepAcq2", corvostate::kGainGeneration, ids::Cmd_SyncStart, {}, PrepAcq2(45), 1, {{kMsgSyncStartInAcq2}}},
    {"SyncStartProduct60InPrepAcq2", corvostate::kReady, ids::Cmd_SyncStart, {}, PrepAcq2(60), 1, {{kMsgSyncStartInAcq2}}},
    {"SyncStartProduct45Otherwise", corvostate::kReady, ids::Cmd_SyncStart, {}, Product(45), 1013, {}},
    {"SyncStartProduct12", corvostate::kEnablingOutExp, ids::Cmd_SyncStart, {}, {}, 1, {{kMsgSyncStart}}},
    {"SyncCancelProduct60InPrepAcq2", corvostate::kSyncLocked, ids::Cmd_SyncCancel, {}, PrepAcq2(60), 1, {{kMsgSyncCancel}}},
    {"SyncCancelProduct41InPrepAcq2", corvostate::kSyncLocked, ids::Cmd_SyncCancel, {}, PrepAcq2(41), 1, {{kMsgDisableOutExp}}},
    // --- out-of-panel exposure
    {"ProhibOutExpWhileSwitching", corvostate::kGainGeneration, ids::Cmd_ProhibOutExp, {},
     [](CTestCorvo& d) { d.Shared().outExpIdle = false; }, 5, {}},
    {"StopAutoCleanupWhileArmed", corvostate::kEnablingOutExp, ids::Cmd_StopAutoCleanup, {},
     [](CTestCorvo& d) { d.Shared().acq2Armed = true; }, 5, {}},
    {"StartAutoCleanup", corvostate::kBusyInReady, ids::Cmd_StartAutoCleanup, {}, {}, 1, {{kMsgSyncStartInAcq2}}},
    // --- correction option
    {"SetCorrectOptionBothKinds", corvostate::kReady, ids::Cmd_SetCorrectOption, {IntArg(0x10001)}, {}, 20, {}},
    {"SetCorrectOptionPreOffsetInFreeSyncSubFlow3", corvostate::kReady, ids::Cmd_SetCorrectOption, {IntArg(0x10000)},
     [](CTestCorvo& d) {
         // Option 0x10000 meets trigger 5 with sub-flow 3 here and gets 1013, a refusal for the
         // current mode. The 0x10001 of the row above gets 20 under the plain Soft trigger, a
         // refusal of the parameter itself.
         UserRom(d, 5);
         Set(d, ids::Attr_UROM_FreesyncSubFlow, 3);
     }, 1013, {}},
    {"SetCorrectOptionDuringDefectGeneration", corvostate::kReady, ids::Cmd_SetCorrectOption, {IntArg(0x4)},
     [](CTestCorvo& d) { Mode(d, 6); }, 5, {}},
    {"SetCorrectOptionPosted", corvostate::kReady, ids::Cmd_SetCorrectOption, {IntArg(0x4)}, {}, 1, {{kMsgSetCorrectOption, 4}}},
    // --- configuration writes
    {"WifiApOffAnyChannel", corvostate::kReady, ids::Cmd_WriteWifiSettings, {},
     [](CTestCorvo& d) { ApSettings(d, 0, 6, 0, 1, 99); }, 1, {{kMsgWriteWifiSettings}}},
    {"WifiCnFiveGhzChannel149", corvostate::kReady, ids::Cmd_WriteWifiSettings, {},
     [](CTestCorvo& d) { ApSettings(d, 1, 0, 1, 0, 149); }, 1, {{kMsgWriteWifiSettings}}},
    {"WifiCnFiveGhzChannel36", corvostate::kReady, ids::Cmd_WriteWifiSettings, {},
     [](CTestCorvo& d) { ApSettings(d, 1, 0, 1, 0, 36); }, 20, {}},
    // --- calibration
    {"OffsetGenerationFreeSyncSubFlow3", corvostate::kReady, ids::Cmd_OffsetGeneration, {}, [](CTestCorvo& d) {
         // Same trigger and sub-flow as in the SetCorrectOption case, yet the answer is 7 and not
         // 1013, so the two refusals must not be merged into one check.
         UserRom(d, 5);
         Set(d, ids::Attr_UROM_FreesyncSubFlow, 3);
     }, 7, {}},
    {"FinishGenerationWithoutGeneration", corvostate::kGainGeneration, ids::Cmd_FinishGenerationProcess, {}, [](CTestCorvo& d) { Mode(d, 1); }, 5,
     {}},
    {"FinishGainGeneration", corvostate::kGainGeneration, ids::Cmd_FinishGenerationProcess, {}, [](CTestCorvo& d) { Mode(d, 5); }, 1,
     {{kMsgFinishGeneration}}},
    {"StopUploadingHistoricalImagesWhileUploading", corvostate::kUploadingHistorical, ids::Cmd_StopUploadingHistoricalImages, {}, {}, 1,
     {{kMsgStopUploadingHistorical}}},
};

// WithParamInterface is added to a fixture that is already a gtest Test; TestWithParam would bring
// in the Test base a second time.
class CorvoGateTest : public CorvoDetectorTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(CorvoGateTest, AnswersAndPosts)
{
    const GateCase& c = GetParam();
    // A fatal assertion, as the next line dereferences m_detector.
    ASSERT_NE(Create(corvotest::CorvoConfig(), c.secondBuild ? kCorvoSecondBuild : kCorvoFirstBuild), nullptr);
    CTestCorvo& d = *m_detector;
    // A known starting point for rows with an empty setup. It has to come before the setup so that
    // the row's own values win.
    UserRom(d, ids::Enm_TriggerMode_Soft);
    // Calling an empty std::function would throw std::bad_function_call.
    if (c.setup) c.setup(d);
    // Comes before the call, because a running machine could take the message out of the queue
    // before Posted() reads it.
    ParkMachine(c.state);

    // A copy, since the call takes a non-const pointer while the row is const.
    std::vector<FpdParam> params = c.params;
    // A command without parameters gets a null pointer with a count of 0, rather than whatever
    // data() returns for an empty vector.
    FpdParam* data = params.empty() ? nullptr : params.data();
    const auto count = static_cast<int32_t>(params.size());
    // Invoke has the catalogue's check in front of the gate, while DoInvoke enters the gate
    // directly. SetLogLevelFive needs the second way, so that its 20 is known to be the gate's
    // own.
    EXPECT_EQ(c.gateOnly ? d.DoInvoke(c.cmd, data, count) : d.Invoke(c.cmd, data, count), c.result);
    std::vector<Expected> posted;
    // A message shorter than 16 bytes has no data to read and becomes -1, the default of Expected.
    // SetCorrectOptionPosted is a row with data: it expects 4 for option 0x4.
    for (const FsmMessage& m : Posted())
        posted.push_back({m.message, m.size >= 16 ? static_cast<int64_t>(m.Data()) : -1});
    // Compares the full list, so a surplus or repeated post fails the case just as a missing one
    // does.
    EXPECT_EQ(posted, c.posted);
    // A task is recorded exactly when the gate posted for it.
    EXPECT_EQ(Read(ids::Attr_CurrentTask), c.posted.empty() ? 0 : c.cmd);
}

// gtest builds the test name from the row's name, which therefore has to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CorvoGateTest, ::testing::ValuesIn(kGateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The table's rows ----------------------------------------------------------

/// The rows whose admission depends on the state: all but those admitted in
/// every state.
std::vector<CorvoGateRow> RowsAdmittedByState()
{
    std::vector<CorvoGateRow> rows;
    // Rows of kind kAny must be left out: parked in kReceivingImage they would be admitted, as
    // ReadFactoryRomInAnyState shows, and the test below expects 5.
    for (const CorvoGateRow& row : CorvoGateRows())
        if (row.admit != CorvoAdmit::kAny) rows.push_back(row);
    return rows;
}

/// The catalogue's key of `cmd` ("Cmd_..."), its number without one.
std::string CommandKey(int32_t cmd)
{
    for (const catalogue::CommandRow& row : catalogue::CommandRows())
        if (row.id == cmd) return row.key;
    // Keeps the test name valid for a command the catalogue does not list: number 3005 would
    // become Cmd3005.
    return "Cmd" + std::to_string(cmd);
}

class CorvoGateRowTest : public CorvoDetectorTest, public ::testing::WithParamInterface<CorvoGateRow> {};

// Each row is reachable (the driver lists its command) and admits its command
// only where it says: in a state no row lists, awake, the gate answers 5,
// records no task and posts nothing.
TEST_P(CorvoGateRowTest, ListedAndRefusedOutsideItsStates)
{
    const CorvoGateRow& row = GetParam();
    ASSERT_NE(Create(), nullptr);
    IDetector& detector = *m_detector;
    int32_t count = 0;
    // A fatal check, because the count sizes the array that GetCmdList fills next.
    ASSERT_EQ(detector.GetCmdCount(&count), 0);
    std::vector<FpdCmdInfo> list(static_cast<size_t>(count));
    ASSERT_EQ(detector.GetCmdList(list.data(), count), 0);
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const FpdCmdInfo& info) { return info.id == row.cmd; }));

    // This state serves the whole suite as long as no state-dependent row lists it. Adding it to a
    // row's states makes that row's test fail, and another unlisted state has to be chosen then.
    ParkMachine(corvostate::kReceivingImage);
    // Passing no parameters shows that the state is judged ahead of a command's own checks: even a
    // command that needs parameters must answer 5 here, not 20.
    EXPECT_EQ(m_detector->DoInvoke(row.cmd, nullptr, 0), fpd::kStateError);
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(Read(ids::Attr_CurrentTask), 0);
}

// Named by command, so two rows for one command would clash, as gtest demands distinct names
// within a suite.
INSTANTIATE_TEST_SUITE_P(Rows, CorvoGateRowTest, ::testing::ValuesIn(RowsAdmittedByState()),
                         [](const auto& info) { return CommandKey(info.param.cmd); });

// --- Effects beyond the posts -----------------------------------------------

TEST_F(CorvoDetectorTest, StartAcqInPrepCapAcq2IsRefusedWithItsWarning)
{
    ASSERT_NE(Create(), nullptr);
    m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Inner);
    m_detector->WriteAttrInt(ids::Attr_UROM_PrepCapMode, 1);
    ParkMachine(corvostate::kReady);
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_StartAcq, nullptr, 0), 21);
    // The code 21 is also checked in the table; what this case adds is the logged warning.
    EXPECT_TRUE(Contains(m_dir->Log(), "Task can not be execute while capture PrepCapMode is 'Acq2'"));
}

TEST_F(CorvoDetectorTest, RefusedFactoryWriteDropsTheUserEdits)
{
    ASSERT_NE(Create(), nullptr);
    {
        // The braces release the attribute lock before the machine is parked and the command
        // invoked, so neither runs while the test holds it.
        CAutoLock lock(m_detector->AttrLock());
        // Two different values, 1 as read and 3 as edited, let the last comparison tell whether
        // the edits were dropped; equal ones would pass either way.
        m_detector->Records().userRom.TriggerMode = 1;
        m_detector->Records().userRomWrite.TriggerMode = 3;
    }
    ParkMachine(corvostate::kReady);
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_WriteFactoryROM, nullptr, 0), 21); // no factory read yet
    EXPECT_TRUE(PostedIds().empty());
    CAutoLock lock(m_detector->AttrLock());
    // The whole records are compared, not just the trigger: the refusal has to copy the read
    // configuration back over the edited one.
    EXPECT_EQ(m_detector->Records().userRomWrite, m_detector->Records().userRom);
}

TEST_F(CorvoDetectorTest, WifiKoreaTwoGigahertzWideHasNoChannel)
{
    ASSERT_NE(Create(), nullptr);
    ParkMachine(corvostate::kReady);
    // Tries 13 channels with country 6, band 0 and width 1, each refused with 20.
    // WifiApOffAnyChannel uses the same country, band and width with the access point off and is
    // posted even with channel 99.
    for (int32_t channel = 1; channel <= 13; ++channel) {
        ApSettings(*m_detector, 1, 6, 0, 1, channel);
        EXPECT_EQ(m_detector->Invoke(ids::Cmd_WriteWifiSettings, nullptr, 0), 20) << channel;
    }
    EXPECT_TRUE(PostedIds().empty());
}

TEST_F(CorvoDetectorTest, ParametersAreKeptForTheTask)
{
    ASSERT_NE(Create(), nullptr);
    // The machine stays parked, so the three commands below are accepted one after another without
    // the earlier tasks having run; the values found in Params() were therefore stored by the
    // calls themselves.
    ParkMachine(corvostate::kReady);
    std::vector<FpdParam> download = {IntArg(2), IntArg(5), fpdtest::TextArg("a.bin"), fpdtest::TextArg("desc")};
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_DownloadCaliFile, download.data(), 4), 1);
    std::vector<FpdParam> shock = {IntArg(200), IntArg(1), IntArg(2), IntArg(3), IntArg(4), IntArg(5)};
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_WriteShockThreshold, shock.data(), 6), 1);
    std::vector<FpdParam> range = {IntArg(3), IntArg(9)};
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_UploadHistoricalImages, range.data(), 2), 1);
    const CorvoCommandParams& p = m_detector->Params();
    EXPECT_EQ(p.caliFileType.load(), 2);
    EXPECT_EQ(p.caliFileIndex.load(), 5);
    EXPECT_EQ(p.TransferPath(), "a.bin");
    EXPECT_EQ(p.TransferPath2(), "desc");
    EXPECT_EQ(p.shockThreshold.load(), 200);
    EXPECT_EQ(p.historicalRangeStart.load(), 3);
    EXPECT_EQ(p.historicalRangeEnd.load(), 9);
    // Each accepted command overwrites this one: after three calls the last remains, while the
    // queue still holds the three messages in call order.
    EXPECT_EQ(m_detector->Shared().currentCommand.load(), ids::Cmd_UploadHistoricalImages);
    EXPECT_EQ(PostedIds(), (std::vector<uint32_t>{kMsgDownloadCaliFile, kMsgWriteShockThreshold,
                                                  kMsgUploadHistoricalImages}));
}

TEST_F(CorvoDetectorTest, OffsetGenerationGoesBusyAndInstallsItsMode)
{
    ASSERT_NE(Create(), nullptr);
    // Must be in place before the first Invoke, which gets its mode from the factory. The fake
    // takes the kind as its id, so the ids 4 and 5 checked below are the kinds that were asked
    // for.
    m_detector->SetTemplateModeFactory([](int32_t kind) { return std::make_unique<FakeAcquireMode>(kind); });
    ParkMachine(corvostate::kReady);
    // Gives the gate a known state to save: Ready must end up in savedDetectorState while
    // Attr_State turns Busy.
    m_detector->SetDetectorState(ids::Enm_State_Ready);
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_OffsetGeneration, nullptr, 0), 1);
    EXPECT_TRUE(PostedIds().empty()); // the mode starts the run
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_EQ(m_detector->Shared().savedDetectorState.load(), ids::Enm_State_Ready);
    EXPECT_EQ(m_detector->Shared().correctionTransaction.load(), ids::Cmd_OffsetGeneration);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_OffsetGeneration);
    EXPECT_EQ(m_detector->Modes().CurrentId(), 4);

    // Accepted although Attr_State already reads Busy; the machine is still parked in kReady. The
    // second command replaces mode 4 by mode 5 without the first run having finished.
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_GainInit, nullptr, 0), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), ids::Enm_Transaction_GainGen);
    EXPECT_EQ(m_detector->Modes().CurrentId(), 5);
}

TEST_F(CorvoDetectorTest, FinishGenerationReachesTheCalibrationPlugin)
{
    ASSERT_NE(Create(), nullptr);
    // The command is accepted with this mode installed; with mode 1 the same call in the same
    // state answers 5.
    m_detector->Modes().Install(std::make_unique<FakeAcquireMode>(5));
    ParkMachine(corvostate::kGainGeneration);
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_FinishGenerationProcess, nullptr, 0), 1);
    const std::vector<std::string> calls = Calibration().Calls();
    // Searches the recorded calls instead of comparing the whole list, which may hold other calls
    // to the plugin.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "FinishGenerationProcess()"), calls.end());
}

TEST_F(CorvoDetectorTest, SetLogLevelReachesTheLogTheConfigurationAndThePlugin)
{
    ASSERT_NE(Create(), nullptr);
    ParkMachine(corvostate::kReceivingImage);
    std::vector<FpdParam> level = {IntArg(1)};
    // The answer 0 means the command is complete on return, so its effects can be read at once,
    // even with the machine parked while receiving an image.
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_SetLogLevel, level.data(), 1), 0);
    EXPECT_EQ(Read(ids::Cfg_LogLevel), 1);
    const std::vector<std::string> calls = Calibration().Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetLogLevel(1)"), calls.end());
}

TEST_F(CorvoDetectorTest, SetCaliSubsetKeepsTheSubset)
{
    ASSERT_NE(Create(), nullptr);
    ParkMachine(corvostate::kReady);
    std::vector<FpdParam> subset = {fpdtest::TextArg("night")};
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_SetCaliSubset, subset.data(), 1), 1);
    // Already stored although the posted task has not run, so the gate writes the attribute
    // itself.
    EXPECT_EQ(m_detector->ReadAttrText(ids::Attr_CurrentSubset), "night");
    EXPECT_EQ(PostedIds(), std::vector<uint32_t>{kMsgSetCaliSubset});
}

// --- A posted message without a row ------------------------------------------

TEST_F(CorvoDetectorTest, GateMessageWithoutARowFailsItsCommand)
{
    ASSERT_NE(Create(), nullptr);
    // Used here in place of ParkMachine, because this case needs the machine to take the message
    // from its queue and handle it.
    m_detector->SetMachineState(corvostate::kReady);
    // The gate admits the command in kReady and answers 1; the failure shows later, when the
    // machine finds no transition for the message in that state.
    EXPECT_EQ(m_detector->Invoke(ids::Cmd_StopUploadingHistoricalImages, nullptr, 0), 1);
    // Fatal, because calling front() on an empty list is undefined.
    ASSERT_TRUE(m_client.WaitFor(5));
    const RecordedEvent event = m_client.EventsOf(5).front();
    EXPECT_EQ(event.param1, ids::Cmd_StopUploadingHistoricalImages);
    // The event carries the command in param1 and the code in param2; 5 is the value the gate
    // itself returns for a wrong state.
    EXPECT_EQ(event.param2, 5);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), 0);
    EXPECT_EQ(m_detector->MachineState(), static_cast<int32_t>(corvostate::kReady));
}

TEST_F(CorvoDetectorTest, SameMessageNotFromTheGateFailsNothing)
{
    ASSERT_NE(Create(), nullptr);
    m_detector->SetMachineState(corvostate::kReady);
    // Makes it look as if the command were under way, so a wrongly failed task would show as an
    // event 5 or a cleared attribute.
    m_detector->WriteAttrInt(ids::Attr_CurrentTask, ids::Cmd_StopUploadingHistoricalImages);
    // Posted straight to the machine, around Invoke. The message is the one from the case above,
    // so the difference in outcome comes from who posted it.
    m_detector->Post(kMsgStopUploadingHistorical);
    m_detector->Post(kMsgSequenceAcquireEnd);
    // Messages are handled asynchronously, hence the wait. Just this line is waited for; the next
    // check expects the other one to be logged by then.
    ASSERT_TRUE(WaitUntil([&] { return AnyEngineLine("No transition behavior for state 2 received message 49"); }));
    EXPECT_TRUE(AnyEngineLine("No transition behavior for state 2 received message 122"));
    // Checked after both engine lines are seen, since before that an event could still be on its
    // way.
    EXPECT_TRUE(m_client.EventsOf(5).empty());
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_StopUploadingHistoricalImages);
}

} // namespace corvogatetest

} // namespace corvo
