// Every driver plug-in of the kit as a client meets it right after its
// creation: loaded by name, created through its export on a work directory
// with SimConnection (no panel answers) and SimCalibration, and asked to
// connect at once, with nothing waited for in between. The command is
// admitted (pending or done), never refused as not allowed in the state the
// detector is in, however late the driver's machine thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "fpd/IDetector.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "testing/EventRecorder.h"
#include "testing/TestWorkDir.h"
#include "testing/TickPump.h"

namespace {

struct ConnectAtOnceRow {
    const char* name;
    const char* library;
};

const ConnectAtOnceRow kDrivers[] = {
    {"Brisa", "Brisa.so"},
    {"Q1", "Q1.so"},
    {"Corvo_V1", "Corvo_V1.so"},
    {"Corvo_V2", "Corvo_V2.so"},
    {"StubDetector", "StubDetector.so"},
};

void PrintTo(const ConnectAtOnceRow& row, std::ostream* out) { *out << row.name; }

/// How often each driver is created and asked at once.
constexpr int kRounds = 50;

class DriversConnectAtOnceTest : public ::testing::TestWithParam<ConnectAtOnceRow> {
protected:
    void SetUp() override
    {
        m_library.Load(GetParam().library);
        m_create = reinterpret_cast<CreateDetectorObjFn>(m_library.Symbol("CreateDetectorObj"));
        m_destroy = reinterpret_cast<DestroyDetectorObjFn>(m_library.Symbol("DestroyDetectorObj"));
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_destroy, nullptr);
        // The start-up runs on a fake tick that runs on by itself
        // (CreateOnRunningTick), the teardown on one that moves only while
        // every thread of the process is parked (MoveTickDuring).
        platform::FakeClock::Enable(0x200000);
    }
    void TearDown() override { platform::FakeClock::Disable(); }

    /// Runs `create` while the fake tick runs on by itself, not waiting for
    /// any thread to park (as MoveTickDuring does): the start-up's pauses
    /// may pass before the driver's machine thread has run at all, as on a
    /// machine too busy to run it in time. Whatever the tick does, the
    /// command after the creation must find the machine started.
    static void CreateOnRunningTick(const std::function<void()>& create)
    {
        std::atomic<bool> done{false};
        std::thread tick([&] {
            while (!done.load()) {
                platform::FakeClock::Advance(5);
                std::this_thread::yield();
            }
        });
        create();
        done.store(true);
        tick.join();
    }

    sysutil::sysdll m_library;
    CreateDetectorObjFn m_create = nullptr;
    DestroyDetectorObjFn m_destroy = nullptr;
};

TEST_P(DriversConnectAtOnceTest, ConnectRightAfterCreationIsAdmitted)
{
    EventRecorder client;
    TestWorkDir dir(TestConfigText().c_str());
    for (int round = 0; round < kRounds; ++round) {
        IDetector* detector = nullptr;
        CreateOnRunningTick([&] { detector = m_create(dir.Path().c_str(), &EventRecorder::Callback, 5); });
        ASSERT_NE(detector, nullptr) << "round " << round;
        const int32_t result = detector->Invoke(ids::Cmd_Connect, nullptr, 0);
        MoveTickDuring([&] { m_destroy(detector); });
        ASSERT_NE(result, fpd::kStateError) << "round " << round;
        EXPECT_TRUE(result == fpd::kPending || result == fpd::kOk) << "round " << round << ": " << result;
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriversConnectAtOnceTest, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<ConnectAtOnceRow>& info) { return std::string(info.param.name); });

} // namespace
