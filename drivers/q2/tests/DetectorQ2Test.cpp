// CDetectorQ2 built from the driver's library on a temporary work directory,
// with the simulated plug-ins loaded by the real plug-in loading; its members
// reached through CDetectorQ2TestAccess.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "detector/DetectorExports.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "drivers/q2/proto/DeviceConfigMapping.h"
#include "drivers/q2/tests/Q2FakeHost.h"
#include "drivers/q2/tests/Q2TestAccess.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/EventRecorder.h"
#include "testing/FakeAcquireMode.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TestWorkDir.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;

/// The kit's mode of `kind`, counting its entries and leaves in the
/// caller's counters.
std::unique_ptr<fpdtest::FakeAcquireMode> CountingMode(int32_t kind, int& enters, int& leaves)
{
    // The hooks hold references, so the counters must outlive the mode. The test using this
    // installs another mode before its local counters go out of scope.
    auto mode = std::make_unique<fpdtest::FakeAcquireMode>(kind);
    mode->onEnter = [&enters] { ++enters; };
    mode->onLeave = [&leaves] { ++leaves; };
    return mode;
}

class DetectorQ2Test : public ::testing::Test {
protected:
    void TearDown() override { Destroy(); }

    /// Creates the detector on a new work directory with `config`; `files`
    /// are written into the directory first.
    CDetectorQ2& Create(const Q2Config& config = {},
                        const std::vector<std::pair<std::string, std::string>>& files = {})
    {
        // The order matters: directory and configuration first, then the extra files, then the
        // detector, because settings such as the offset base are taken from those files while it
        // is being created.
        m_dir = std::make_unique<TestWorkDir>(config.Text().c_str());
        for (const auto& [name, bytes] : files) m_dir->Write(name, bytes);
        IDetector* detector = CreateQ2Quickly(m_dir->Path());
        EXPECT_NE(detector, nullptr);
        // A reference cannot stand for "no detector", so the exception ends the test here; gtest
        // reports it as a failure.
        if (detector == nullptr) throw std::runtime_error("the detector was not created");
        // The cast is unchecked and relies on CreateQ2Quickly building a CDetectorQ2.
        m_detector = static_cast<CDetectorQ2*>(detector);
        return *m_detector;
    }

    void Destroy()
    {
        DestroyQ2Quickly(m_detector);
        // Cleared so that TearDown does not destroy the same object again after a test that called
        // Destroy itself.
        m_detector = nullptr;
    }

    ISimCalibrationControl& Calibration()
    {
        // The simulated plug-in's control interface is fetched anew at each call from the
        // detector's current calibration object, so the detector must exist. As in Create, a null
        // result becomes an exception because a reference is returned.
        ISimCalibrationControl* control = fpdtest::SimCalibrationControlOf(m_calibrationLib, m_detector->Calibration());
        if (control == nullptr) throw std::runtime_error("no SimCalibration control");
        return *control;
    }

    int CalibrationCalls(const std::string& name)
    {
        int count = 0;
        for (const std::string& call : Calibration().Calls())
            if (call.rfind(name + "(", 0) == 0) ++count;
        return count;
    }

    int32_t Read(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        // Float attributes are cut toward zero, 31.5 becoming 31; a test that needs the fraction
        // calls GetAttr itself.
        return value.type == FpdValueType_Float ? static_cast<int32_t>(value.floatValue) : value.intValue;
    }

    std::string ReadText(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        return ReadTextField(value.text);
    }

    // TearDown releases the detector, a bare pointer, before these members are destroyed, so its
    // work directory is still there for the save that destruction makes.
    EventRecorder m_client;
    std::unique_ptr<TestWorkDir> m_dir;
    sysutil::sysdll m_calibrationLib;
    CDetectorQ2* m_detector = nullptr;
};

// --- Product 45's offset base --------------------------------------------

struct OffsetBaseCase {
    // One row: a product, the settings file it finds, and the offset base expected once the
    // detector has been created.
    const char* name;
    int32_t product;
    const char* ini; ///< content of the calibration settings file; null: none
    int32_t expected;
};

class DetectorQ2OffsetBaseTest : public DetectorQ2Test, public ::testing::WithParamInterface<OffsetBaseCase> {};

TEST_P(DetectorQ2OffsetBaseTest, ComesFromTheCalibrationSettingsFile)
{
    const OffsetBaseCase& c = GetParam();
    Q2Config config;
    config.product = c.product;
    std::vector<std::pair<std::string, std::string>> files;
    // "SimCalibration" without its last three characters, then "ini".
    if (c.ini != nullptr) files.emplace_back("SimCalibratini", c.ini);
    CDetectorQ2& detector = Create(config, files);
    // Read straight after creation without waiting, so the value has to be in place by the time
    // Create returns.
    EXPECT_EQ(detector.Shared().offsetBase.load(), c.expected);
}

// Three outcomes are told apart for product 45: the key's number when it is found, 400 when the
// file has content but not the key in its section, and 100 when the file is empty or absent.
// Product 12 keeps 100 even with a valid key in the file.
const OffsetBaseCase kOffsetBaseCases[] = {
    {"KeyInSectionOffset", 45, "[offset]\r\nCfg_Base=250\r\n", 250},
    {"KeyNamesCompareWithoutCase", 45, "[Offset]\r\ncfg_base=260\r\n", 260},
    {"KeyMissing", 45, "[offset]\r\nCfg_Other=1\r\n", 400},
    {"SectionMissing", 45, "[gain]\r\nCfg_Base=250\r\n", 400},
    {"EmptyFile", 45, "", 100},
    {"NoFile", 45, nullptr, 100},
    {"OtherProductsDoNotReadIt", 12, "[offset]\r\nCfg_Base=250\r\n", 100},
};

