// A panel behind the link seam for the Q1 task tests: a FakeConnection
// whose frames are answered at once, on the sending thread, through the
// detector's OnPacket - the handshake, the process control, the user block
// read and writes, the factory block read and write - unless a command is
// scripted silent or with another acknowledgement or length. It keeps the
// user and factory blocks that the writes bring.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "drivers/q1/proto/Q1DeviceConfigBlock.h"
#include "drivers/q1/tests/Q1AnswerFrames.h"
#include "drivers/q1/tests/Q1PanelBlock.h"
#include "fpd/IFpdConnDataSink.h"
#include "testing/FakeConnection.h"

namespace q1::q1test {

struct ScriptedAnswer {
    bool silent = false;
    uint8_t ack = 0x80;
    /// A block answer cut to this many data bytes (its length field with
    /// it); 0: whole.
    size_t blockBytes = 0;
};

class SeamPanel {
public:
    SeamPanel()
    {
        connection.connected = false;
        connection.onFrame = [this](const std::vector<uint8_t>& frame, fpdtest::SendChannel) { Answer(frame); };
    }

    void Script(uint8_t cmd, ScriptedAnswer answer)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_script[cmd] = answer;
    }

    /// The commands of the frames taken whole so far, in order.
    std::vector<uint8_t> Commands(bool broadcast = false)
    {
        std::vector<uint8_t> cmds;
        for (const std::vector<uint8_t>& f : connection.Frames(broadcast ? fpdtest::SendChannel::Broadcast : fpdtest::SendChannel::Command)) cmds.push_back(f[9]);
        return cmds;
    }

    fpdtest::FakeConnection connection;
    DeviceConfigBlock userBlock = PanelBlock();
    DeviceConfigBlock factoryBlock = PanelBlock();
    std::vector<uint8_t> factorySerialBytes; ///< the 13 bytes in front of the last 0x7F

private:
    void Answer(const std::vector<uint8_t>& frame)
    {
        if (frame.size() < 12) return; // not a whole command frame
        const uint8_t cmd = frame[9];
        ScriptedAnswer answer;
        std::vector<uint8_t> data;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (auto it = m_script.find(cmd); it != m_script.end()) answer = it->second;
            if (answer.silent) return;
            const uint8_t* payload = frame.data() + 10;
            switch (cmd) {
            case 0x74:
            case 0x76:
                if (frame.size() >= 10 + 256 + 2) std::copy(payload, payload + 256, userBlock.begin());
                break;
            case 0x7F:
                if (frame.size() >= 10 + 13 + 256 + 2) {
                    factorySerialBytes.assign(payload, payload + 13);
                    std::copy(payload + 13, payload + 13 + 256, factoryBlock.begin());
                }
                break;
            case 0x75: data.assign(userBlock.begin(), userBlock.end()); break;
            case 0x7E: data.assign(factoryBlock.begin(), factoryBlock.end()); break;
            default: break;
            }
        }
        if (answer.blockBytes != 0 && data.size() > answer.blockBytes) data.resize(answer.blockBytes);
        const std::vector<uint8_t> reply = AnswerFrame(answer.ack, cmd, data, frame[7]);
        if (IFpdConnDataSink* sink = connection.sink)
            sink->OnPacket(reply.data(), static_cast<int32_t>(reply.size()), 0);
    }

    std::mutex m_lock;
    std::map<uint8_t, ScriptedAnswer> m_script;
};

} // namespace q1::q1test
