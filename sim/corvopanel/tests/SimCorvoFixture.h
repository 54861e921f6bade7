// A simulated Corvo panel attached to a connection object built into the
// test, on the fake tick, with the Q2 driver side of the simulator tests
// (Q2TestSink) and the driver's frames built byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/common/tests/CommandPanelFixture.h"
#include "sim/common/tests/HandBuiltFrames.h"
#include "sim/corvopanel/SimCorvoPanel.h"
#include "sim/q2panel/tests/Q2TestSink.h"
#include "testing/HexBytes.h"

namespace simcorvo {

using Bytes = std::vector<uint8_t>;
using fpdtest::Hex;
using simtest::PayloadOf;
using simtest::Request;
using simtest::Response;

/// The sequence synchronisation with `seqNo` (2026-12-14 18:46:00).
inline Bytes Sync(uint8_t seqNo) { return Request(seqNo, 0x00, {0x07, 0xEA, 0x0C, 0x0E, 0x12, 0x2E, 0x00}); }
/// The control release with `seqNo`: command 0, two zero bytes.
inline Bytes Release(uint8_t seqNo) { return Request(seqNo, 0x00, {0x00, 0x00}); }
/// The serial "SIMCORVOPNL01" as the factory block stores it, last character first.
inline Bytes StoredSerial() { return Bytes{'1', '0', 'L', 'N', 'P', 'O', 'V', 'R', 'O', 'C', 'M', 'I', 'S'}; }

/// The answer to the template list request 230 [1, kind, 0]: [1, kind, in
/// use, selected, count], then per file the 32-byte text of its date and its
/// index (files 0 .. count - 1).
inline Bytes TemplateListAnswer(uint8_t kind, uint8_t inUse, uint8_t selected, uint8_t count)
{
    Bytes out{1, kind, inUse, selected, count};
    for (uint8_t index = 0; index < count; ++index) {
        std::string date = "2025-06-0" + std::to_string(index + 1) + " 12:00:00";
        date.resize(32, '\0');
        out.insert(out.end(), date.begin(), date.end());
        out.push_back(index);
    }
    return out;
}

class SimCorvoFixture
    : public simtest::CommandPanelFixture<ISimCorvoPanelControl, simq2::Q2TestSink, 0x20000, 0> {
protected:
    ISimCorvoPanelControl* ReachPanel() override { return CSimCorvoPanel::Reach(kSimCorvoPanelName); }
    const char* Address() const override { return kSimCorvoPanelName; }
    const char* RemoteIp() const override { return "192.168.10.41"; }

    /// Lenient numbering, for tests about something else.
    void Lenient()
    {
        SimCorvoSettings settings = panel->Settings();
        settings.strict = false;
        panel->SetSettings(settings);
    }
    /// The result bytes of the answers the driver side got since the last Clear.
    std::vector<int> Results()
    {
        std::vector<int> out;
        for (const Bytes& frame : sink.Frames()) out.push_back(frame.size() > 9 ? frame[9] : -1);
        return out;
    }
};

} // namespace simcorvo
