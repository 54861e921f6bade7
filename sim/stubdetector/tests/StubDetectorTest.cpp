// StubDetector.so as a client meets it: created through its exports from a
// work directory, driven only through IDetector.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <latch>
#include <string>
#include <system_error>
#include <vector>

#include "fpd/FpdResult.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "sim/stubdetector/StubDetectorControl.h"
#include "testing/DeadlockGuard.h"
#include "testing/EventRecorder.h"
#include "testing/StopRequest.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"

namespace {

// Loads the library by name and reaches it through its exported symbols, so the tests do not link
// against the driver class. Members are destroyed in reverse order: the library handle goes before
// the recorder that receives the events, and the work directories go last.
class StubDetectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_library.Load("StubDetector.so");
        m_create = reinterpret_cast<CreateDetectorObjFn>(m_library.Symbol("CreateDetectorObj"));
        m_destroy = reinterpret_cast<DestroyDetectorObjFn>(m_library.Symbol("DestroyDetectorObj"));
        m_push = reinterpret_cast<StubDetectorPushImageFn>(m_library.Symbol(kStubDetectorPushImageExport));
        // A fatal failure in SetUp keeps the test body from running, so the tests call these
        // pointers without checking them.
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_destroy, nullptr);
        ASSERT_NE(m_push, nullptr);
    }

    void TearDown() override { Destroy(); }

    /// A work directory of the test's. The fixture removes it after
    /// TearDown has destroyed the detector, whose last save writes there.
    TestWorkDir& WorkDir(const char* config = nullptr) { return m_dirs.emplace_back(config); }

    // The id 5 is what the log lines and events are compared with. The call overwrites m_detector,
    // so a test that got an object must call Destroy before it creates another.
    IDetector* Create(const TestWorkDir& dir)
    {
        m_detector = m_create(dir.Path().c_str(), &EventRecorder::Callback, 5);
        return m_detector;
    }

    // Resetting the pointer lets a test destroy its detector early: TearDown then passes null,
    // which the export accepts.
    void Destroy()
    {
        m_destroy(m_detector);
        m_detector = nullptr;
    }

    // A deque, because adding a directory at its end leaves the references that WorkDir handed out
    // earlier valid; one test holds three at once.
    std::deque<TestWorkDir> m_dirs;
    EventRecorder m_client;
    sysutil::sysdll m_library;
    CreateDetectorObjFn m_create = nullptr;
    DestroyDetectorObjFn m_destroy = nullptr;
    StubDetectorPushImageFn m_push = nullptr;
    IDetector* m_detector = nullptr;
};

TEST_F(StubDetectorTest, EnumeratesTheWholeCatalogue)
{
    TestWorkDir& dir = WorkDir(TestConfigText().c_str());
    ASSERT_NE(Create(dir), nullptr);
    EXPECT_TRUE(Contains(dir.Log(), "Initialize detector object completed, ID = 5"));

    int32_t attrs = 0;
    ASSERT_EQ(m_detector->GetAttrCount(&attrs), 0);
    // Exact totals, here and for the commands: a change to the catalogue's size has to be repeated
    // in this test.
    EXPECT_EQ(attrs, 693);
    std::vector<int32_t> ids(static_cast<size_t>(attrs));
    ASSERT_EQ(m_detector->GetAttrIDList(ids.data(), attrs), 0);
    FpdAttrInfo info{};
    for (int32_t id : ids) ASSERT_EQ(m_detector->GetAttrInfo(id, &info), 0) << id;

    int32_t commands = 0;
    ASSERT_EQ(m_detector->GetCmdCount(&commands), 0);
    EXPECT_EQ(commands, 112);
    std::vector<FpdCmdInfo> list(static_cast<size_t>(commands));
    ASSERT_EQ(m_detector->GetCmdList(list.data(), commands), 0);
    for (const FpdCmdInfo& command : list) {
        // Starts at -1, so that a call which reports success without writing the count is not
        // mistaken for a command without parameters.
        int32_t params = -1;
        ASSERT_EQ(m_detector->GetCmdParamCount(command.id, &params), 0) << command.key;
        if (params == 0) continue;
        std::vector<FpdCmdParamInfo> infos(static_cast<size_t>(params));
        EXPECT_EQ(m_detector->GetCmdParamInfo(command.id, infos.data(), params), 0) << command.key;
    }
}

