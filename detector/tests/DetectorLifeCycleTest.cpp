// The detector object's initialisation, its failures, teardown and the
// creation exports, with the simulated plug-ins of the build.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "detector/DetectorExports.h"
#include "detector/tests/SharedDetectorFixture.h"
#include "detector/tests/TestDetector.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/attributes/FpdConfigManager.h"
#include "framework/fsm/tests/FsmTestKit.h"
#include "testing/DeadlockGuard.h"
#include "testing/EventRecorder.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"

namespace {


TEST(DetectorLifeCycleTest, InitializeLogsItsStartAndCompletion)
{
    // The default configuration text names plug-ins that load, so Initialize runs through to its
    // end.
    TestWorkDir dir(TestConfigText().c_str());
    CTestDetector detector;
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 7), 0);

    const std::string log = dir.Log();
    EXPECT_TRUE(Contains(log, std::string(93, '=') + "\n"));
    // The path is logged with the separator that Initialize appends, although it was passed
    // without one.
    EXPECT_TRUE(Contains(log, "Start to initialize detector object, ID = 7, work_dir = '" + dir.Path() + "/'"));
    EXPECT_TRUE(Contains(log, "Initialize detector object completed, ID = 7"));
    // Each hook of the driver must run exactly once for one Initialize.
    EXPECT_EQ(detector.initAttributesCalls.load(), 1);
    EXPECT_EQ(detector.startMonitorCalls.load(), 1);
    EXPECT_NE(detector.Connection(), nullptr);
    EXPECT_NE(detector.Calibration(), nullptr);
    EXPECT_EQ(detector.DetectorID.Get(), 7);
    EXPECT_NE(detector.Log.Get(), nullptr);
}

TEST(DetectorLifeCycleTest, WorkDirectoryGetsOneTrailingSeparator)
{
    // The path is given once without and once with its separator; both must end in exactly one,
    // since file names are appended to it directly.
    for (const std::string suffix : {"", "/"}) {
        TestWorkDir dir(TestConfigText().c_str());
        CTestDetector detector;
        ASSERT_EQ(detector.Initialize((dir.Path() + suffix).c_str(), nullptr, 1), 0);
        FpdAttrValue value{};
        ASSERT_EQ(detector.GetAttr(ids::Attr_WorkDir, &value), 0);
        EXPECT_EQ(ReadTextField(value.text), dir.Path() + "/") << "suffix '" << suffix << "'";
    }
}

TEST(DetectorLifeCycleTest, PropertiesReadTheManagersAndAttributes)
{
    TestWorkDir dir(TestConfigText().c_str());
    CTestDetector detector;
    // The attribute list is empty before Initialize, and the lookup answers null then, as it does
    // below for the ids -1 and 6000.
    EXPECT_EQ(detector.Attribute.GetAt(ids::Attr_State), nullptr);
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);

    ASSERT_NE(detector.Attribute.GetAt(ids::Attr_State), nullptr);
    EXPECT_EQ(detector.Attribute.GetAt(ids::Attr_State)->Key.Get(), "Attr_State");
    EXPECT_EQ(detector.Attribute.GetAt(-1), nullptr);
    EXPECT_EQ(detector.Attribute.GetAt(6000), nullptr);
    // Sets the values through the attributes and reads them back through the State and ConnState
    // properties, which shows that the properties follow the attributes and keep no copy from
    // start-up.
    detector.Attribute.GetAt(ids::Attr_State)->SetInt(ids::Enm_State_Busy);
    detector.Attribute.GetAt(ids::Attr_ConnState)->SetInt(4);
    EXPECT_EQ(detector.State.Get(), ids::Enm_State_Busy);
    EXPECT_EQ(detector.ConnState.Get(), 4);
    EXPECT_NE(detector.ErrorManager.Get(), nullptr);
    EXPECT_NE(detector.ProdManager.Get(), nullptr);
    EXPECT_NE(detector.AttrManager.Get(), nullptr);
    EXPECT_NE(detector.ConfigManager.Get(), nullptr);
    EXPECT_NE(detector.EventManager.Get(), nullptr);
    EXPECT_NE(detector.CmdManager.Get(), nullptr);
}

