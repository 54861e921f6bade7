// A Corvo detector on the strict simulated panel (CorvoPanelTest), made and
// attached in SetUp, with what the receive-path tests share: a request sent
// and its answer delivered, the panel's unasked answers and pushes
// delivered, GetAck's outcome, the messages the receive path posted to the
// machine (which waits for a connection, so the engine logs each one no
// row takes), and the control releases the panel took.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/tests/CorvoPanelFixture.h"
#include "drivers/q2/proto/Q2Request.h"

namespace corvo {

namespace corvotest {

using Bytes = std::vector<uint8_t>;

class CorvoReceiveTest : public CorvoPanelTest {
protected:
    void SetUp() override
    {
        CorvoPanelTest::SetUp();
        if (HasFatalFailure()) return;
        CreateOnPanel();
    }

    /// Sends `request`; true once it went out and the panel's answer reached the driver.
    bool Ask(q2::CQ2Request& request) { return m_detector->SendCmd(request) && Quiet(); }
    /// An unasked response from the panel, delivered.
    void Answer(uint8_t command, uint8_t result, const Bytes& payload = {}, uint8_t subStatus = 0)
    {
        panel->PushResponse(command, result, payload, subStatus);
        ASSERT_TRUE(Quiet());
    }
    /// A push from the panel, delivered.
    void Push(uint8_t command, const Bytes& payload)
    {
        panel->Push(command, payload);
        ASSERT_TRUE(Quiet());
    }
    /// GetAck's outcome for `cmd`: the code, or -1 when it found nothing.
    int32_t Ack(uint8_t cmd, bool dropOthers = true)
    {
        int32_t result = -1;
        return m_detector->GetAck(cmd, &result, dropOthers) ? result : -1;
    }
    /// How often the machine met message `message` without a row for it.
    size_t Posted(uint32_t message)
    {
        const std::string text = "received message " + std::to_string(message) + " ";
        const std::vector<std::string> lines = EngineLines();
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return Contains(l, text); }));
    }
    /// Every message posted so far has been taken by the machine.
    bool Settled()
    {
        const size_t before = Posted(corvomsg::kMsgUnknownPush);
        m_detector->Post(corvomsg::kMsgUnknownPush);
        return WaitUntil([&] { return Posted(corvomsg::kMsgUnknownPush) > before; });
    }
    /// The control releases (command 0 with two zero bytes) the panel took.
    size_t Releases() const
    {
        size_t n = 0;
        for (const SimCorvoLogEntry& entry : Requests())
            if (entry.command == 0 && entry.payload == Bytes{0, 0}) ++n;
        return n;
    }
    /// The first client event `eventId`, waited for.
    bool AwaitEvent(int32_t eventId, RecordedEvent& out)
    {
        const bool seen = WaitUntil([&] { return !m_client.EventsOf(eventId).empty(); });
        if (seen) out = m_client.EventsOf(eventId).front();
        return seen;
    }
};

} // namespace corvotest

} // namespace corvo