INSTANTIATE_TEST_SUITE_P(Cases, DetectorQ2OffsetBaseTest, ::testing::ValuesIn(kOffsetBaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- DoAbort ---------------------------------------------------------------

struct AbortCase {
    // One row: the mode's kind and the machine's state before Abort, then its result, the exact
    // messages posted to the main machine, the pending mark afterwards, and how many calls reached
    // the calibration plug-in.
    const char* name;
    int32_t kind;
    uint32_t state;
    bool pendingBefore;
    int32_t result;
    std::vector<uint32_t> posted;
    bool pendingAfter;
    int finishCalls;
    int abortCalls;
};

class DetectorQ2AbortTest : public DetectorQ2Test, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(DetectorQ2AbortTest, ActsByModeKindAndMachineState)
{
    const AbortCase& c = GetParam();
    CDetectorQ2& detector = Create();
    // The fake mode supplies just the kind, so the outcome depends on the kind, the state and the
    // pending mark and not on a real mode's work.
    detector.Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(c.kind));
    // With the main machine parked in the row's state, a message posted by Abort can be read back
    // instead of moving the machine on.
    Access::ParkMainMachine(detector, c.state);
    detector.Shared().calibAbortPending = c.pendingBefore;
    // Calls are counted as differences, so whatever the plug-in was asked during creation or the
    // mode change does not disturb the row.
    const int finishBefore = CalibrationCalls("FinishGenerationProcess");
    const int abortBefore = CalibrationCalls("AbortCalibration");

    // Called through IDetector, the interface a client uses.
    EXPECT_EQ(static_cast<IDetector&>(detector).Abort(), c.result);
    EXPECT_EQ(Access::PostedToMain(detector), c.posted);
    EXPECT_EQ(detector.Shared().calibAbortPending.load(), c.pendingAfter);
    EXPECT_EQ(CalibrationCalls("FinishGenerationProcess") - finishBefore, c.finishCalls);
    EXPECT_EQ(CalibrationCalls("AbortCalibration") - abortBefore, c.abortCalls);
}

// An idle calibration ends at once: offset in state 7 posts 75, calls FinishGenerationProcess once
// and clears the mark. A busy one, such as offset in state 40, posts nothing and is marked
// pending. In state 87 gain and defect post 153 besides being marked, while offset is just marked.
// Kinds 11 and 12 post 167 and are the rows that call AbortCalibration. State 58 gives 7 for both
// kinds tried and changes nothing.
const AbortCase kAbortCases[] = {
    // name                      kind state pending result posted   pending finish abort
    {"NormalNothingToAbort",       1,  2,   false,  5,     {},       false,  0,     0},
    {"UnknownKindNothingToAbort",  7,  23,  false,  5,     {},       false,  0,     0},
    {"Sequence",                   3,  32,  false,  1,     {28},     false,  0,     0},
    {"OffsetIdleEndsNow",          4,  7,   true,   1,     {75},     false,  1,     0},
    {"OffsetBusyIsMarked",         4,  40,  false,  1,     {},       true,   0,     0},
    {"GainIdleEndsNow",            5,  43,  true,   1,     {68},     false,  1,     0},
    {"GainBusyIsMarked",           5,  23,  false,  1,     {},       true,   0,     0},
    {"GainInOutExposureWait",      5,  87,  false,  1,     {153},    true,   0,     0},
    {"DefectIdleEndsNow",          6,  44,  true,   1,     {68},     false,  1,     0},
    {"DefectInOutExposureWait",    6,  87,  false,  1,     {153},    true,   0,     0},
    {"OffsetInOutExposureWait",    4,  87,  false,  1,     {},       true,   0,     0},
    {"DynamicGain",                11, 98,  false,  1,     {167},    true,   0,     1},
    {"DynamicDefect",              12, 2,   false,  1,     {167},    true,   0,     1},
    {"GridIdle",                   14, 126, false,  1,     {68},     false,  0,     0},
    {"GridBusyIsMarked",           14, 23,  false,  1,     {},       true,   0,     0},
    {"DownloadAcknowledgedGain",   5,  58,  false,  7,     {},       false,  0,     0},
    {"DownloadAcknowledgedNormal", 1,  58,  false,  7,     {},       false,  0,     0},
};

INSTANTIATE_TEST_SUITE_P(Rows, DetectorQ2AbortTest, ::testing::ValuesIn(kAbortCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Acquisition modes -----------------------------------------------------

TEST_F(DetectorQ2Test, InstallingAModeOfTheCurrentKindChangesNothing)
{
    CDetectorQ2& detector = Create();
    EXPECT_EQ(detector.Modes().Current()->GetMode(), kModeNormal);
    int enters = 0;
    int leaves = 0;
    detector.Modes().Install(CountingMode(5, enters, leaves));
    // Kept as a bare pointer to compare identity: equal kinds alone would not show whether the
    // second Install replaced the object. It must not be used once another mode has been
    // installed.
    AcquireImgMode* gain = detector.Modes().Current().get();
    EXPECT_EQ(enters, 1);
    // A second mode of kind 5 is dropped without being entered, and the first is not left, so the
    // counters stay at 1 and 0.
    detector.Modes().Install(CountingMode(5, enters, leaves));
    EXPECT_EQ(detector.Modes().Current().get(), gain);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(leaves, 0);
    // A different kind does replace the mode, and the old one is left exactly once.
    detector.Modes().Install(detector.MakeMode<NormalAcquire>());
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(detector.Modes().Current()->GetMode(), kModeNormal);
    // Installing null is ignored; there is still a current mode afterwards, so callers can go on
    // using Current().
    detector.Modes().Install(nullptr);
    EXPECT_EQ(detector.Modes().Current()->GetMode(), kModeNormal);
}

// One row: the two attributes that decide whether the frame's exposure data are taken over, and
// the line and status then expected in the record.
struct NormalFrameCase {
    const char* name;
    int32_t triggerMode;
    int32_t innerSubFlow;
    uint16_t line;
    uint8_t status;
};

class NormalAcquireTest : public DetectorQ2Test, public ::testing::WithParamInterface<NormalFrameCase> {};

TEST_P(NormalAcquireTest, ForwardsTheFrameWithItsRecord)
{
    const NormalFrameCase& c = GetParam();
    CDetectorQ2& detector = Create();
    // Trigger mode, sub-flow and delay are set before the frame arrives, since OnImage builds the
    // calibration record from them.
    detector.WriteAttrInt(ids::Attr_UROM_TriggerMode, c.triggerMode);
    detector.WriteAttrInt(ids::Attr_UROM_InnerSubFlow, c.innerSubFlow);
    detector.Shared().exposureDelayMs = 1200;
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Q2FrameTag tag;
    // Four different bytes, so a swapped or shortened image ID would show in the comparison below.
    tag.imageId = 0x01020304;
    tag.exposureLine = 300;
    tag.exposureStatus = 4;

    // Frame number 7, eight bytes of pixels and frame kind 0xAB22; each of them is looked for
    // again in what the simulated calibration recorded.
    detector.Modes().Current()->OnImage(7, pixels, 8, 0xAB22, tag);

    const std::vector<SimCaliFrame> frames = Calibration().Frames();
    // Fatal, because frames[0] is read next; it also shows that one image leads to one forwarded
    // frame.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, std::vector<uint8_t>(pixels, pixels + 8));
    // The record is packed: its fields are read by value.
    const FpdCaliFrameInfo& info = frames[0].info;
    EXPECT_EQ(uint32_t{info.frameNumber}, 7u);
    EXPECT_EQ(uint32_t{info.frameKind}, 0xAB22u);
    EXPECT_EQ(uint32_t{info.exposureDelay}, 1200u);
    // Line and status equal the tag's 300 and 4 in just one row; in the others they hold 0xFFFF
    // and 0xFF, all bits set, although the tag carries the same values.
    EXPECT_EQ(uint16_t{info.exposureLine}, c.line);
    EXPECT_EQ(uint8_t{info.exposureStatus}, c.status);
    EXPECT_EQ(uint32_t{info.imageId}, 0x01020304u);
    EXPECT_EQ(uint32_t{info.correctFlag}, 0u);
}

// Both conditions are needed to copy the tag: trigger mode 1 together with sub-flow 1. Changing
// either one, as the second and third rows do, gives the all-ones values.
const NormalFrameCase kNormalFrameCases[] = {
    {"CycleAcquisitionCopiesTheTag", 1, 1, 300, 4},
    {"InnerClearAcquisition", 1, 0, 0xFFFF, 0xFF},
    {"SoftTrigger", 2, 1, 0xFFFF, 0xFF},
};

INSTANTIATE_TEST_SUITE_P(Cases, NormalAcquireTest, ::testing::ValuesIn(kNormalFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectorQ2Test, NormalAcquireAsksForTheNextFrameWhenOneWasDelivered)
{
    CDetectorQ2& detector = Create();
    // Parked so that the posted 52 stays readable and is not acted on by the machine.
    Access::ParkMainMachine(detector, 23);
    detector.Modes().Current()->OnAcquireEnd();
    EXPECT_EQ(Access::PostedToMain(detector), std::vector<uint32_t>{52});
}

// --- State machine actions -------------------------------------------------

TEST_F(DetectorQ2Test, BothMachinesStartAndSettleInState7)
{
    CDetectorQ2& detector = Create();
    EXPECT_TRUE(WaitUntil([&] { return Read(ids::Attr_FsmState) == 7; }));
    // Fatal, because the image machine is dereferenced in the next wait.
    ASSERT_NE(Access::ImageMachine(detector), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return Access::ImageMachine(detector)->CurrentState() == 7; }));
    // Both machines were made during creation, so asking for them again is refused with false and
    // the running ones stay.
    EXPECT_FALSE(detector.CreateMainFsm());
    EXPECT_FALSE(detector.CreateImageFsm());
}

TEST_F(DetectorQ2Test, LinkLostReentersDisconnected)
{
    CDetectorQ2& detector = Create();
    // The first entry into kDisconnected must be over before the marks below are set, or that
    // entry could be the one that clears them.
    ASSERT_TRUE(WaitUntil([&] { return detector.MachineState() == static_cast<int32_t>(q2state::kDisconnected); }));
    // Transaction and command serve as marks: the state number is the same before and after the
    // message, so their return to 0 is what proves that the state was entered again.
    detector.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Stitching);
    detector.Shared().currentCommand = 2;
    detector.Post(q2msg::kMsgLinkLost);
    // Entering kDisconnected again ends the stitching transaction and the flow.
    EXPECT_TRUE(WaitUntil([&] { return Read(ids::Attr_CurrentTransaction) == 0 && detector.Shared().currentCommand == 0; }));
    EXPECT_EQ(detector.MachineState(), static_cast<int32_t>(q2state::kDisconnected));
}

TEST_F(DetectorQ2Test, LinkLostDuringFirmwareApplicationStaysAndReportsAGeneralError)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 118);
    // The handler is called directly because the machine is parked. It returns 0 in state 118,
    // where the machine is to stay, and 1 in state 2 further down.
    EXPECT_EQ(detector.Flows().Machine().OnLinkLost(), 0);
    const std::vector<RecordedEvent> errors = m_client.EventsOf(3);
    // Exactly one event of kind 3 also means that creation itself reported none.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].param1, 30);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Occur GeneralError at FW Upgrade process!"));

    Access::ParkMainMachine(detector, 2);
    EXPECT_EQ(detector.Flows().Machine().OnLinkLost(), 1);
    // The count is still 1, so losing the link in state 2 added no error event.
    EXPECT_EQ(m_client.CountOf(3), 1u);
}

