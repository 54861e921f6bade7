// Q1.so behind a CoaXPress frame grabber, as a client meets it: loaded by
// name on a work directory whose config.ini selects FennlinkCXP and
// SimCalibration for product 12 (1024 x 1024, the stream FennlinkCXP sets up
// without size parameters). FennlinkCXP links the frame-grabber library
// stand-in, behind whose mailbox sits the simulated Q1 panel of this process
// (made through its registered factory), sending whole frames to the
// grabber's stream. The run is in real time: FennlinkCXP's workers and the
// panel follow the process tick. Only a wait of seconds (the 5000 ms image
// wait) moves a fake tick, in small steps once every thread waits on it
// (PassFakeTime); the detector is then taken down on the moving fake tick.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/fsm/Q1States.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "drivers/q1/tests/Q1ScanAnswers.h"
#include "kyfg/KYFGLib.h"
#include "platform/clock/TickClock.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "sim/connection/SimPanelRegistry.h"
#include "sim/kyfg/KyfgSimControl.h"
#include "sim/q1panel/SimQ1Images.h"
#include "sim/q1panel/SimQ1PanelControl.h"
#include "testing/DeviceFoundClient.h"
#include "testing/EventRecorder.h"
#include "testing/Polling.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/SimQ1Scan.h"
#include "testing/TestWorkDir.h"
#include "testing/TickPump.h"

