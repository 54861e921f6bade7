// A Corvo detector whose connection, SimConnection.so loaded by the
// framework as "config.ini" names it, is attached to the strict simulated
// Corvo panel (CorvoPanelTest): every frame the driver writes is recorded by
// the connection's test control, which can also make the connection take
// only part of what it is offered, and what the connection passes on is
// parsed, numbered and answered by the panel. What the command-link tests
// share, with a check of a recorded byte stream as whole, numbered command
// frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/corvo/tests/CorvoPanelFixture.h"
#include "testing/HexBytes.h"

namespace corvo {

namespace corvotest {

using Bytes = std::vector<uint8_t>;

/// One command frame cut from a recorded stream.
struct SentFrame {
    uint8_t sequence = 0;
    uint8_t command = 0;
    Bytes bytes;
};

class CorvoLinkTest : public CorvoPanelTest {
protected:
    /// The detector, connected to the panel, with the connection's control
    /// at hand and nothing recorded yet.
    void CreateConnected()
    {
        CreateOnPanel();
        if (HasFatalFailure()) return;
        m_connection->ClearSent();
        panel->ClearLog();
    }
    /// The panel took every request it got as in sequence, and `count` of them.
    void ExpectPanelTook(size_t count)
    {
        const std::vector<SimCorvoLogEntry> requests = Requests();
        EXPECT_EQ(requests.size(), count);
        for (const SimCorvoLogEntry& entry : requests)
            EXPECT_EQ(entry.verdict, simcorvo::SimCorvoVerdict::Executed) << int(entry.command);
        EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
    }

    /// The bytes every call on `channel` took, in order.
    Bytes Stream(SimChannel channel = SimChannel::Command)
    {
        Bytes stream;
        for (const SimSentRecord& record : m_connection->Sent())
            if (record.channel == channel) stream.insert(stream.end(), record.bytes.begin(), record.bytes.end());
        return stream;
    }

    /// The stream cut into command frames; a failure for any byte that does
    /// not belong to a whole, well-formed frame (55 AB 00 00 55, its length
    /// field, checksum 0 and 0xAA at its end).
    static std::vector<SentFrame> Frames(const Bytes& stream)
    {
        std::vector<SentFrame> frames;
        size_t at = 0;
        while (at < stream.size()) {
            const size_t left = stream.size() - at;
            if (left < 12) {
                ADD_FAILURE() << "a cut frame at byte " << at;
                break;
            }
            const uint8_t* f = stream.data() + at;
            const size_t length = ((size_t{f[5]} << 8) | f[6]) + 9;
            if (f[0] != 0x55 || f[1] != 0xAB || f[2] != 0 || f[3] != 0 || f[4] != 0x55 || length > left ||
                f[length - 1] != 0xAA || f[length - 2] != 0) {
                ADD_FAILURE() << "a broken frame at byte " << at;
                break;
            }
            frames.push_back(SentFrame{f[7], f[9], Bytes(f, f + length)});
            at += length;
        }
        return frames;
    }
};

} // namespace corvotest

} // namespace corvo