TEST_F(DetectorQ2Test, EnteringReadyDuringThePanelsPreOffsetGenerationPostsItsEvent)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, 2);
    detector.Flows().Machine().OnEnterReady();
    // Without the background command, entering ready posts nothing and leaves the pre-offset tick
    // at 0; this is the comparison for the second half.
    EXPECT_TRUE(Access::PostedToMain(detector).empty());
    EXPECT_EQ(detector.Shared().preOffsetTick.load(), 0u);

    detector.Shared().backgroundCommand = ids::Cmd_HwGeneratePreOffsetTemplate;
    detector.Flows().Machine().OnEnterReady();
    EXPECT_EQ(Access::PostedToMain(detector), std::vector<uint32_t>{54});
    // The pre-offset tick takes the same value as the ready tick of this entry, so the two times
    // start from one point.
    EXPECT_EQ(detector.Shared().preOffsetTick.load(), detector.Shared().readyTick.load());
}

TEST_F(DetectorQ2Test, EnteringReadyAppliesADeferredReady)
{
    CDetectorQ2& detector = Create();
    // State 10 holds the change to Ready back: the attribute still reads Unknown after
    // SetDetectorState. It becomes Ready only when OnEnterReady runs, here with the machine parked
    // in 2.
    Access::ParkMainMachine(detector, 10);
    detector.SetDetectorState(ids::Enm_State_Ready);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
    Access::ParkMainMachine(detector, 2);
    detector.Flows().Machine().OnEnterReady();
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(DetectorQ2Test, EnteringDisconnectedEndsOnlyAStitchingTransaction)
{
    CDetectorQ2& detector = Create();
    // Transaction 2 stands for one that is not stitching: it survives the entry, whereas the
    // current command is reset to 0 regardless.
    detector.WriteAttrInt(ids::Attr_CurrentTransaction, 2);
    detector.Shared().currentCommand = 1004;
    EXPECT_EQ(detector.Flows().Machine().OnEnterDisconnected(), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), 2);
    EXPECT_EQ(detector.Shared().currentCommand.load(), 0);
}

