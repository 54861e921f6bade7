// Simulated Q2 panels as a driver meets them: Brisa.so loaded by name, its
// detectors created through its exports on work directories whose
// Cfg_USBConnStr names a panel, driven through IDetector only, on the fake
// tick. Two detectors in one process each reach the panel of their address
// and are answered by it alone; a detector made anew on a panel finds the
// configuration the last one left there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/q2panel/SimQ2PanelControl.h"
#include "testing/EventRecorder.h"
#include "testing/TestWorkDir.h"
#include "testing/TickPump.h"

namespace simq2 {

namespace {

constexpr int32_t kTaskSucceeded = 4;
constexpr int32_t kImage = 1001;

/// A config.ini for Brisa on SimConnection and SimCalibration, product 12,
/// on the panel at `address`.
std::string BrisaConfig(const std::string& address, const std::string& remoteIp)
{
    return "[System]\r\nCfg_ProductNo=12\r\nCfg_ConnImp=SimConnection\r\nCfg_CaliImp=SimCalibration\r\n"
           "Cfg_LogLevel=0\r\n"
           "[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=4000\r\nCfg_RemoteIP=" +
           remoteIp + "\r\nCfg_USBConnStr=" + address + "\r\n[SDK]\r\nCfg_TimingOutput=0\r\n";
}

/// One detector of the test, on the panel at its address.
struct BrisaOnPanel {
    int32_t id = 0;
    std::string address;
    std::unique_ptr<TestWorkDir> dir;
    IDetector* detector = nullptr;
    ISimQ2PanelControl* panel = nullptr;
    ISimConnectionControl* connection = nullptr;
};

class SimQ2BrisaTest : public ::testing::Test {
protected:
    static constexpr uint32_t kStartTick = 0x500000;
    static constexpr uint32_t kRealWaitMs = 20000;
    static constexpr uint32_t kStepMs = 15;

    void SetUp() override
    {
        m_sim.Load("SimConnection.so");
        m_panelOf = reinterpret_cast<SimQ2PanelControlOfFn>(m_sim.Symbol(kSimQ2PanelControlOfExport));
        m_newestConnection = reinterpret_cast<SimConnectionControlFn>(m_sim.Symbol(kSimConnectionControlExport));
        m_connectionOf = reinterpret_cast<SimConnectionControlOfFn>(m_sim.Symbol(kSimConnectionControlOfExport));
        ASSERT_NE(m_panelOf, nullptr);
        ASSERT_NE(m_newestConnection, nullptr);
        ASSERT_NE(m_connectionOf, nullptr);
        m_brisa.Load("Brisa.so");
        m_create = reinterpret_cast<CreateDetectorObjFn>(m_brisa.Symbol("CreateDetectorObj"));
        m_destroy = reinterpret_cast<DestroyDetectorObjFn>(m_brisa.Symbol("DestroyDetectorObj"));
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_destroy, nullptr);
        platform::FakeClock::Enable(kStartTick);
    }

    void TearDown() override
    {
        for (const auto& d : m_made) Destroy(*d);
        platform::FakeClock::Disable();
        for (const auto& d : m_made)
            if (d->panel != nullptr) d->panel->Reset();
    }

    /// A detector of the test with client id `id` on the panel at `address`
    /// (not made yet); the fixture keeps it until its teardown.
    BrisaOnPanel& Detector(int32_t id, const std::string& address)
    {
        m_made.push_back(std::make_unique<BrisaOnPanel>());
        m_made.back()->id = id;
        m_made.back()->address = address;
        m_made.back()->panel = m_panelOf(address.c_str());
        return *m_made.back();
    }

    /// Makes the detector of `d`; false when it could not be made.
    bool Create(BrisaOnPanel& d, const std::string& remoteIp)
    {
        if (d.panel == nullptr) return false;
        d.dir = std::make_unique<TestWorkDir>(BrisaConfig(d.address, remoteIp).c_str());
        MoveTickDuring([&] { d.detector = m_create(d.dir->Path().c_str(), &EventRecorder::Callback, d.id); });
        if (d.detector == nullptr) return false;
        // Made with the detector, linked at its connect.
        d.connection = m_newestConnection(nullptr);
        return d.connection != nullptr;
    }

    void Destroy(BrisaOnPanel& d)
    {
        if (d.detector == nullptr) return;
        MoveTickDuring([&] { m_destroy(d.detector); });
        d.detector = nullptr;
        d.connection = nullptr;
    }

    /// The threads that wait on the tick when nothing is due, once every
    /// detector of the test is made.
    bool Started()
    {
        m_idleWaiters = SettledTickWaiters();
        return Run(100);
    }

    /// What each panel owes has reached its driver.
    bool Settle()
    {
        for (int round = 0; round < 100; ++round) {
            size_t before = 0;
            size_t after = 0;
            for (const auto& d : m_made) {
                if (d->detector == nullptr) continue;
                before += d->panel->Log().size();
                if (!d->panel->WaitIdle(kRealWaitMs) || !d->connection->WaitDelivered(kRealWaitMs)) return false;
                after += d->panel->Log().size();
            }
            if (after == before) return true;
        }
        return false;
    }

