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
#include "sim/common/tests/CommandPanelFixture.h"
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

class SimQ2Fixture : public simtest::CommandPanelFixture<ISimQ2PanelControl, Q2TestSink, 0x10000, 1> {
protected:
    ISimQ2PanelControl* ReachPanel() override { return CSimQ2Panel::Reach(kSimQ2PanelName); }
    const char* Address() const override { return "q2"; }
    const char* RemoteIp() const override { return "192.168.10.40"; }
    size_t PanelProgress() override { return panel->Log().size() + panel->Acks().size(); }
};

} // namespace simq2