TEST_F(DetectorQ2Test, EnteringDisconnectedFlushesTheArpEntriesOfTheHostAdaptersOnly)
{
    CDetectorQ2& detector = Create();
    // Start-up's own entry into kDisconnected has to come first; with the new probe already in
    // place it could be mixed up with the entry this test causes.
    ASSERT_TRUE(WaitUntil([&] { return detector.MachineState() == static_cast<int32_t>(q2state::kDisconnected); }));
    auto probe = std::make_unique<platform::FakeNetProbe>();
    // Interfaces 2 and 4 share the host's address and must be flushed, while 3 has another address
    // and must be left alone.
    probe->addresses = {{"eth0", 2, "192.168.10.1"}, {"eth1", 3, "10.0.0.5"}, {"wl0", 4, "192.168.10.1"}};
    // The flush of interface 4 fails with error 1. It still appears among the flushed interfaces,
    // as that list records attempts and not successes.
    probe->flushErrors[4] = 1;
    // The detector owns the probe from here on, so the result is read back through Access.
    Access::SetNetProbe(detector, std::move(probe));
    detector.WriteAttrText(ids::Cfg_HostIP, "192.168.10.1");

    detector.Post(q2msg::kMsgLinkLost); // the link is lost: kDisconnected is entered again
    EXPECT_TRUE(WaitUntil([&] { return Access::FlushedInterfaces(detector).size() == 2; }));
    EXPECT_EQ(Access::FlushedInterfaces(detector), (std::vector<uint32_t>{2, 4}));
    // Waited for separately: the attempt on interface 4 can be recorded before the line about its
    // failure reaches the log.
    EXPECT_TRUE(WaitUntil([&] {
        return Contains(m_dir->Log(), "CDetectorQ2::Couldn't deletes all ARP entries in table 0x4, error = 1 in winerror.");
    }));
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Deletes all ARP entries in table 0x2."));
    EXPECT_EQ(detector.MachineState(), static_cast<int32_t>(q2state::kDisconnected));
}