TEST_F(StubDetectorTest, SetAttrAndInvokeGiveTheirCodesAndLogLines)
{
    TestWorkDir& dir = WorkDir(TestConfigText().c_str());
    ASSERT_NE(Create(dir), nullptr);

    const FpdAttrValue level = MakeIntValue(2);
    // As the log text below shows, attribute 7 is Cfg_LogLevel, which refuses a direct write,
    // while 102 is Cfg_HostPort, which accepts one.
    EXPECT_EQ(m_detector->SetAttr(7, &level), fpd::kNotPermitted);
    const FpdAttrValue port = MakeIntValue(4321);
    EXPECT_EQ(m_detector->SetAttr(102, &port), 0);
    EXPECT_EQ(m_detector->Invoke(9999, nullptr, 0), fpd::kNotFound);
    FpdParam badLevel{};
    badLevel.value = MakeIntValue(5);
    EXPECT_EQ(m_detector->Invoke(1, &badLevel, 1), fpd::kInvalidParamValue);
    // Cmd_Connect has no case of its own in the stub's DoInvoke, so it takes the default branch,
    // which returns 0.
    EXPECT_EQ(m_detector->Invoke(2, nullptr, 0), 0);

    const std::string log = dir.Log();
    EXPECT_TRUE(Contains(log, "SetAttr failed, Attr is not writable, AttrName = Cfg_LogLevel"));
    EXPECT_TRUE(Contains(log, "Write config item, AttrName = Cfg_HostPort"));
    EXPECT_TRUE(Contains(log, "Invoke failed, Command can not be found, Cmd = 9999"));
    EXPECT_TRUE(Contains(log, "Invoke failed, Parameter value is invalid, Cmd = Cmd_SetLogLevel, ParamIndex = 0"));
    EXPECT_TRUE(Contains(log, "-------------- Invoke task started, Cmd = Cmd_Connect --------------"));
    EXPECT_TRUE(Contains(log, "Invoke completed, Cmd = Cmd_Connect"));
}

// A work directory removed while its detector runs is not made again by the
// detector's last save: that save fails, and the client is told why.
TEST_F(StubDetectorTest, TheLastSaveMakesNoWorkDirectoryThatIsGone)
{
    TestWorkDir& dir = WorkDir(TestConfigText().c_str());
    ASSERT_NE(Create(dir), nullptr);
    const FpdAttrValue port = MakeIntValue(4321);
    // Changes a config item, which is written to the file only at destruction, after the directory
    // has gone.
    ASSERT_EQ(m_detector->SetAttr(102, &port), 0);
    std::error_code error;
    std::filesystem::remove_all(dir.Path(), error);
    ASSERT_FALSE(error) << error.message();
    // Destroyed here rather than in TearDown, so that the error event of the last save can still
    // be examined.
    Destroy();
    EXPECT_FALSE(std::filesystem::exists(dir.Path()));
    const std::vector<RecordedEvent> errors = m_client.EventsOf(3);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Save config file failed: refused to write " + dir.File("config.ini") +
                                  ": cannot open " + dir.Path() + ": No such file or directory");
}

TEST_F(StubDetectorTest, ChangedConfigItemIsInConfigIniAfterDestruction)
{
    TestWorkDir& dir = WorkDir(TestConfigText().c_str());
    ASSERT_NE(Create(dir), nullptr);
    const FpdAttrValue ip = MakeTextValue("10.0.0.7");
    ASSERT_EQ(m_detector->SetAttr(101, &ip), 0);
    // The new value is held in memory at first; the file gets it when the detector is destroyed.
    EXPECT_FALSE(Contains(dir.Read("config.ini"), "10.0.0.7"));
    Destroy();
    EXPECT_TRUE(Contains(dir.Read("config.ini"), "Cfg_HostIP=10.0.0.7\r\n"));
}

// A "config.ini" of 200,000 sections (about 5 MB, far under the INI limit)
// loads in time linear in its size; CTest's time-out is the only bound. The
// items stand after all the sections, given a second time, and the last
// value counts.
TEST_F(StubDetectorTest, AConfigOf200000SectionsCreatesADetector)
{
    constexpr int kSections = 200000;
    std::string config = TestConfigText();
    // The longest entry, "[Site199999]" with its note and line ends, takes 27 bytes, so 32 per
    // section is enough to build the text without growing it again.
    config.reserve(config.size() + size_t{kSections} * 32);
    for (int i = 0; i < kSections; ++i) {
        const std::string n = std::to_string(i);
        config.append("[Site").append(n).append("]\r\nNote=").append(n).append("\r\n");
    }
    // The lower-case spelling also shows that names match without regard to case: the value
    // reaches attribute 102, and the log names the section and key in their usual spelling.
    config += "[connection]\r\ncfg_hostport=4321\r\n";
    TestWorkDir& dir = WorkDir(config.c_str());

    ASSERT_NE(Create(dir), nullptr);
    FpdAttrValue port{};
    ASSERT_EQ(m_detector->GetAttr(102, &port), 0);
    EXPECT_EQ(port.intValue, 4321);
    const std::string log = dir.Log();
    EXPECT_TRUE(Contains(log, "Initialize detector object completed, ID = 5")) << log;
    EXPECT_TRUE(Contains(log, "Ini file " + dir.File("config.ini") +
                                  ": 2 name(s) given more than once, merged (a key keeps its last value): "
                                  "section 'Connection', key 'Cfg_HostPort' of section 'Connection'\n"))
        << log;
}

