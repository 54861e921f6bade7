// A CDetectorQ2 on a temporary work directory with the simulated plug-ins,
// a recording client, and helpers for commands, their parameters and the
// events the client saw: what the gate, task and wait tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "detector/DetectorExports.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "testing/FakeAcquireMode.h"
#include "drivers/q2/tests/Q2ScriptedLink.h"
#include "drivers/q2/tests/Q2TestAccess.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "testing/DetectorFixture.h"
#include "testing/EventRecorder.h"
#include "testing/TestWorkDir.h"
#include "testing/TickPump.h"

namespace q2 {

namespace q2test {

using Access = CDetectorQ2TestAccess;

/// The state machines' tick in ms.
constexpr uint32_t kTick = 15;

using fpdtest::BlockArg;
using fpdtest::IntArg;
using fpdtest::TextArg;

/// The client's view of one task event: (event, first, second parameter).
struct TaskEvent {
    int32_t event;
    int32_t param1;
    int32_t param2;
    bool operator==(const TaskEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TaskEvent& e)
{
    return out << "{" << e.event << ", " << e.param1 << ", " << e.param2 << "}";
}

class Q2DetectorTest : public fpdtest::DetectorFixture<CDetectorQ2> {
protected:
    /// The detector on a new work directory, its Q2_FSM settled in kDisconnected.
    CDetectorQ2& Create(const Q2Config& config = {})
    {
        m_dir = std::make_unique<TestWorkDir>(config.Text().c_str());
        IDetector* detector = CreateQ2Quickly(m_dir->Path());
        if (detector == nullptr) throw std::runtime_error("the detector was not created");
        m_detector = static_cast<CDetectorQ2*>(detector);
        EXPECT_TRUE(WaitUntil([&] { return m_detector->MachineState() == static_cast<int32_t>(q2state::kDisconnected); }));
        return *m_detector;
    }

    void Destroy() override
    {
        m_link.reset();
        DestroyQ2Quickly(m_detector);
        m_detector = nullptr;
    }

    /// The scripted panel behind the detector's command link, put in place
    /// by the first call (Q2ScriptedLink.h).
    Q2ScriptedLink& Script()
    {
        if (!m_link) m_link = std::make_unique<Q2ScriptedLink>(*m_detector);
        return *m_link;
    }

    /// The messages posted to the parked Q2_FSM since the last call, and the
    /// failure codes of the task results among `messages`.
    std::vector<uint32_t> PostedToMain() { return Access::PostedToMain(*m_detector); }
    static std::vector<int32_t> FailureCodes(const std::vector<FsmMessage>& messages)
    {
        std::vector<int32_t> codes;
        for (const FsmMessage& m : messages)
            if (m.message == q2msg::kMsgTaskFailed) codes.push_back(static_cast<int32_t>(m.DataEx()));
        return codes;
    }

    /// Runs `action` once per tick of the fake clock until it answers
    /// nonzero or `boundMs` have passed: the ms that passed.
    template <class Action>
    uint32_t TickUntil(Action action, uint32_t boundMs)
    {
        return StepTickUntil([&]() -> int32_t { return action() != 0 ? 1 : 0; }, boundMs, kTick);
    }

    int32_t Invoke(int32_t cmd, std::vector<FpdParam> params = {})
    {
        return static_cast<IDetector*>(m_detector)
            ->Invoke(cmd, params.empty() ? nullptr : params.data(), static_cast<int32_t>(params.size()));
    }

    CQ2TaskTracker& Tracker() { return *m_detector->TaskTracker(); }

    std::string ReadText(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        return ReadTextField(value.text);
    }

    /// The task events (Evt_TaskSucceed to Evt_TaskStartedByDetector) the client
    /// has seen, in order.
    std::vector<TaskEvent> TaskEvents()
    {
        std::vector<TaskEvent> events;
        for (const RecordedEvent& e : m_client.Events())
            if (e.eventId >= 4 && e.eventId <= 7) events.push_back({e.eventId, e.param1, e.param2});
        return events;
    }

    /// Waits (a bound for a hang) until the client has seen `count` task events.
    bool WaitForTaskEvents(size_t count)
    {
        return WaitUntil([&] { return TaskEvents().size() >= count; }, 10000);
    }

private:
    std::unique_ptr<Q2ScriptedLink> m_link;
};

/// The detector connected and Ready on the fake tick, its Q2_FSM parked in
/// Ready (what it posts stays in its queue) and the scripted panel behind
/// its link: what the flows' action tests share.
class Q2FlowTest : public Q2DetectorTest {
protected:
    void SetUp() override
    {
        CDetectorQ2& d = Create();
        platform::FakeClock::Enable(200000);
        Access::ParkMainMachine(d, 2);
        d.WriteAttrInt(ids::Attr_ConnState, 4);
        d.WriteAttrInt(ids::Attr_State, ids::Enm_State_Ready);
        Script();
    }

    // The detector goes down on the fake tick, which Destroy moves along.
    void TearDown() override { Destroy(); }

    CDetectorQ2& D() { return *m_detector; }
};

} // namespace q2test

} // namespace q2
