// A simulated panel of the 55 AB families attached to a connection object
// built into the test, on the fake tick, with a small driver side (`Sink`,
// an IFpdConnDataSink that records frames and channel reports) and the
// moves a test makes: send as a driver does (the rest again while the link
// takes fewer), let what is due go out, move the tick, read the log.
//
// A family's fixture derives from it and says how its panel is reached.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "sim/common/SimLog.h"
#include "sim/common/tests/HandBuiltFrames.h"
#include "sim/connection/SimConnection.h"

namespace simtest {

template <class Control, class Sink, uint32_t StartTick, uint8_t SendFlag>
class CommandPanelFixture : public ::testing::Test {
protected:
    static constexpr uint32_t kStartTick = StartTick;
    static constexpr uint32_t kWaitMs = 20000;

    /// The panel under test (made on first use).
    virtual Control* ReachPanel() = 0;
    /// Its address (Cfg_USBConnStr) and the remote address the connection is given.
    virtual const char* Address() const = 0;
    virtual const char* RemoteIp() const = 0;
    /// What the panel has recorded so far; Settle waits until it stops changing.
    virtual size_t PanelProgress() { return panel->Log().size(); }

    void SetUp() override
    {
        platform::FakeClock::Enable(kStartTick);
        panel = ReachPanel();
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
        FpdAttrEntry entries[2] = {{103, MakeTextValue(RemoteIp())}, {ids::Cfg_USBConnStr, MakeTextValue(Address())}};
        FpdConnParams params{2, entries};
        return connection.Connect(&params, &sink);
    }
    /// Offers the bytes as a driver does: the rest again while the link
    /// takes fewer. False when the link took nothing.
    bool Send(const Bytes& frame, SimChannel channel = SimChannel::Command, uint8_t flag = SendFlag)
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
            size_t progress = PanelProgress();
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
    std::vector<simcore::SimLogEntry> LogFrom(simcore::SimDirection direction)
    {
        std::vector<simcore::SimLogEntry> out;
        for (const simcore::SimLogEntry& entry : panel->Log())
            if (entry.direction == direction) out.push_back(entry);
        return out;
    }

    Control* panel = nullptr;
    Sink sink;
    CSimConnection connection;
};

} // namespace simtest