// The attribute is asked for twice with the driver's flag changed in between. The answer moves
// from 0 to 1, so it is fetched at each read and not remembered.
TEST(DetectorLifeCycleTest, CorrectionPreparedAsksTheDriver)
{
    TestWorkDir dir(TestConfigText().c_str());
    CTestDetector detector;
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);
    FpdAttrValue value{};
    ASSERT_EQ(detector.GetAttr(ids::Attr_CorrectionPrepared, &value), 0);
    EXPECT_EQ(value.intValue, 0);
    detector.prepared = true;
    ASSERT_EQ(detector.GetAttr(ids::Attr_CorrectionPrepared, &value), 0);
    EXPECT_EQ(value.intValue, 1);
}

// A missing range file is normal and costs one information line for the attributes and one for the
// command parameters. A missing "VtMap" is normal too and is not mentioned at all.
TEST(DetectorLifeCycleTest, WithoutRangeFileTwoInfoLinesAndWithoutVtMapNone)
{
    TestWorkDir dir(TestConfigText().c_str());
    CTestDetector detector;
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);
    const std::string log = dir.Log();
    EXPECT_TRUE(Contains(log, "INFO") && Contains(log, "Load custom attribute value range failed, default values used"));
    EXPECT_TRUE(Contains(log, "Load custom command parameter value range failed, default values used"));
    EXPECT_FALSE(Contains(log, "Load VT mapping failed"));
}

// Files of the work directory that are no regular files (here a range file
// linked to an endless device and a FIFO in place of the map) are refused at
// once instead of being read for ever.
TEST(DetectorLifeCycleTest, RangeFileOnAnEndlessDeviceAndAFifoMapDoNotHoldInitialisationUp)
{
    TestWorkDir dir(TestConfigText().c_str());
    // Reading /dev/zero never reaches an end of file, so a loader that read until the end would
    // not return.
    ASSERT_EQ(::symlink("/dev/zero", dir.File("ParamRange.ini").c_str()), 0);
    // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does here.
    ASSERT_EQ(::mkfifo(dir.File("VtMap").c_str(), 0600), 0);
    CTestDetector detector;
    // A failed ASSERT leaves just the lambda, so the log checks below still run and help to
    // explain the failure.
    RunOrReportDeadlock([&] { ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0); });
    const std::string log = dir.Log();
    EXPECT_TRUE(Contains(log, "ParamRange.ini: not a regular file, not loaded")) << log;
    EXPECT_TRUE(Contains(log, "Load custom attribute value range failed, default values used"));
}

TEST(DetectorLifeCycleTest, RangeFileReplacesRangesAndMalformedVtMapIsLogged)
{
    TestWorkDir dir(TestConfigText().c_str());
    // Narrows both kinds of range: the port to 1000 to 2000, and the log level from its usual 0 to
    // 4 down to 0 to 2.
    dir.Write("ParamRange.ini", "[Attribute]\r\nCfg_HostPort=1000~2000\r\n[CmdParameter]\r\n"
                                "Cmd_SetLogLevel.eLogLevel=0~2\r\n");
    // A malformed map is logged and nothing more: Initialize must still return 0.
    dir.Write("VtMap", "too short for a header");
    CTestDetector detector;
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);

    // Other tests here set the ports 4321 and 4711 without a range file and succeed, so the
    // refusal of 3000 comes from the file's range.
    const FpdAttrValue port = MakeIntValue(3000);
    EXPECT_EQ(detector.SetAttr(102, &port), fpd::kInvalidParamValue);
    FpdParam level{};
    // 3 lies inside the catalogue's 0 to 4 but outside the file's 0 to 2.
    level.value = MakeIntValue(3);
    EXPECT_EQ(detector.Invoke(1, &level, 1), fpd::kInvalidParamValue);
    const std::string log = dir.Log();
    EXPECT_FALSE(Contains(log, "Load custom attribute value range failed"));
    EXPECT_TRUE(Contains(log, "Load VT mapping failed, file format is invalid"));
}

