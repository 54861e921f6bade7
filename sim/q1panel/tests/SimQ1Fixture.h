// The simulated Q1 panel attached to a connection object built into the
// test, on the fake tick (CommandPanelFixture), with the Q2 simulator's test
// sink as the driver side (it cuts 0xAB55 frames by their length field, as
// a Q1 driver does) and frames built byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "sim/common/tests/CommandPanelFixture.h"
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

class SimQ1Fixture : public simtest::CommandPanelFixture<ISimQ1PanelControl, simq2::Q2TestSink, 0x20000, 0> {
protected:
    ISimQ1PanelControl* ReachPanel() override { return CSimQ1Panel::Reach(kSimQ1PanelName); }
    const char* Address() const override { return "q1"; }
    const char* RemoteIp() const override { return "192.168.8.40"; }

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
};

} // namespace simq1
