// A Corvo detector on the strict simulated panel (CorvoReceiveTest) whose
// machine is parked in Ready, so that a test runs the software calibration
// template actions itself on its own thread and sees what they post; the
// calibration plug-in (SimCalibration) initialised with the detector as its
// sink; helpers for the correction option, the Acq2 mode and the messages
// posted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/flows/templates/CorvoTemplateFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoReceiveFixture.h"

namespace corvo {

namespace corvotest {

/// A template action run by a test (on the detector's template flow).
using TemplateAction = int32_t (CCorvoTemplateFlow::*)();

/// A message posted to the machine: {id, data, second datum}.
struct PostedMessage {
    uint32_t id;
    uint32_t data;
    uint32_t dataEx;
    bool operator==(const PostedMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PostedMessage& p)
{
    return out << "{" << p.id << ", " << p.data << ", " << p.dataEx << "}";
}

class CorvoTemplateTaskTest : public CorvoReceiveTest {
protected:
    /// The detector's template flow, whose actions the tests run.
    CCorvoTemplateFlow& Templates() { return m_detector->Flows().Templates(); }

    void SetUp() override
    {
        CorvoReceiveTest::SetUp();
        if (HasFatalFailure()) return;
        ParkMachine(corvostate::kReady);
        ASSERT_TRUE(m_detector->InitCalibrationObj());
        m_detector->Shared().cycleLimit.store(0);
        m_calls = Calibration().Calls().size();
    }

    void SetOption(int32_t option) { m_detector->WriteAttrInt(ids::Attr_CurrentCorrectOption, option); }
    /// The plug-in's next offset generation counts its frames and asks for
    /// none: what the machine is posted is the action's own.
    void PlugInAsksForNoFrame()
    {
        SimCaliOffsetRun run;
        run.requestsFrames = false;
        Calibration().ScriptOffsetRun(run);
    }
    /// The prepared-capture Acq2 mode (PrepCapMode 1 with the Prep trigger), or none.
    void SetAcq2(bool on)
    {
        m_detector->WriteAttrInt(ids::Attr_UROM_PrepCapMode, on ? 1 : 0);
        m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, on ? 3 : 2);
    }
    /// The plug-in's calls since the last look.
    std::vector<std::string> NewCalls()
    {
        const std::vector<std::string> all = Calibration().Calls();
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_calls, all.size())), all.end());
        m_calls = all.size();
        return out;
    }
    /// A generation mode stands in the slot (its kind only).
    void InGenerationMode(int32_t kind) { m_detector->Modes().Install(std::make_unique<FakeAcquireMode>(kind)); }
    using Post = PostedMessage;
    std::vector<Post> Posts()
    {
        std::vector<Post> out;
        for (const FsmMessage& m : CorvoDetectorTest::Posted()) out.push_back({m.message, m.Data(), m.DataEx()});
        return out;
    }
    static Post Failed(int32_t command, int32_t code)
    {
        return {corvomsg::kMsgTaskFailed, static_cast<uint32_t>(command), static_cast<uint32_t>(code)};
    }
    static Post Succeeded(int32_t command) { return {corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(command), 0}; }
    static Post Plain(uint32_t id) { return {id, 0, 0}; }
    /// The generation gave way to normal acquisition, whose switch back ends
    /// the task.
    bool BackToNormal()
    {
        return m_detector->Modes().CurrentId() == corvomode::kNormal &&
               m_detector->Shared().correctionTransaction.load() == ids::Cmd_FinishGenerationProcess;
    }
    /// The driver's requests to the panel since its log was cleared.
    std::vector<SimCorvoLogEntry> Sent()
    {
        EXPECT_TRUE(Quiet());
        return Requests();
    }

private:
    size_t m_calls = 0;
};

} // namespace corvotest

} // namespace corvo