TEST(DetectorLifeCycleTest, MissingConfigGives11AndReachesNoHook)
{
    // Without a configuration text the work directory has no "config.ini".
    TestWorkDir dir;
    CTestDetector detector;
    EXPECT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), fpd::kOpenFileFailed);
    const std::string log = dir.Log();
    EXPECT_TRUE(Contains(log, "Initialize detector object failed, can not find config file at '" + dir.Path() +
                                  "/config.ini'"));
    // The teardown runs on this early failure as well, and is logged before the log itself is
    // gone.
    EXPECT_TRUE(Contains(log, "CDetectorBase::Destory"));
    EXPECT_EQ(detector.initAttributesCalls.load(), 0);
    // After the failure the object holds neither managers nor a log, as if it had never been
    // initialised.
    EXPECT_EQ(detector.AttrManager.Get(), nullptr);
    EXPECT_EQ(detector.Log.Get(), nullptr);
}

// One step of Initialize made to fail, either by the configuration text or by the code that a hook
// of the test driver returns. Where a hook result is 0, that hook succeeds.
struct FailureCase {
    const char* name;
    // Owns its text, since the table outlives the temporaries that TestConfigText returns.
    std::string config;
    int32_t initAttributesResult;
    int32_t startMonitorResult;
    int32_t expected;
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The codes 23 and 31 come from the hooks and must be returned unchanged. The plug-in rows differ
// by step: a plug-in without its destroy export gives 9 for the connection but 10 for the
// calibration, although the message has the same form.
const FailureCase kFailures[] = {
    {"AttributesHookFails", TestConfigText(), 23, 0, 23,
     "Initialize detector object failed, attributes initialization failed"},
    {"ConfigWithoutSection", "; no section\r\n", 0, 0, -1,
     "Initialize detector object failed, config manager initialization failed"},
    {"ConnectionNotLoadable", TestConfigText("NoSuchPlugin"), 0, 0, 9,
     "Initialize detector object failed, create connection object failed"},
    {"ConnectionWithoutDestroyExport", TestConfigText("TestPluginNoDestroy"), 0, 0, 9,
     "Initialize detector object failed, create connection object failed"},
    {"ConnectionFactoryReturnsNull", TestConfigText("TestPluginNullFactory"), 0, 0, 10,
     "Initialize detector object failed, create connection object failed"},
    {"CalibrationNotLoadable", TestConfigText("SimConnection", "NoSuchPlugin"), 0, 0, 9,
     "Initialize detector object failed, create calibration object failed"},
    {"CalibrationWithoutDestroyExport", TestConfigText("SimConnection", "TestPluginNoDestroy"), 0, 0, 10,
     "Initialize detector object failed, create calibration object failed"},
    {"StartMonitorFails", TestConfigText(), 0, 31, 31,
     "Initialize detector object failed, start monitor threads failed"},
};

class DetectorInitFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DetectorInitFailureTest, GivesTheStepsCodeAndTearsDown)
{
    const FailureCase& c = GetParam();
    TestWorkDir dir(c.config.c_str());
    CTestDetector detector;
    // The hook results have to be set before Initialize, which calls the hooks.
    detector.initAttributesResult = c.initAttributesResult;
    detector.startMonitorResult = c.startMonitorResult;
    EXPECT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), c.expected);

    const std::string log = dir.Log();
    const size_t failure = log.find(c.message);
    ASSERT_NE(failure, std::string::npos) << log;
    // Searched from the failure message on, so the teardown must be logged after the reason and
    // not before it.
    EXPECT_NE(log.find("CDetectorBase::Destory", failure), std::string::npos);
    EXPECT_FALSE(Contains(log, "Initialize detector object completed"));
    // Whatever the earlier steps had built must be gone again, also when the last step is the one
    // that fails.
    EXPECT_EQ(detector.AttrManager.Get(), nullptr);
    EXPECT_EQ(detector.Connection(), nullptr);
    EXPECT_EQ(detector.Calibration(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Steps, DetectorInitFailureTest, ::testing::ValuesIn(kFailures), CaseName<FailureCase>);

TEST(DetectorLifeCycleTest, SecondInitializeTearsTheFirstDown)
{
    TestWorkDir dir(TestConfigText().c_str());
    CTestDetector detector;
    detector.withFsm = true;
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);
    const FpdAttrValue port = MakeIntValue(4321);
    // A change that exists in the first run alone until the teardown writes it to "config.ini".
    ASSERT_EQ(detector.SetAttr(102, &port), 0);

    // No Destory call in between: Initialize on a live object has to tear the first run down
    // itself.
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 2), 0);
    const std::string log = dir.Log();
    const size_t teardown = log.find("CDetectorBase::Destory");
    ASSERT_NE(teardown, std::string::npos);
    // The search starts at the teardown line, so the completion for ID 2 must come after it.
    EXPECT_NE(log.find("Initialize detector object completed, ID = 2", teardown), std::string::npos);
    // The first object's change was saved by its teardown and read again.
    FpdAttrValue value{};
    ASSERT_EQ(detector.GetAttr(102, &value), 0);
    EXPECT_EQ(value.intValue, 4321);
    // Once for each Initialize; the counter belongs to the object and is not reset by the
    // teardown.
    EXPECT_EQ(detector.startMonitorCalls.load(), 2);
    ASSERT_NE(detector.MainFsm(), nullptr);
    // Waits for the state, since the new machine may reach it only after Initialize has returned.
    EXPECT_TRUE(WaitUntil([&] { return detector.MainFsm()->CurrentState() == static_cast<int32_t>(kFsmInitialState); }));
}

