// A simulated Q2 panel attached to a connection object built into the test,
// on the fake tick, with a small driver side (Q2TestSink) and helpers that
// build the driver's frames byte by byte.
#pragma once

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "sim/common/tests/HandBuiltFrames.h"
#include "sim/connection/SimConnection.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/tests/Q2TestSink.h"
#include "testing/HexBytes.h"

namespace simq2 {

using Bytes = std::vector<uint8_t>;
using fpdtest::Hex;

using simtest::PayloadOf;
using simtest::Request;
using simtest::Response;

/// The sequence synchronisation (2024-06-18 10:30:00).
inline Bytes Sync(uint8_t seqNo) { return Request(seqNo, 0x00, {0x07, 0xE8, 0x06, 0x12, 0x0A, 0x1E, 0x00}); }

class SimQ2Fixture : public ::testing::Test {
protected:
    static constexpr uint32_t kStartTick = 0x10000;
    static constexpr uint32_t kWaitMs = 20000;

    void SetUp() override
    {
        platform::FakeClock::Enable(kStartTick);
        panel = CSimQ2Panel::Reach(kSimQ2PanelName);
        ASSERT_NE(panel, nullptr);
        panel->Reset();
        ASSERT_EQ(Connect(), 0);
        ASSERT_TRUE(Settle());
        sink.Clear();
    }
    void TearDown() override
    {
        connection.Close();
        panel->Reset();
        platform::FakeClock::Disable();
    }

    int32_t Connect()
    {
        FpdAttrEntry entries[2] = {{103, MakeTextValue("192.168.10.40")}, {ids::Cfg_USBConnStr, MakeTextValue("q2")}};
        FpdConnParams params{2, entries};
        return connection.Connect(&params, &sink);
    }
    /// Offers the bytes as a driver does: the rest again while the link
    /// takes fewer. False when the link took nothing.
    bool Send(const Bytes& frame, SimChannel channel = SimChannel::Command, uint8_t flag = 1)
    {
        size_t offset = 0;
        for (int attempt = 0; offset < frame.size() && attempt < 100000; ++attempt) {
            const uint16_t left = static_cast<uint16_t>(frame.size() - offset);
            int32_t taken = 0;
            if (channel == SimChannel::Command)
                taken = connection.Send(frame.data() + offset, left, flag);
            else if (channel == SimChannel::Broadcast)
                taken = connection.Broadcast(frame.data() + offset, left);
            else
                taken = connection.SendImageChannel(frame.data() + offset, left);
            if (taken <= 0) return false;
            offset += static_cast<size_t>(taken);
        }
        return offset == frame.size();
    }
    /// Everything due has been sent by the panel and delivered to the sink,
    /// and whatever the sink sent back in turn: rounds until one changes
    /// nothing (every panel action logs, every delivery is recorded).
    bool Settle()
    {
        size_t last = 0;
        for (int round = 0; round < 1000; ++round) {
            if (!panel->WaitIdle(kWaitMs) || !connection.WaitDelivered(kWaitMs)) return false;
            size_t progress = panel->Log().size() + panel->Acks().size();
            {
                std::lock_guard<std::mutex> lock(sink.mutex);
                progress += sink.frames.size() + sink.otherFrames + sink.commandChannel.size() + sink.imageChannel.size();
            }
            if (round > 0 && progress == last) return true;
            last = progress;
        }
        return false;
    }
    /// Moves the fake tick and lets what fell due go out.
    bool Advance(uint32_t ms)
    {
        platform::FakeClock::Advance(ms);
        return Settle();
    }
    /// Sends and settles; the frames the driver side got since the last Clear.
    std::vector<Bytes> Exchange(const Bytes& frame, SimChannel channel = SimChannel::Command)
    {
        EXPECT_TRUE(Send(frame, channel));
        EXPECT_TRUE(Settle());
        return sink.Frames();
    }
    std::vector<SimQ2LogEntry> LogFrom(SimQ2Direction direction)
    {
        std::vector<SimQ2LogEntry> out;
        for (const SimQ2LogEntry& entry : panel->Log())
            if (entry.direction == direction) out.push_back(entry);
        return out;
    }

    ISimQ2PanelControl* panel = nullptr;
    Q2TestSink sink;
    CSimConnection connection;
};

} // namespace simq2
