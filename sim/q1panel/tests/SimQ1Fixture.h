// A simulated Q1 panel attached to a connection object built into the test,
// on the fake tick, with a small driver side (the simulators' test sink,
// which cuts 0xAB55 frames by their length field) and frames built byte by
// byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "sim/common/tests/HandBuiltFrames.h"
#include "sim/connection/SimConnection.h"
#include "sim/q1panel/SimQ1Panel.h"
#include "sim/q2panel/tests/Q2TestSink.h"
#include "testing/HexBytes.h"

namespace simq1 {

using simtest::Bytes;
using simtest::PayloadOf;
using simtest::Request;
using simtest::Response;
using fpdtest::Hex;

class SimQ1Fixture : public ::testing::Test {
protected:
    static constexpr uint32_t kStartTick = 0x20000;
    static constexpr uint32_t kWaitMs = 20000;

    void SetUp() override
    {
        platform::FakeClock::Enable(kStartTick);
        panel = CSimQ1Panel::Reach(kSimQ1PanelName);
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
        FpdAttrEntry entries[2] = {{103, MakeTextValue("192.168.8.40")}, {ids::Cfg_USBConnStr, MakeTextValue("q1")}};
        FpdConnParams params{2, entries};
        return connection.Connect(&params, &sink);
    }
    /// Offers the bytes as a driver does: the rest again while the link
    /// takes fewer. False when the link took nothing.
    bool Send(const Bytes& frame, SimChannel channel = SimChannel::Command)
    {
        size_t offset = 0;
        for (int attempt = 0; offset < frame.size() && attempt < 100000; ++attempt) {
            const uint16_t left = static_cast<uint16_t>(frame.size() - offset);
            const int32_t taken = channel == SimChannel::Broadcast ? connection.Broadcast(frame.data() + offset, left)
                                  : channel == SimChannel::Image   ? connection.SendImageChannel(frame.data() + offset, left)
                                                                   : connection.Send(frame.data() + offset, left, 0);
            if (taken <= 0) return false;
            offset += static_cast<size_t>(taken);
        }
        return offset == frame.size();
    }
    /// Everything due has been sent by the panel and delivered to the sink:
    /// rounds until one changes nothing.
    bool Settle()
    {
        size_t last = 0;
        for (int round = 0; round < 1000; ++round) {
            if (!panel->WaitIdle(kWaitMs) || !connection.WaitDelivered(kWaitMs)) return false;
            size_t progress = panel->Log().size();
            {
                std::lock_guard<std::mutex> lock(sink.mutex);
                progress += sink.frames.size() + sink.commandChannel.size() + sink.imageChannel.size();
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
    /// Sends each request and settles; the acknowledgement byte of each
    /// answer that came (in order).
    std::vector<uint8_t> Acks(const std::vector<Bytes>& requests)
    {
        for (const Bytes& request : requests) {
            EXPECT_TRUE(Send(request));
            EXPECT_TRUE(Settle());
        }
        std::vector<uint8_t> acks;
        for (const Bytes& frame : sink.Frames()) acks.push_back(frame.size() > 9 ? frame[9] : 0);
        return acks;
    }
    std::vector<SimQ1LogEntry> LogFrom(SimQ1Direction direction)
    {
        std::vector<SimQ1LogEntry> out;
        for (const SimQ1LogEntry& entry : panel->Log())
            if (entry.direction == direction) out.push_back(entry);
        return out;
    }

    ISimQ1PanelControl* panel = nullptr;
    simq2::Q2TestSink sink;
    CSimConnection connection;
};

} // namespace simq1