    /// Moves the tick `ms` forward in steps, each followed by the threads
    /// that fell due going back to their waits and the panels' answers
    /// reaching their drivers.
    bool Run(uint32_t ms) { return Steps().Run(ms); }

    /// Runs until `done` holds (the plug-ins' threads run on real time, so
    /// each step also gives them a moment), for at most `maxMs` of fake time.
    bool RunUntil(const std::function<bool()>& done, uint32_t maxMs) { return Steps().RunUntil(done, maxMs); }
    SettledTickSteps Steps() { return {kStepMs, m_idleWaiters, [this] { return Settle(); }, 200}; }

    /// The events of detector `id` with event id `eventId`.
    std::vector<RecordedEvent> EventsOf(int32_t id, int32_t eventId)
    {
        std::vector<RecordedEvent> out;
        for (const RecordedEvent& e : client.EventsOf(eventId))
            if (e.detectorId == id) out.push_back(e);
        return out;
    }
    bool Succeeded(const BrisaOnPanel& d, int32_t cmd)
    {
        for (const RecordedEvent& e : EventsOf(d.id, kTaskSucceeded))
            if (e.param1 == cmd) return true;
        return false;
    }
    bool Ended(const BrisaOnPanel& d, int32_t cmd)
    {
        for (int32_t eventId : {4, 5, 6})
            for (const RecordedEvent& e : EventsOf(d.id, eventId))
                if (e.param1 == cmd) return true;
        return false;
    }

    /// Cmd_Connect through the scan wait to its end; true when it succeeded.
    bool ConnectToPanel(const BrisaOnPanel& d)
    {
        if (d.detector->Invoke(ids::Cmd_Connect, nullptr, 0) != fpd::kPending) return false;
        return RunUntil([&] { return Ended(d, ids::Cmd_Connect); }, 60000) && Succeeded(d, ids::Cmd_Connect);
    }

    static int32_t Attr(const BrisaOnPanel& d, int32_t id)
    {
        FpdAttrValue value{};
        EXPECT_EQ(d.detector->GetAttr(id, &value), 0) << id;
        return value.intValue;
    }
    static std::string Text(const BrisaOnPanel& d, int32_t id)
    {
        FpdAttrValue value{};
        EXPECT_EQ(d.detector->GetAttr(id, &value), 0) << id;
        return ReadTextField(value.text);
    }

    /// The commands the panel logged from its driver, in order.
    static std::vector<int32_t> CommandsFromDriver(const BrisaOnPanel& d)
    {
        std::vector<int32_t> out;
        for (const SimQ2LogEntry& entry : d.panel->Log())
            if (entry.direction == SimQ2Direction::FromDriver && entry.channel == SimChannel::Command)
                out.push_back(entry.command);
        return out;
    }
    static size_t CountOf(const std::vector<int32_t>& commands, int32_t command)
    {
        return static_cast<size_t>(std::count(commands.begin(), commands.end(), command));
    }