TEST_F(DetectorQ2Test, ArpFlushWithAnUnreadableAddressTableIsRefusedAndLogged)
{
    CDetectorQ2& detector = Create();
    // Parked so that the machine makes no flush of its own while the probe is being exchanged and
    // the calls below are checked.
    Access::ParkMainMachine(detector, 7);
    auto probe = std::make_unique<platform::FakeNetProbe>();
    probe->listError = 13;
    Access::SetNetProbe(detector, std::move(probe));
    detector.WriteAttrText(ids::Cfg_HostIP, "192.168.10.1");
    // The address table cannot be read, so there is no list of adapters to choose from: the call
    // reports kNotPermitted and nothing is flushed. Entering the state still returns 1.
    EXPECT_EQ(detector.FlushHostArpCache(), fpd::kNotPermitted);
    EXPECT_EQ(detector.Flows().Machine().OnEnterDisconnected(), 1); // the result is ignored
    EXPECT_TRUE(Access::FlushedInterfaces(detector).empty());
    EXPECT_TRUE(WaitUntil([&] { return Contains(m_dir->Log(), "CDetectorQ2::GetIpAddrTable Failed, error = 13"); }));
}

// With no probe given by the test, the detector's probe is the test
// program's fake host: entering kDisconnected (at start-up, with the
// configuration's Cfg_HostIP, and again when the link is lost) flushes the
// fake host's adapters that hold that address, never the machine's own.
struct StartupFlushCase {
    const char* name;
    int listError;                  ///< the fake host's address table: 0 readable
    std::vector<uint32_t> flushed;  ///< by the start-up's entry into kDisconnected
    std::vector<std::string> logged;
    int32_t result;                 ///< of FlushHostArpCache
};

class DetectorQ2StartupFlushTest : public DetectorQ2Test, public ::testing::WithParamInterface<StartupFlushCase> {};

TEST_P(DetectorQ2StartupFlushTest, EnteringState7FlushesTheFakeHostsAdaptersOfTheHostAddress)
{
    const StartupFlushCase& c = GetParam();
    // The fake host is set up before the detector is created, because start-up already flushes
    // through it.
    Q2FakeHostScope host;
    Q2FakeHost::Edit([&](platform::FakeNetProbe& fake) {
        // Q2Config's Cfg_HostIP is 192.168.8.100.
        fake.addresses = {{"lan0", 5, "192.168.8.100"}, {"lan1", 6, "192.168.8.101"}, {"wl0", 7, "192.168.8.100"}};
        fake.flushErrors[7] = 1;
        fake.listError = c.listError;
    });
    CDetectorQ2& detector = Create();
    ASSERT_TRUE(WaitUntil([&] { return detector.MachineState() == static_cast<int32_t>(q2state::kDisconnected); }));
    // The machine can report the state before the entry's work is done. Waiting for the expected
    // log lines, which include the one for the last adapter, makes the snapshot after the loop
    // complete.
    for (const std::string& line : c.logged) {
        EXPECT_TRUE(WaitUntil([&] { return Contains(m_dir->Log(), line); })) << line;
    }
    EXPECT_EQ(Q2FakeHost::Snapshot().flushed, c.flushed);

    detector.Post(q2msg::kMsgLinkLost); // the link is lost: kDisconnected is entered again
    // The second entry repeats the first, so {5, 7} becomes {5, 7, 5, 7}; an empty list stays
    // empty.
    std::vector<uint32_t> twice = c.flushed;
    twice.insert(twice.end(), c.flushed.begin(), c.flushed.end());
    // With nothing expected there is no count that could be waited for.
    if (!c.flushed.empty()) {
        EXPECT_TRUE(WaitUntil([&] { return Q2FakeHost::Snapshot().flushed.size() == twice.size(); }));
    }
    EXPECT_EQ(Q2FakeHost::Snapshot().flushed, twice);
    // Kept to the end, since this call flushes as well and would lengthen the list compared above.
    EXPECT_EQ(detector.FlushHostArpCache(), c.result);
}

// In the first row adapter 7 fails with error 1 and the result is still kOk: a failed flush is
// logged but does not fail the call. An unreadable address table does.
const StartupFlushCase kStartupFlushCases[] = {
    {"Flushed", 0, {5, 7},
     {"CDetectorQ2::Deletes all ARP entries in table 0x5.",
      "CDetectorQ2::Couldn't deletes all ARP entries in table 0x7, error = 1 in winerror."},
     fpd::kOk},
    {"AddressTableUnreadable", 13, {}, {"CDetectorQ2::GetIpAddrTable Failed, error = 13"}, fpd::kNotPermitted},
};