TEST(DetectorLifeCycleTest, DestoryTwiceIsHarmlessAndLogsNothingAfterTheLogIsGone)
{
    TestWorkDir dir(TestConfigText().c_str());
    CTestDetector detector;
    detector.withFsm = true;
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);
    detector.Destory();
    // The log as the first teardown left it. Neither the second Destory nor StopActivity may add a
    // line, and both have to cope with an object that has no managers left.
    const std::string log = dir.Log();
    detector.Destory();
    detector.StopActivity();
    EXPECT_EQ(dir.Log(), log);
    EXPECT_EQ(detector.MainFsm(), nullptr);
    EXPECT_EQ(detector.EventManager.Get(), nullptr);
}

// The client's callback runs under the event manager's handler-list lock and
// here reads an attribute (attribute lock) and invokes a command (command
// lock). The detector takes that list's lock only outside its own locks: when
// it builds the event manager in Initialize and when it deletes it in the
// teardown. Under ThreadSanitizer an inversion of that order is reported even
// when no deadlock closes in this run.
TEST(DetectorLifeCycleTest, CallbackCallingBackKeepsTheLockOrderThroughTeardown)
{
    TestWorkDir dir(TestConfigText().c_str());
    EventRecorder client;
    auto detector = std::make_unique<CTestDetector>();
    // The callback uses this plain pointer, because reset() sets the unique_ptr to null before it
    // deletes the object.
    CTestDetector* raw = detector.get();
    // Atomic, because the callback may write these on another thread than the one that checks
    // them. The start values differ from the expected results, so a callback that never ran is
    // noticed.
    std::atomic<int32_t> readResult{-1};
    std::atomic<int32_t> portRead{0};
    std::atomic<int32_t> invokeResult{-1};
    client.onEvent = [&](const RecordedEvent& event) {
        // Events other than the image are left alone, so the calls back into the detector happen
        // for the pushed image.
        if (event.eventId != 1001) return;
        FpdAttrValue port{};
        readResult = raw->GetAttr(102, &port);
        portRead = port.intValue;
        invokeResult = raw->Invoke(2, nullptr, 0);
    };
    ASSERT_EQ(detector->Initialize(dir.Path().c_str(), &EventRecorder::Callback, 1), 0);
    const uint16_t pixels[4] = {1, 2, 3, 4};
    ASSERT_TRUE(detector->PushImage(CDetectorBase::Image(2, 2, pixels)));
    ASSERT_TRUE(client.WaitFor(1001));
    EXPECT_EQ(readResult.load(), fpd::kOk);
    EXPECT_EQ(portRead.load(), 4000);
    EXPECT_EQ(invokeResult.load(), fpd::kOk);
    // Destroys the detector under the guard, so that a teardown stuck on a lock is reported and
    // does not hang the run.
    RunOrReportDeadlock([&] { detector.reset(); });
}

TEST(DetectorLifeCycleTest, ChangedConfigItemIsInConfigIniAfterDestruction)
{
    TestWorkDir dir(TestConfigText().c_str());
    {
        // The inner scope ends the detector's life before the file is read, since the changed item
        // is saved by the teardown. The work directory is declared outside and remains.
        CTestDetector detector;
        ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);
        const FpdAttrValue port = MakeIntValue(4711);
        ASSERT_EQ(detector.SetAttr(102, &port), 0);
    }
    EXPECT_TRUE(Contains(dir.Read("config.ini"), "Cfg_HostPort=4711\r\n"));
}