TEST_F(StubDetectorTest, MissingConfigOrPluginGivesNull)
{
    // Called without text, in contrast to the two directories below, whose configurations each
    // name a plug-in that does not exist.
    TestWorkDir& noConfig = WorkDir();
    EXPECT_EQ(Create(noConfig), nullptr);
    TestWorkDir& noConnection = WorkDir(TestConfigText("NoSuchConnection").c_str());
    EXPECT_EQ(Create(noConnection), nullptr);
    EXPECT_TRUE(Contains(noConnection.Log(), "Initialize detector object failed, create connection object failed"));
    TestWorkDir& noCalibration = WorkDir(TestConfigText("SimConnection", "NoSuchCalibration").c_str());
    EXPECT_EQ(Create(noCalibration), nullptr);
    // Destroying null must do nothing; the fixture depends on it after each failed creation and
    // each early Destroy.
    m_destroy(nullptr);
}

TEST_F(StubDetectorTest, PushedImageArrivesAsEvent1001)
{
    TestWorkDir& dir = WorkDir(TestConfigText().c_str());
    ASSERT_NE(Create(dir), nullptr);
    const uint16_t pixels[6] = {10, 20, 30, 40, 50, 60};
    FpdAttrEntry model{};
    model.id = 272;
    model.value = MakeTextValue("Panel One");
    ASSERT_EQ(m_push(m_detector, pixels, 3, 2, 0, &model, 1), 1);
    // The push only stores the image for output, so the test has to wait for the event.
    ASSERT_TRUE(m_client.WaitFor(1001));

    const RecordedEvent event = m_client.EventsOf(1001).front();
    EXPECT_EQ(event.detectorId, 5);
    EXPECT_EQ(event.dataLength, 32);
    EXPECT_EQ(event.width, 3);
    EXPECT_EQ(event.height, 2);
    EXPECT_EQ(event.bytesPerPixel, 2);
    EXPECT_EQ(event.pixels, std::vector<uint16_t>(pixels, pixels + 6));
    // The test supplies 272 alone; the other four properties are added on the library's side.
    EXPECT_EQ(event.propertyCount, 5); // 258, 256, 257, 272, 306
    ASSERT_NE(event.Property(272), nullptr);
    EXPECT_EQ(ReadTextField(event.Property(272)->value.text), "Panel One");
    EXPECT_NE(event.Property(306), nullptr);
    // Null pixels are refused even though both sides are valid.
    EXPECT_EQ(m_push(m_detector, nullptr, 3, 2, 0, nullptr, 0), fpd::kInvalidParamValue);
}

TEST_F(StubDetectorTest, StartAcqDeliversAGradientOfTheProductSize)
{
    TestWorkDir& dir = WorkDir(TestConfigText().c_str());
    ASSERT_NE(Create(dir), nullptr);
    ASSERT_EQ(m_detector->Invoke(1004, nullptr, 0), 0);
    ASSERT_TRUE(m_client.WaitFor(1001));

    const RecordedEvent event = m_client.EventsOf(1001).front();
    // The size comes from the configured product; 256 here would mean that the stub had fallen
    // back for want of one.
    ASSERT_EQ(event.width, 1024);
    ASSERT_EQ(event.height, 1024);
    EXPECT_EQ(event.pixels.front(), 0);
    EXPECT_EQ(event.pixels.back(), 65535);
    // The span is 1024 + 1024 - 2 = 2046, so these two pixels are 65535 / 2046 = 32 and 131070 /
    // 2046 = 64.
    EXPECT_LT(event.pixels[1], event.pixels[2]);
    EXPECT_EQ(ReadTextField(event.Property(271)->value.text), "Vantor");
    EXPECT_EQ(ReadTextField(event.Property(272)->value.text), "FPD12_1024x1024");
}

// Makes destruction and a running callback overlap on purpose: the callback holds on until the
// stop request arrives and only then reads an attribute. If destruction held a lock that GetAttr
// needs while waiting for the callback, neither could finish.
TEST_F(StubDetectorTest, DestructionWhileACallbackReadsAnAttributeEnds)
{
    TestWorkDir& dir = WorkDir(TestConfigText().c_str());
    std::latch inCallback(1);
    std::atomic<bool> stopAsked{false};
    // The -1 tells a read that did not happen from one that returned 0.
    std::atomic<int32_t> read{-1};
    IDetector* detector = Create(dir);
    ASSERT_NE(detector, nullptr);
    m_client.onEvent = [&](const RecordedEvent&) {
        inCallback.count_down();
        // The destruction has reached the end of the output thread.
        stopAsked = AwaitStopRequest();
        FpdAttrValue value{};
        read = detector->GetAttr(102, &value);
    };
    const uint16_t pixels[1] = {1};
    ASSERT_EQ(m_push(detector, pixels, 1, 1, 0, nullptr, 0), 1);
    // Destruction must not begin before the callback has been entered, or the two might not
    // overlap.
    inCallback.wait();
    // The guard turns a hang into a reported failure. The callback refers to locals of this test,
    // so the detector has to be gone before they are.
    RunOrReportDeadlock([&] { Destroy(); });
    EXPECT_TRUE(stopAsked);
    EXPECT_EQ(read.load(), 0);
}

} // namespace