namespace q1::q1test {

constexpr uint32_t kCxpRealWaitMs = 30000;
constexpr uint32_t kCxpFakeStepMs = 20;

/// config.ini for the driver behind the frame grabber, with the host
/// address the simulated panel's user block names (no address write).
inline std::string CxpConfig()
{
    return "[System]\r\nCfg_ProductNo=12\r\nCfg_ConnImp=FennlinkCXP\r\nCfg_CaliImp=SimCalibration\r\n"
           "Cfg_LogLevel=0\r\n"
           "[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=32896\r\nCfg_RemoteIP=192.168.8.40\r\n"
           "[SDK]\r\n";
}

class Q1CxpEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_grabber = KyfgSimControl();
        ASSERT_NE(m_grabber, nullptr);
        m_grabber->Reset();
        m_device = ReachSimPanel(simq1::kSimQ1PanelName);
        m_panel = dynamic_cast<simq1::ISimQ1PanelControl*>(m_device.get());
        ASSERT_NE(m_panel, nullptr);
        m_panel->Reset();
        simq1::SimQ1ImagePlan plan;
        plan.frameGrabber = true;
        m_panel->SetImagePlan(plan);
        m_grabber->AttachPanel(m_device);
        m_driver.Load("Q1.so");
        m_create = reinterpret_cast<CreateDetectorObjFn>(m_driver.Symbol("CreateDetectorObj"));
        m_destroy = reinterpret_cast<DestroyDetectorObjFn>(m_driver.Symbol("DestroyDetectorObj"));
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_destroy, nullptr);
        m_calibrationLibrary.Load("SimCalibration.so");
        m_threadsBefore = ThreadCount();
    }

    void TearDown() override
    {
        Destroy();
        platform::FakeClock::Disable();
        m_grabber->Reset();
        m_panel->Reset();
    }

    /// The detector made on a work directory with `config`, its scan
    /// requests answered from the panel; in kNotConnected.
    bool Create(const std::string& config = CxpConfig())
    {
        m_dir = std::make_unique<TestWorkDir>(config.c_str());
        m_detector = m_create(m_dir->Path().c_str(), &EventRecorder::Callback, 3);
        if (m_detector == nullptr) return false;
        m_scan.Install(m_client, m_detector, m_panel);
        return WaitUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kNotConnected; }, kCxpRealWaitMs);
    }

    /// Takes the detector down (on a moving fake tick when one is on).
    void Destroy()
    {
        m_scan.Remove();
        if (m_detector == nullptr) return;
        if (platform::FakeClock::IsEnabled())
            MoveTickDuring([&] { m_destroy(m_detector); });
        else
            m_destroy(m_detector);
        m_detector = nullptr;
    }

    /// Created and connected (Evt_TaskSucceed for Cmd_Connect), the panel's log and
    /// the stand-in's call log cleared.
    void Connect()
    {
        ASSERT_TRUE(Create());
        ASSERT_EQ(RunTask(ids::Cmd_Connect), 4) << "code " << LastCode() << "; " << Describe();
        m_panel->ClearLog();
        m_grabber->ClearCalls();
        m_client.Clear();
    }

    int32_t Attr(int32_t id)
    {
        FpdAttrValue value{};
        return m_detector->GetAttr(id, &value) == 0 ? value.intValue : -1;
    }

    std::vector<RecordedEvent> TaskEnds()
    {
        std::vector<RecordedEvent> ends;
        for (const RecordedEvent& e : m_client.Events())
            if (e.eventId >= 4 && e.eventId <= 6) ends.push_back(e);
        return ends;
    }

    int32_t LastCode() { return TaskEnds().empty() ? -1 : TaskEnds().back().param2; }

    /// Invokes `cmd` and waits in real time until its task has ended: its
    /// task event, 0 when it did not end, or minus the refusal.
    int32_t RunTask(int32_t cmd, FpdParam* params = nullptr, int32_t count = 0)
    {
        const size_t before = TaskEnds().size();
        const int32_t result = m_detector->Invoke(cmd, params, count);
        if (result != 1) return -result;
        if (!WaitUntil([&] { return TaskEnded(before); }, kCxpRealWaitMs)) return 0;
        return TaskEnds().back().eventId;
    }

    bool TaskEnded(size_t before) { return TaskEnds().size() > before && Attr(ids::Attr_CurrentTask) == 0; }

    /// Switches to a fake tick that goes on from the real one and moves it
    /// in small steps, every thread back in its wait after each, until
    /// `done` holds (at most `maxMs` of fake time). The fake tick stays on.
    bool PassFakeTime(const std::function<bool()>& done, uint32_t maxMs)
    {
        return FakeTickSteps().RunUntil(done, maxMs);
    }
    /// Switches to a fake tick that goes on from the real one and gives the
    /// steps that move it as PassFakeTime does (the fake tick stays on).
    SettledTickSteps FakeTickSteps()
    {
        platform::FakeClock::Enable(platform::GetTickCount());
        const int waiters = SettledTickWaiters();
        return SettledTickSteps{kCxpFakeStepMs, waiters, [this] { return m_panel->WaitIdle(kCxpRealWaitMs); }};
    }

    std::vector<RecordedEvent> Images() { return m_client.EventsOf(1001); }

    /// The image is frame `frame` of the panel, pixel for pixel.
    void ExpectPanelFrame(const RecordedEvent& image, uint16_t frame)
    {
        ASSERT_TRUE(image.hasImage);
        ASSERT_EQ(image.width, 1024);
        ASSERT_EQ(image.height, 1024);
        simq1::SimQ1Geometry geometry;
        ASSERT_TRUE(simq1::SimQ1GeometryOf(12, geometry));
        ASSERT_TRUE(image.pixels == simq1::SimQ1FramePixels(geometry, frame)) << "frame " << frame;
    }

    /// The panel frame (1 .. last sent) whose pixels the image carries, or 0.
    uint16_t PanelFrameOf(const RecordedEvent& image)
    {
        simq1::SimQ1Geometry geometry;
        if (!simq1::SimQ1GeometryOf(12, geometry)) return 0;
        const uint16_t last = m_panel->ImageCounts().lastFrameNo;
        for (uint16_t frame = 1; frame <= last; ++frame)
            if (image.pixels == simq1::SimQ1FramePixels(geometry, frame)) return frame;
        return 0;
    }

    /// Each image is one of the panel's frames whole, each a later one (a
    /// frame that came while the one before was still handed on is dropped,
    /// never written over it).
    void ExpectWholePanelFramesInOrder(const std::vector<RecordedEvent>& images)
    {
        uint16_t previous = 0;
        for (const RecordedEvent& image : images) {
            const uint16_t frame = PanelFrameOf(image);
            EXPECT_GT(frame, previous);
            previous = frame;
        }
    }

    /// The frame count of Cmd_ForceContinuousAcq (0: until stopped).
    static FpdParam FrameCount(int32_t frames)
    {
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(frames);
        return count;
    }

    /// The commands the panel took, in order.
    std::vector<int32_t> Taken()
    {
        std::vector<int32_t> cmds;
        for (const simq1::SimQ1LogEntry& e : m_panel->Log())
            if (e.direction == simq1::SimQ1Direction::FromDriver) cmds.push_back(e.command);
        return cmds;
    }

    size_t CountCalls(const char* function) { return m_grabber->CallsOf(function).size(); }

    std::string DetectorLog() const
    {
        std::ifstream in(m_dir->File("Detector.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    /// The panel's log and violations, for a failure's message.
    std::string Describe()
    {
        std::string text;
        for (const simq1::SimQ1LogEntry& e : m_panel->Log())
            text += (e.direction == simq1::SimQ1Direction::FromDriver ? ">" : "<") + std::to_string(e.command) +
                    "/" + std::to_string(e.result) + " " + e.note + "; ";
        for (const std::string& v : m_panel->Violations()) text += "violation: " + v + "; ";
        return text;
    }

    ISimCalibrationControl* Calibration() { return fpdtest::SimCalibrationControlOf(m_calibrationLibrary); }

    EventRecorder m_client;
    IKyfgSimControl* m_grabber = nullptr;
    std::shared_ptr<ISimPanel> m_device;
    simq1::ISimQ1PanelControl* m_panel = nullptr;
    sysutil::sysdll m_driver;
    sysutil::sysdll m_calibrationLibrary;
    CreateDetectorObjFn m_create = nullptr;
    DestroyDetectorObjFn m_destroy = nullptr;
    std::unique_ptr<TestWorkDir> m_dir;
    IDetector* m_detector = nullptr;
    Q1ScanAnswers m_scan;
    int m_threadsBefore = 0;
};

} // namespace q1::q1test
