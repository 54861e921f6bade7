// A CDetectorQ1 on a temporary work directory whose "config.ini" names
// SimConnection without a panel and SimCalibration, with a recording client;
// helpers for its attributes, parameters, and the machine held still in a
// chosen state (the posts it gets stay in its queue).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "detector/DetectorExports.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/flows/Q1Flows.h"
#include "drivers/q1/fsm/Q1States.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/fsm/FsmManager.h"
#include "testing/DetectorFixture.h"
#include "testing/EventRecorder.h"
#include "testing/ParkedMachine.h"
#include "testing/Polling.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"
#include "testing/TickPump.h"

namespace q1 {

namespace q1test {

/// One posted message as the tests compare them.
struct Posted {
    uint32_t message;
    uint32_t data;
    uint32_t dataEx;
    bool operator==(const Posted&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Posted& p)
{
    return out << "{" << p.message << ", " << p.data << ", " << p.dataEx << "}";
}

using fpdtest::BlockArg;
using fpdtest::IntArg;
using fpdtest::TextArg;

class Q1DetectorTest : public fpdtest::DetectorFixture<CDetectorQ1> {
protected:
    /// The detector, its machine settled in kNotConnected.
    CDetectorQ1& Create()
    {
        m_dir = std::make_unique<TestWorkDir>(TestConfigText().c_str());
        // The framework's start-up pause passes on a fake tick moved along
        // for it (the real tick is back afterwards).
        IDetector* made = nullptr;
        OnMovingFakeTick([&] { made = CreateDetectorT<CDetectorQ1>(m_dir->Path().c_str(), &EventRecorder::Callback, 3); });
        if (made == nullptr) throw std::runtime_error("the detector was not created");
        m_detector = static_cast<CDetectorQ1*>(made);
        EXPECT_TRUE(WaitUntil([&] { return m_detector->MachineState() == q1state::kNotConnected; }));
        return *m_detector;
    }

    void Destroy() override
    {
        // The teardown waits while the machine is in an upgrade state; a
        // parked one never leaves it by itself.
        if (m_detector != nullptr && m_detector->MachineState() >= 16 && m_detector->MachineState() <= 18)
            SetMachineState(q1state::kReady);
        DestroyDetectorT<CDetectorQ1>(m_detector);
        m_detector = nullptr;
    }

    /// The kit's parked machine in `machineState` with Attr_State
    /// `detectorState` (swapped in under the command lock, which the gate
    /// reads the machine under).
    void Park(int32_t detectorState, int32_t machineState)
    {
        // a Ready set in kReady is not deferred
        ASSERT_TRUE(fpdtest::ParkedMachine::ParkMainMachine(*m_detector, q1state::kReady, m_dir->Path(), true));
        m_detector->SetDetectorState(detectorState);
        SetMachineState(machineState);
    }

    /// Puts the machine (running or parked) into `state`, no action run.
    void SetMachineState(int32_t state) { fpdtest::ParkedMachine::SetMainState(*m_detector, state); }

    /// The messages posted to the parked machine since the last call.
    std::vector<Posted> Posts()
    {
        std::vector<Posted> posts;
        for (const FsmMessage& m : fpdtest::ParkedMachine::PostedToMain(*m_detector))
            posts.push_back({m.message, m.Data(), m.DataEx()});
        return posts;
    }

    /// Sets an attribute as the driver does (no writability check).
    void SetInt(int32_t attrId, int32_t value) { Attr(attrId).SetInt(value); }
    void SetText(int32_t attrId, const std::string& text) { Attr(attrId).SetString(text); }
    CAttr& Attr(int32_t attrId)
    {
        CAttr* attr = m_detector->Attribute.GetAt(attrId);
        if (attr == nullptr) throw std::runtime_error("no attribute " + std::to_string(attrId));
        return *attr;
    }

    /// The state machine engine's lines about this detector's machine.
    std::vector<std::string> EngineLines()
    {
        std::vector<std::string> lines;
        for (const FsmLogRecord& r : CFsmManager::Instance().History())
            if (r.ownerName == m_dir->Path() || r.ownerName == m_dir->Path() + "/") lines.push_back(r.text);
        return lines;
    }
};

} // namespace q1test

} // namespace q1