INSTANTIATE_TEST_SUITE_P(Cases, DetectorQ2StartupFlushTest, ::testing::ValuesIn(kStartupFlushCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectorQ2Test, MessagesWithoutARowAreReportedOnlyFor43And166)
{
    // What the engine calls for a message that no row of the current state
    // or of kAnyState names (a state with no rows at all ignores messages).
    CDetectorQ2& detector = Create();
    // The arguments after the object are the current state and then the message, as the log lines
    // below show. Message 52 goes through the same path but leaves no line.
    CDetectorBase::FsmNoTransitionForwarder(static_cast<CDetectorBase*>(&detector), 7, 43);
    CDetectorBase::FsmNoTransitionForwarder(static_cast<CDetectorBase*>(&detector), 2, 166);
    CDetectorBase::FsmNoTransitionForwarder(static_cast<CDetectorBase*>(&detector), 2, 52);
    const std::string log = m_dir->Log();
    EXPECT_TRUE(Contains(log, "CDetectorQ2:: message 43 doesn't be executed, ccurstate:7"));
    EXPECT_TRUE(Contains(log, "CDetectorQ2:: message 166 doesn't be executed, ccurstate:2"));
    EXPECT_FALSE(Contains(log, "message 52 doesn't be executed"));
}

// --- The ROM records and the frame splitter --------------------------------

/// A configuration block written by hand: product 45, a few settings, a
/// 13-character serial number and the last factory fields.
DeviceConfigBlock HandWrittenBlock()
{
    // Zeroed first, so a field not written here decodes as 0 or empty text.
    DeviceConfigBlock block{};
    block[0] = 0x2D; // ProductNo 45
    block[14] = 1;   // protocol version Q2.1
    block[15] = 2;
    // Numbers of two bytes are stored low byte first: 0x2C, 0x01 is 0x012C = 300, and 0xF4, 0x01
    // below is 0x01F4 = 500.
    block[41] = 0x2C; // AutoWakeUpTime 300
    block[42] = 0x01;
    block[48] = 0xF4; // IntegrateTime 500
    block[49] = 0x01;
    block[58] = 1;    // TriggerMode Inner
    block[71] = 0xDC; // SetDelayTime 1500
    block[72] = 0x05;
    block[84] = 0xC5; // VT raw 965: 0.65 V
    block[85] = 0x03;
    block[95] = 10;   // SrcIP 192.168.8.10, highest offset first
    block[96] = 8;
    block[97] = 168;
    block[98] = 192;
    const char* serial = "ABCDEFGHIJKLM"; // stored last character first
    // The serial number runs downward from offset 255, so 'A' lands at 255 and 'M' at 243.
    for (int i = 0; i < 13; ++i) block[static_cast<size_t>(255 - i)] = static_cast<uint8_t>(serial[i]);
    block[447] = 7;   // Test16
    block[510] = 0x34; // Debug32 0x1234
    block[511] = 0x12;
    return block;
}

// One row: an attribute's key and its expected content. `number` is ignored when `text` is given.
struct RomReadCase {
    const char* key;
    int32_t number;     ///< for int, enumeration and float attributes (floats times 100)
    const char* text;   ///< for text attributes; null otherwise
};

class DetectorQ2RomTest : public DetectorQ2Test, public ::testing::WithParamInterface<RomReadCase> {};

TEST_P(DetectorQ2RomTest, ADecodedBlockReadsBackThroughGetAttr)
{
    const RomReadCase& c = GetParam();
    CDetectorQ2& detector = Create();
    // One decode of a single block fills the user and the factory record alike, so the table reads
    // both the UROM and the FROM attributes after it.
    Access::DecodeRom(detector, HandWrittenBlock());
    const CAttr* attr = detector.AttrManager.Get()->FindByKey(c.key);
    ASSERT_NE(attr, nullptr) << c.key;
    FpdAttrValue value{};
    ASSERT_EQ(detector.GetAttr(attr->ID.Get(), &value), 0);
    // The expected text decides first; the attribute's own type then separates floats from whole
    // numbers.
    if (c.text != nullptr) {
        EXPECT_EQ(ReadTextField(value.text), c.text);
    } else if (value.type == FpdValueType_Float) {
        // Adding 0.5 rounds before the cast cuts: 0.65 times 100 may come out slightly below 65
        // and would otherwise read as 64. This works for the positive values used here.
        EXPECT_EQ(static_cast<int32_t>(value.floatValue * 100 + 0.5f), c.number);
    } else {
        EXPECT_EQ(value.intValue, c.number);
    }
}

const RomReadCase kRomReadCases[] = {
    {"Attr_UROM_ProductNo", 45, nullptr},
    {"Attr_FROM_ProductNo", 45, nullptr},
    {"Attr_UROM_ProtocolVersion", 0, "Q2.1"},
    {"Attr_UROM_IntegrateTime", 500, nullptr},
    {"Attr_FROM_IntegrateTime", 500, nullptr},
    {"Attr_UROM_TriggerMode", 1, nullptr},
    {"Attr_FROM_SetDelayTime", 1500, nullptr},
    {"Attr_UROM_VT", 65, nullptr},
    {"Attr_UROM_SrcIP", 0, "192.168.8.10"},
    {"Attr_FROM_SrcIP", 0, "192.168.8.10"},
    {"Attr_UROM_SerialNo", 0, "ABCDEFGHIJKLM"},
    {"Attr_FROM_AutoWakeUpTime", 300, nullptr},
    {"Attr_FROM_Test16", 7, nullptr},
    {"Attr_FROM_Debug32", 0x1234, nullptr},
    // The write copies are not decoded into.
    {"Attr_UROM_IntegrateTime_W", 0, nullptr},
    {"Attr_FROM_SerialNo_W", 0, ""},
};

// The attribute's key doubles as the test's name, so a key may stand in the table only once.
INSTANTIATE_TEST_SUITE_P(Keys, DetectorQ2RomTest, ::testing::ValuesIn(kRomReadCases),
                         [](const auto& info) { return std::string(info.param.key); });

TEST_F(DetectorQ2Test, SetAttrOnAWriteTwinChangesOnlyTheWriteCopy)
{
    CDetectorQ2& detector = Create();
    // Decoding first gives the read records known values, 500 and 1500, which makes an unwanted
    // change to them visible.
    Access::DecodeRom(detector, HandWrittenBlock());
    const FpdAttrValue integrate = MakeIntValue(800);
    ASSERT_EQ(detector.SetAttr(2540, &integrate), 0); // Attr_UROM_IntegrateTime_W
    const FpdAttrValue delay = MakeIntValue(2000);
    ASSERT_EQ(detector.SetAttr(3523, &delay), 0); // Attr_FROM_SetDelayTime_W
    // 800 must arrive in the user write copy alone. The factory write copy keeps its 0 and both
    // read records keep 500; the delay is then checked the same way from the factory side.
    EXPECT_EQ(detector.Records().userRomW.IntegrateTime, 800);
    EXPECT_EQ(detector.Records().userRom.IntegrateTime, 500);
    EXPECT_EQ(detector.Records().factoryRom.IntegrateTime, 500);
    EXPECT_EQ(detector.Records().factoryRomW.IntegrateTime, 0);
    EXPECT_EQ(detector.Records().factoryRomW.SetDelayTime, 2000);
    EXPECT_EQ(detector.Records().factoryRom.SetDelayTime, 1500);
    EXPECT_EQ(detector.Records().userRomW.SetDelayTime, 0);
}

struct SplitCase {
    const char* name;
    int32_t product;
    // The word at the very start of the data, which tells command frames, images and previews
    // apart.
    uint16_t word;
    int32_t length; ///< -1: refused
};

class DetectorQ2CheckPacketTest : public DetectorQ2Test, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(DetectorQ2CheckPacketTest, CutsFramesByTheProductsPacketSizeAndDivisor)
{
    const SplitCase& c = GetParam();
    Q2Config config;
    config.product = c.product;
    CDetectorQ2& detector = Create(config);
    // Longer than the longest frame in the table, 2360 bytes, so each accepted frame is complete
    // and the length found is the frame's and not the buffer's.
    std::vector<uint8_t> bytes(4096, 0);
    // Low byte first: 0xAB22 is written as 0x22, 0xAB.
    bytes[0] = static_cast<uint8_t>(c.word & 0xFF);
    bytes[1] = static_cast<uint8_t>(c.word >> 8);
    // These bytes matter to the command row only; image rows take their length from the product
    // and give the same result with them in place.
    bytes[4] = 0x55; // a command frame of L = 0x0010
    bytes[6] = 0x10;
    bool complete = false;
    int32_t length = 0;
    const bool accepted = detector.CheckPacket(bytes.data(), static_cast<int32_t>(bytes.size()), &complete, &length);
    // For a refused word just the refusal is checked; the other two outputs are not looked at.
    if (c.length < 0) {
        EXPECT_FALSE(accepted);
        return;
    }
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(complete);
    EXPECT_EQ(length, c.length);
}

// A command frame is its length field plus 9: 16 + 9 = 25. An image frame is the product's packet
// size plus 18, and a preview divides that size first: 512 / 2 + 18 = 274 for product 12, and 2342
// / 8, cut to 292, + 18 = 310 for product 52.
const SplitCase kSplitCases[] = {
    {"CommandFrame", 12, 0xAB55, 0x10 + 9},
    {"Product12Image", 12, 0xAB22, 512 + 18},
    {"Product12PreviewByTwo", 12, 0xAB11, 256 + 18},
    {"Product52Image", 52, 0xAB22, 2342 + 18},
    {"Product52PreviewByEight", 52, 0xAB12, 292 + 18},
    {"NotAQ2Frame", 12, 0x1234, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, DetectorQ2CheckPacketTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Destruction -----------------------------------------------------------

TEST_F(DetectorQ2Test, DestructionSavesConfigurationItemsKeptInMembers)
{
    CDetectorQ2& detector = Create();
    // Cfg_ResetTimeout lives in a member of the detector: the save at
    // destruction must read it before the member goes.
    detector.WriteAttrInt(ids::Cfg_ResetTimeout, 33);
    // The key is not in the file yet, so the line found after Destroy can have come only from the
    // save made by destruction.
    EXPECT_FALSE(Contains(m_dir->Read("config.ini"), "Cfg_ResetTimeout"));
    // Destroyed by hand while m_dir is still held, so the file can be read afterwards; TearDown
    // then has a null pointer.
    Destroy();
    EXPECT_TRUE(Contains(m_dir->Read("config.ini"), "Cfg_ResetTimeout=33\r\n"));
}

TEST_F(DetectorQ2Test, SinksReturnAtOnceWhileTheObjectIsDestroyed)
{
    CDetectorQ2& detector = Create();
    // A complete command frame: 0x55, 0xAB is the word 0xAB55, and the length field 3 plus 9 gives
    // 12, the whole array.
    const uint8_t frame[12] = {0x55, 0xAB, 0, 0, 0x55, 0, 3, 1, 0, 4, 0, 0};
    bool complete = true;
    int32_t length = 0;
    FpdAttrValue value{};
    // Every call is first shown to succeed, so the refusals further down can be put down to the
    // destruction that has begun and not to bad arguments.
    ASSERT_TRUE(detector.CheckPacket(frame, 12, &complete, &length));
    EXPECT_TRUE(complete);
    EXPECT_EQ(length, 12);
    // The cast selects the calibration sink's GetAttr, which returns true on success; the one of
    // IDetector returns 0.
    ASSERT_TRUE(static_cast<ICalibrationEventSink&>(detector).GetAttr(ids::Attr_HallSensorValue, &value));
    ASSERT_TRUE(detector.RequestAttrWrite(ids::Attr_HallSensorValue, &value));
    // Marks destruction as begun while the object still exists, so its methods can be called;
    // TearDown destroys it afterwards.
    Access::BeginDestruction(detector);
    EXPECT_FALSE(detector.CheckPacket(frame, 12, &complete, &length));
    // `complete` was true from the earlier call, so the refusing call itself must have set it to
    // false.
    EXPECT_FALSE(complete);
    EXPECT_FALSE(static_cast<ICalibrationEventSink&>(detector).GetAttr(ids::Attr_HallSensorValue, &value));
    EXPECT_FALSE(detector.RequestAttrWrite(ids::Attr_HallSensorValue, &value));
}

// --- Attributes ------------------------------------------------------------

struct ContinuousCase {
    int32_t product;
    int32_t expMode;
    bool continuous;
};

class ContinuousModeTest : public DetectorQ2Test, public ::testing::WithParamInterface<ContinuousCase> {};

TEST_P(ContinuousModeTest, NeedsAContinuousProductInContinuousMode)
{
    CDetectorQ2& detector = Create();
    // The product and mode are written as attributes after creation; the configuration keeps its
    // own product, and the answer must follow the attributes.
    detector.WriteAttrInt(ids::Attr_UROM_ProductNo, GetParam().product);
    detector.WriteAttrInt(ids::Attr_UROM_ExpMode, GetParam().expMode);
    EXPECT_EQ(detector.Capabilities().IsExpModeContinuous(), GetParam().continuous);
}

// Products 61, 123, 166 and 167 count as continuous in mode 129. The last two rows break one
// condition each: product 61 in mode 128, and product 12 in mode 129.
INSTANTIATE_TEST_SUITE_P(Cases, ContinuousModeTest,
                         ::testing::Values(ContinuousCase{61, 129, true}, ContinuousCase{123, 129, true},
                                           ContinuousCase{166, 129, true}, ContinuousCase{167, 129, true},
                                           ContinuousCase{61, 128, false}, ContinuousCase{12, 129, false}));

TEST_F(DetectorQ2Test, ResumeStateNeedsAKnownStateAndAConnection)
{
    CDetectorQ2& detector = Create();
    detector.Shared().savedDetectorState = ids::Enm_State_Busy;
    // A saved state alone is not enough: the detector's own state is still Unknown at this point.
    EXPECT_EQ(detector.m_resumeState.Get(), ids::Enm_State_Unknown);
    detector.WriteAttrInt(ids::Attr_State, ids::Enm_State_Ready);
    // Now the state is known but the connection value 2 is too low; raising it to 3 is the one
    // change that brings the saved Busy back.
    detector.WriteAttrInt(ids::Attr_ConnState, 2);
    EXPECT_EQ(detector.m_resumeState.Get(), ids::Enm_State_Unknown);
    detector.WriteAttrInt(ids::Attr_ConnState, 3);
    EXPECT_EQ(detector.m_resumeState.Get(), ids::Enm_State_Busy);
}

TEST_F(DetectorQ2Test, RecordsReadBackThroughGetAttr)
{
    CDetectorQ2& detector = Create();
    detector.Records().readResults[2] = 1;
    detector.Records().readResults[3] = 0;
    // A read at the wrong index, or one wider than a byte starting at index 3, would pick up these
    // set bits and spoil the expected 0.
    detector.Records().readResults[4] = 0xFF; // a neighbour that must not show
    EXPECT_EQ(Read(ids::Attr_RdResult_OutExpState), 1);
    EXPECT_EQ(Read(ids::Attr_RdResult_AutoSleepState), 0);

    detector.Records().linkStatus.linkQuality = 98;
    detector.Records().linkStatus.linkedAp = "ward-3";
    detector.Records().linkStatus.powerWarnStatus = 2;
    // These attributes are read by number; the three reads follow the three fields set above, in
    // the same order.
    EXPECT_EQ(Read(5044), 98);
    EXPECT_EQ(ReadText(5041), "ward-3");
    EXPECT_EQ(Read(5039), 2);

    detector.Records().batteryInfo.temperature = 31.5f;
    detector.Records().batteryInfo.manufacturerCode = 7;
    // Read through GetAttr directly, because Read would cut 31.5 to 31.
    FpdAttrValue temperature{};
    ASSERT_EQ(detector.GetAttr(5070, &temperature), 0);
    EXPECT_FLOAT_EQ(temperature.floatValue, 31.5f);
    EXPECT_EQ(Read(5074), 7);

    detector.Records().netSettings.addresses[kLanAddressIndex] = "192.168.1.10";
    EXPECT_EQ(ReadText(5300), "192.168.1.10");
}

TEST_F(DetectorQ2Test, WritingAWriteTwinChangesOnlyTheWriteCopy)
{
    CDetectorQ2& detector = Create();
    const FpdAttrValue ssid = MakeTextValue("panel-ap");
    ASSERT_EQ(detector.SetAttr(4501, &ssid), 0); // Attr_Wifi_AP_SSID_W
    // The write goes to the write copy, and the read attribute, whose ID is 500 lower (4501 and
    // 4001), stays empty. The channel repeats this for a number with 4506 and 4006.
    EXPECT_EQ(detector.Records().wifiConfigW.apSsid, "panel-ap");
    EXPECT_EQ(ReadText(4001), "");
    const FpdAttrValue channel = MakeIntValue(36);
    ASSERT_EQ(detector.SetAttr(4506, &channel), 0); // Attr_Wifi_AP_ChannelSel_W
    EXPECT_EQ(detector.Records().wifiConfigW.channel, 36);
    EXPECT_EQ(Read(4006), 0);
}

} // namespace

} // namespace q2
