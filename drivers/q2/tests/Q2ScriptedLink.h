// A scripted panel behind a detector's command link: the requests the
// detector sends are recorded instead of going out (their command, payload
// and tick, and the request, which the link keeps as its last one as a real
// send does), and the answers its waits look for are the ones the test
// scripts - parked per command and taken one at a time as the detector's
// ring gives them, an answer to the request in flight, or one standing
// answer to every question.
//
// Ownership: the test's, for no longer than the detector; it puts the link
// back to its own sends and answers when it goes. Threads: any; the sends of
// another thread are recorded too (under the helper's lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2Request.h"
#include "platform/clock/TickClock.h"

namespace q2 {

class Q2ScriptedLink {
public:
    /// One request as the panel would receive it.
    struct SentFrame {
        uint8_t cmd;
        std::vector<uint8_t> payload; ///< as it goes on the wire (an empty one padded to 2 bytes)
        uint32_t tick;                ///< when it was sent
    };

    explicit Q2ScriptedLink(CDetectorQ2& detector) : m_link(detector.Link())
    {
        Q2LinkSeam& seam = m_link.Seam();
        seam.send = [this](CQ2Request& request) { return Send(request); };
        seam.ack = [this](uint8_t cmd, uint32_t& result) { return Ack(cmd, result); };
        seam.drop = [this](uint8_t cmd) { Drop(cmd); };
    }
    ~Q2ScriptedLink() { m_link.Seam() = Q2LinkSeam{}; }
    Q2ScriptedLink(const Q2ScriptedLink&) = delete;
    Q2ScriptedLink& operator=(const Q2ScriptedLink&) = delete;

    // --- What the detector sent --------------------------------------------------
    std::vector<SentFrame> Sent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::vector<CQ2Request> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<uint8_t> SentCommands() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint8_t> cmds;
        for (const SentFrame& frame : m_sent) cmds.push_back(frame.cmd);
        return cmds;
    }
    void ClearSent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
        m_requests.clear();
    }
    /// Whether the sends go out (false: every send fails, nothing recorded).
    void SetSendResult(bool sent) { m_sendResult = sent; }
    /// Sends from threads other than the one that made the helper count as
    /// sent without being recorded.
    void RecordOnlyThisThread() { m_onlyThread = std::this_thread::get_id(); }

    // --- The answers -------------------------------------------------------------------
    /// An answer to `cmd` with `result`, parked until a wait drops it; the
    /// answers to one command are taken in the order they were parked.
    void Park(uint8_t cmd, uint32_t result = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parked[cmd].push_back(result);
    }
    size_t Parked(uint8_t cmd) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_parked.find(cmd);
        return it == m_parked.end() ? 0 : it->second.size();
    }
    /// The request in flight is answered with `result` until the next send
    /// or a drop.
    void AnswerInFlight(uint32_t result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inFlight = result;
    }
    /// Every question is answered with `result` (after the parked answers),
    /// until Silence.
    void AnswerAll(uint32_t result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_standing = result;
    }
    void Silence()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_standing.reset();
        m_inFlight.reset();
    }
    /// How often the waits asked, and for which command last.
    int Asked() const { return m_asked; }
    uint8_t LastAskedFor() const { return m_lastAskedFor; }

private:
    bool Send(CQ2Request& request)
    {
        if (m_onlyThread && *m_onlyThread != std::this_thread::get_id()) return true;
        if (!m_sendResult) return false;
        request.PacketLength();
        const uint8_t* bytes = request.Packet();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back({request.Cmd(),
                              std::vector<uint8_t>(bytes + CQ2Request::kPayloadOffset,
                                                   bytes + CQ2Request::kPayloadOffset + request.PayloadLength()),
                              platform::GetTickCount()});
            m_requests.push_back(request);
            m_inFlight.reset();
        }
        m_link.SaveLastRequest(request); // as the link keeps what it sent
        return true;
    }

    bool Ack(uint8_t cmd, uint32_t& result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_asked;
        m_lastAskedFor = cmd;
        const auto it = m_parked.find(cmd);
        if (it != m_parked.end() && !it->second.empty()) {
            result = it->second.front();
            return true;
        }
        if (m_inFlight || m_standing) {
            result = m_inFlight ? *m_inFlight : *m_standing;
            return true;
        }
        result = 2; // as the ring answers while nothing is parked
        return false;
    }

    void Drop(uint8_t cmd)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_parked.find(cmd);
        if (it != m_parked.end() && !it->second.empty()) {
            it->second.pop_front();
            return;
        }
        m_inFlight.reset();
    }

    CQ2CommandLink& m_link;
    mutable std::mutex m_mutex;
    std::vector<SentFrame> m_sent;
    std::vector<CQ2Request> m_requests;
    std::map<uint8_t, std::deque<uint32_t>> m_parked;
    std::optional<uint32_t> m_inFlight;
    std::optional<uint32_t> m_standing;
    std::atomic<bool> m_sendResult{true};
    std::optional<std::thread::id> m_onlyThread;
    std::atomic<int> m_asked{0};
    std::atomic<uint8_t> m_lastAskedFor{0};
};

} // namespace q2