TEST(DetectorLifeCycleTest, NoTransitionOfTheMainMachineReachesTheHook)
{
    TestWorkDir dir(TestConfigText().c_str());
    CTestDetector detector;
    detector.withFsm = true;
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);
    // 4242 is an event for which the machine has no transition.
    detector.MainFsm()->Post(4242);
    // The hook is called after Post returns or at the same time, so the test waits for an entry
    // before it looks at the first one.
    ASSERT_TRUE(WaitUntil([&] { return !detector.NoTransitions().empty(); }));
    // The second number is the posted event, handed to the hook unchanged.
    EXPECT_EQ(detector.NoTransitions().front(), std::make_pair(int32_t{5}, int32_t{4242}));
}

// --- The creation exports -------------------------------------------------

class ForeignDetector : public IDetector {
public:
    // Every override does nothing and answers 0. The class exists to be an IDetector that is not a
    // CTestDetector, which the destroy export has to tell apart.
    void OnDeviceFound(const FpdDeviceInfo*) override {}
    int32_t GetAttr(int32_t, FpdAttrValue*) override { return 0; }
    int32_t SetAttr(int32_t, const FpdAttrValue*) override { return 0; }
    int32_t Invoke(int32_t, FpdParam*, int32_t) override { return 0; }
    int32_t Abort() override { return 0; }
    int32_t GetAttrCount(int32_t*) override { return 0; }
    int32_t GetAttrIDList(int32_t*, int32_t) override { return 0; }
    int32_t GetAttrInfo(int32_t, FpdAttrInfo*) override { return 0; }
    int32_t GetCmdCount(int32_t*) override { return 0; }
    int32_t GetCmdList(FpdCmdInfo*, int32_t) override { return 0; }
    int32_t GetCmdParamCount(int32_t, int32_t*) override { return 0; }
    int32_t GetCmdParamInfo(int32_t, FpdCmdParamInfo*, int32_t) override { return 0; }
    virtual ~ForeignDetector() = default;
};

// Covers a failure at the configuration file and a later one at a plug-in. In both the caller gets
// null and has no object to destroy.
TEST(DetectorExportsTest, CreateGivesNullWhenInitialisationFails)
{
    TestWorkDir noConfig;
    EXPECT_EQ(CreateDetectorT<CTestDetector>(noConfig.Path().c_str(), nullptr, 1), nullptr);
    TestWorkDir badPlugin(TestConfigText("NoSuchPlugin").c_str());
    EXPECT_EQ(CreateDetectorT<CTestDetector>(badPlugin.Path().c_str(), nullptr, 1), nullptr);
}

TEST(DetectorExportsTest, CreatedObjectWorksAndIsDestroyed)
{
    TestWorkDir dir(TestConfigText().c_str());
    EventRecorder client;
    // Works through the interface pointer from here on, as a client of the exports does.
    IDetector* detector = CreateDetectorT<CTestDetector>(dir.Path().c_str(), &EventRecorder::Callback, 3);
    ASSERT_NE(detector, nullptr);
    int32_t count = 0;
    EXPECT_EQ(detector->GetAttrCount(&count), 0);
    // Shows that the object is initialised: the count comes from the attribute list, which a bare
    // object does not have yet.
    EXPECT_EQ(count, 693);
    DestroyDetectorT<CTestDetector>(detector);
    // The teardown line proves that the destroy export really ended the object and did not ignore
    // it as a foreign one.
    EXPECT_TRUE(Contains(dir.Log(), "CDetectorBase::Destory"));
}

TEST(DetectorExportsTest, DestroyIgnoresNullAndForeignObjects)
{
    DestroyDetectorT<CTestDetector>(nullptr);
    // Lives on the stack, so a destroy export that deleted it would corrupt memory instead of
    // doing nothing.
    ForeignDetector foreign;
    DestroyDetectorT<CTestDetector>(&foreign);
    int32_t count = -1;
    EXPECT_EQ(foreign.GetAttrCount(&count), 0); // still alive
}

} // namespace