    EventRecorder client;

private:
    sysutil::sysdll m_sim;
    sysutil::sysdll m_brisa;
    SimQ2PanelControlOfFn m_panelOf = nullptr;
    SimConnectionControlFn m_newestConnection = nullptr;
    SimConnectionControlOfFn m_connectionOf = nullptr;
    CreateDetectorObjFn m_create = nullptr;
    DestroyDetectorObjFn m_destroy = nullptr;
    std::vector<std::unique_ptr<BrisaOnPanel>> m_made;
    int m_idleWaiters = 0;

protected:
    ISimConnectionControl* ConnectionOf(const BrisaOnPanel& d) { return m_connectionOf(d.address.c_str()); }
};

TEST_F(SimQ2BrisaTest, TwoDetectorsInOneProcessAreEachAnsweredByTheirOwnPanel)
{
    BrisaOnPanel& left = Detector(1, "q2:brisa-left");
    BrisaOnPanel& right = Detector(2, "q2:brisa-right");
    ASSERT_NE(left.panel, nullptr);
    ASSERT_NE(right.panel, nullptr);
    ASSERT_NE(left.panel, right.panel);
    left.panel->Reset();
    right.panel->Reset();
    SimQ2Identity identity = left.panel->Identity();
    identity.serial = "SIMQ2LEFT0001";
    ASSERT_TRUE(left.panel->SetIdentity(identity));
    identity.serial = "SIMQ2RIGHT001";
    ASSERT_TRUE(right.panel->SetIdentity(identity));
    left.panel->SetNextFrameNumber(SimQ2Stream::Main, 100);
    right.panel->SetNextFrameNumber(SimQ2Stream::Main, 200);
    ASSERT_TRUE(Create(left, "192.168.8.41"));
    ASSERT_TRUE(Create(right, "192.168.8.42"));
    ASSERT_TRUE(Started());

    // Both connected, each to the panel of its address.
    ASSERT_TRUE(ConnectToPanel(left));
    ASSERT_TRUE(ConnectToPanel(right));
    EXPECT_EQ(ConnectionOf(left), left.connection);
    EXPECT_EQ(ConnectionOf(right), right.connection);
    EXPECT_TRUE(left.panel->Status().linked);
    EXPECT_TRUE(right.panel->Status().linked);
    EXPECT_EQ(Text(left, ids::Attr_UROM_SerialNo), "SIMQ2LEFT0001");
    EXPECT_EQ(Text(right, ids::Attr_UROM_SerialNo), "SIMQ2RIGHT001");

    // Both acquire at once.
    ASSERT_EQ(left.detector->Invoke(ids::Cmd_StartAcq, nullptr, 0), fpd::kPending);
    ASSERT_EQ(right.detector->Invoke(ids::Cmd_StartAcq, nullptr, 0), fpd::kPending);
    ASSERT_TRUE(RunUntil(
        [&] {
            return Ended(left, ids::Cmd_StartAcq) && Ended(right, ids::Cmd_StartAcq) &&
                   EventsOf(left.id, kImage).size() == 1 && EventsOf(right.id, kImage).size() == 1;
        },
        60000));
    EXPECT_TRUE(Succeeded(left, ids::Cmd_StartAcq));
    EXPECT_TRUE(Succeeded(right, ids::Cmd_StartAcq));

    for (BrisaOnPanel* d : {&left, &right}) {
        SCOPED_TRACE(d->address);
        // The panel's log holds its own driver's frames only: one connect
        // (one sequence synchronisation) and one acquisition, in sequence.
        const std::vector<int32_t> commands = CommandsFromDriver(*d);
        EXPECT_EQ(CountOf(commands, 0x00), 1u);
        EXPECT_EQ(CountOf(commands, 0x02), 1u);
        EXPECT_TRUE(d->panel->Violations().empty());
        EXPECT_EQ(d->panel->Status().links, 1);
        // The image is the frame its own panel streamed.
        const std::vector<SimQ2StreamedFrame> streamed = d->panel->StreamedFrames();
        ASSERT_FALSE(streamed.empty());
        uint16_t fullNo = 0;
        for (const SimQ2StreamedFrame& f : streamed)
            if (f.stream == SimQ2Stream::Main) fullNo = f.frameNo;
        EXPECT_EQ(fullNo, d == &left ? 100 : 200);
        const std::vector<RecordedEvent> images = EventsOf(d->id, kImage);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(images[0].pixels == d->panel->FramePixels(SimQ2Stream::Main, fullNo));
        // Only its own connection carried its acquisition.
        EXPECT_EQ(d->connection->Stats().connectCalls, 1);
    }
}

TEST_F(SimQ2BrisaTest, ADetectorMadeAnewOnAPanelFindsTheConfigurationAsItWasLeft)
{
    BrisaOnPanel& before = Detector(1, "q2:brisa-again");
    ASSERT_NE(before.panel, nullptr);
    before.panel->Reset();
    // A valid free-sync sub-flow: the driver's codec reads a reserved one as 1.
    ASSERT_TRUE(before.panel->SetBlockBytes(SimQ2Block::All, 148, {1}));
    ASSERT_TRUE(Create(before, "192.168.8.43"));
    ASSERT_TRUE(Started());
    ASSERT_TRUE(ConnectToPanel(before));
    ASSERT_NE(Attr(before, ids::Attr_UROM_ExpWindowTime), 2500);

    const FpdAttrValue window = MakeIntValue(2500);
    ASSERT_EQ(before.detector->SetAttr(ids::Attr_UROM_ExpWindowTime_W, &window), 0);
    ASSERT_EQ(before.detector->Invoke(ids::Cmd_WriteUserROM, nullptr, 0), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return Ended(before, ids::Cmd_WriteUserROM); }, 30000));
    ASSERT_TRUE(Succeeded(before, ids::Cmd_WriteUserROM));
    const std::vector<uint8_t> written = before.panel->Block(SimQ2Block::UserRom);
    EXPECT_EQ(written[75] | (written[76] << 8), 2500);
    Destroy(before);
    EXPECT_FALSE(before.panel->Status().linked);

    // Another detector, on a work directory of its own, comes to the panel.
    BrisaOnPanel& after = Detector(2, "q2:brisa-again");
    ASSERT_TRUE(Create(after, "192.168.8.43"));
    ASSERT_EQ(after.panel, before.panel);
    ASSERT_TRUE(Started());
    ASSERT_TRUE(ConnectToPanel(after));
    EXPECT_EQ(Attr(after, ids::Attr_UROM_ExpWindowTime), 2500);
    EXPECT_EQ(after.panel->Block(SimQ2Block::UserRom), written);
    EXPECT_EQ(after.panel->Status().links, 2);
}

} // namespace

} // namespace simq2
