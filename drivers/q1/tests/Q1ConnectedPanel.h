// Q1.so connected to the simulated Q1 panel (Q1PanelEndToEnd.h) with a
// trigger mode and user block bytes of the test's choice, the log cleared:
// the start of the tests that acquire, and what they read back - the images
// the client got, the commands the panel took and their payloads.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "drivers/q1/tests/Q1PanelEndToEnd.h"

namespace q1::q1test {

// The user block's bytes the acquisitions depend on, and their values.
constexpr size_t kTriggerByte = 58;
constexpr size_t kPrepCapByte = 90;
constexpr size_t kSelfCapByte = 91;
constexpr uint8_t kTriggerOuter = 0;
constexpr uint8_t kTriggerInner = 1;
constexpr uint8_t kTriggerSoft = 2;
constexpr uint8_t kTriggerPrep = 3;

/// The two-frame flow: the PREP trigger with acquisition-2 and self capture.
inline const std::vector<std::pair<size_t, uint8_t>> kAcq2Bytes = {{kPrepCapByte, 1}, {kSelfCapByte, 1}};

class Q1ConnectedPanelTest : public Q1PanelEndToEndTest {
protected:
    /// Connected with the panel's trigger mode `trigger` (and `extra` bytes
    /// of its user block), the log cleared.
    void Connect(uint8_t trigger = kTriggerSoft, const std::string& sdkLines = "",
                 const std::vector<std::pair<size_t, uint8_t>>& extra = {}, const std::string& systemLines = "")
    {
        ASSERT_TRUE(m_panel->SetBlockBytes(SimQ1Block::User, kTriggerByte, {trigger}));
        for (const auto& [offset, value] : extra) ASSERT_TRUE(m_panel->SetBlockBytes(SimQ1Block::User, offset, {value}));
        ASSERT_TRUE(Create(PanelConfig(systemLines, sdkLines)));
        ASSERT_EQ(RunTask(ids::Cmd_Connect), 4) << "code " << LastCode() << "; " << Describe();
        m_panel->ClearLog();
        m_client.Clear();
    }

    std::vector<RecordedEvent> Images(int32_t eventId = 1001) { return m_client.EventsOf(eventId); }

    /// The images once `count` have come (the output hands them over on
    /// its own thread, in real time), or what came meanwhile.
    std::vector<RecordedEvent> ImagesWhen(size_t count)
    {
        if (count > 0 && !RunUntil([&] { return Images().size() >= count; }, 2000)) m_client.WaitFor(1001, count);
        return Images();
    }

    /// The driver's commands the panel took, without the answers' noise.
    int32_t CountTaken(int32_t cmd)
    {
        const std::vector<int32_t> taken = Taken();
        return static_cast<int32_t>(std::count(taken.begin(), taken.end(), cmd));
    }

    std::vector<uint8_t> PayloadOfTaken(int32_t cmd)
    {
        for (const SimQ1LogEntry& e : m_panel->Log())
            if (e.direction == SimQ1Direction::FromDriver && e.command == cmd) return e.payload;
        return {};
    }

    /// The ticks at which the panel took `cmd`, in order.
    std::vector<uint32_t> TicksTaken(int32_t cmd)
    {
        std::vector<uint32_t> ticks;
        for (const SimQ1LogEntry& e : m_panel->Log())
            if (e.direction == SimQ1Direction::FromDriver && e.command == cmd) ticks.push_back(e.tick);
        return ticks;
    }
};

} // namespace q1::q1test
