// A CDetectorQ2 whose two machines are parked (no rows, no threads): frames
// are fed straight into OnPacket, and a test reads what the driver posted to
// each machine, the client events it fired, its attributes and its log.
// Frames are built with the simulated panel's own builders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "detector/DetectorExports.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "testing/FakeAcquireMode.h"
#include "drivers/q2/tests/Q2TestAccess.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "framework/attributes/AttrValue.h"
#include "sim/q2panel/SimQ2Wire.h"
#include "testing/EventRecorder.h"
#include "testing/TestWorkDir.h"

namespace q2 {

using namespace simq2;

using Bytes = std::vector<uint8_t>;

/// One post to a machine: event, data, data-ex.
struct Q2Post {
    uint32_t event;
    uint32_t data = 0;
    uint32_t dataEx = 0;
    bool operator==(const Q2Post&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Q2Post& p)
{
    return out << "{" << p.event << ", " << p.data << ", " << p.dataEx << "}";
}

/// One client event: id and the two parameters.
struct Q2Event {
    int32_t id;
    int32_t p1 = 0;
    int32_t p2 = 0;
    bool operator==(const Q2Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Q2Event& e)
{
    return out << "{" << e.id << ", " << e.p1 << ", " << e.p2 << "}";
}

class Q2ReceiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::make_unique<TestWorkDir>(Q2Config{}.Text().c_str());
        detector = CreateQ2Quickly(m_dir->Path());
        ASSERT_NE(detector, nullptr);
        ParkIn(q2state::kReady);
        CDetectorQ2TestAccess::ParkImageMachine(*detector, 2);
        detector->SetDetectorState(ids::Enm_State_Ready);
        Posted();
    }

    void TearDown() override
    {
        DestroyQ2Quickly(detector);
        detector = nullptr;
    }

    void ParkIn(uint32_t state) { CDetectorQ2TestAccess::ParkMainMachine(*detector, state); }

    void Feed(const Bytes& frame)
    {
        detector->OnPacket(frame.data(), static_cast<int32_t>(frame.size()), 0);
    }
    void Push(uint8_t cmd, const Bytes& payload) { Feed(simq2::BuildPush(0, cmd, payload)); }
    void Respond(uint8_t cmd, uint8_t result, const Bytes& payload = {}, uint8_t subStatus = 0, uint8_t seqNo = 0)
    {
        Feed(simq2::BuildResponse(seqNo, result, cmd, subStatus, payload));
    }

    /// What was posted to Q2_FSM and Q2_FSM_II since the last call.
    std::vector<Q2Post> Posted()
    {
        std::vector<Q2Post> out;
        for (const FsmMessage& m : CDetectorQ2TestAccess::MessagesPostedToMain(*detector))
            out.push_back({m.message, m.Data(), m.DataEx()});
        return out;
    }
    std::vector<Q2Post> PostedToImage()
    {
        std::vector<Q2Post> out;
        for (const FsmMessage& m : CDetectorQ2TestAccess::MessagesPostedToImage(*detector))
            out.push_back({m.message, m.Data(), m.DataEx()});
        return out;
    }

    /// The client events since the last call (the task events Evt_TaskSucceed to Evt_TaskStartedByDetector too).
    std::vector<Q2Event> Events()
    {
        std::vector<Q2Event> out;
        const std::vector<RecordedEvent> all = client.Events();
        for (size_t i = m_seenEvents; i < all.size(); ++i) out.push_back({all[i].eventId, all[i].param1, all[i].param2});
        m_seenEvents = all.size();
        return out;
    }
    std::vector<RecordedEvent> EventRecords(size_t from = 0)
    {
        const std::vector<RecordedEvent> all = client.Events();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    int32_t Read(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(detector->GetAttr(attrId, &value), 0) << attrId;
        return value.type == FpdValueType_Float ? static_cast<int32_t>(value.floatValue) : value.intValue;
    }
    double ReadFloat(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(detector->GetAttr(attrId, &value), 0) << attrId;
        return value.type == FpdValueType_Float ? value.floatValue : value.intValue;
    }

    std::string Log() { return m_dir->Log(); }
    size_t Count(const std::string& part)
    {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
        return n;
    }

    EventRecorder client;
    std::unique_ptr<TestWorkDir> m_dir;
    CDetectorQ2* detector = nullptr;

private:
    size_t m_seenEvents = 0;
};

} // namespace q2
