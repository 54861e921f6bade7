// A Corvo detector (CorvoDetectorTest) whose connection, SimConnection.so
// loaded by the framework as "config.ini" names it, is connected without a
// simulated panel: every frame the driver writes is recorded by the
// connection's test control, which can also make the connection take only
// part of what it is offered. What the command-link tests share, with a
// check of a recorded byte stream as whole, numbered command frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "framework/plugins/SysDll.h"
#include "sim/connection/SimConnectionControl.h"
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

class CorvoLinkTest : public CorvoDetectorTest {
protected:
    /// The detector, connected, with the connection's control at hand.
    void CreateConnected()
    {
        ASSERT_NE(Create(), nullptr);
        m_simLib.Load("SimConnection.so");
        auto find = reinterpret_cast<SimConnectionControlFn>(m_simLib.Symbol(kSimConnectionControlExport));
        ASSERT_NE(find, nullptr);
        IFpdConnection* connection = m_detector->Connection();
        ASSERT_NE(connection, nullptr);
        const FpdConnParams none{0, nullptr};
        ASSERT_EQ(connection->Connect(&none, m_detector), 0);
        m_connection = find(connection);
        ASSERT_NE(m_connection, nullptr);
        m_connection->ClearSent();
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

    sysutil::sysdll m_simLib;
    ISimConnectionControl* m_connection = nullptr;
};

} // namespace corvotest

} // namespace corvo
