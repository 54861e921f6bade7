// CQ2CommandLink: the command link of a Q2 detector object. It puts command
// frames on the wire (point to point or by broadcast), numbers them, keeps a
// copy of the last one, and holds the ring of the panel's parked answers and
// the step tracker of the running exchange, which its callers restart
// together (ResetAckState).
//
// A send: the connection must exist and be connected (else false at once,
// no number used); the request is logged by its command name, stamped with
// the sequence counter, kept as the last request (before its frame is
// completed), completed, and the counter advances (after 255 comes 2); then
// the bytes are offered until the connection has taken them all, retried
// every 1 ms, or false once the budget has passed (the number stays used).
//
// Ownership: one per detector object, made by it and destroyed before the
// members it refers to (the sequence counter, the step tracker and the ring
// of its CDetectorBase) and before its host.
// Threads: any. The send lock covers the sequence counter, the last request
// and each whole send (stamp, copy, the retry loop), so that no number
// repeats and no two frames interleave; nothing under it waits for an answer
// or fires an event. The ring has its own lock; the scalars are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "framework/fsm/StepTracker.h"
#include "drivers/shared/link/ResponseRing.h"
#include "drivers/shared/link/SendLoop.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"
#include "framework/util/Lock.h"

class CLog;
class IFpdConnection;

namespace q2 {

/// Stands in for the command link in tests: when set, Send, Ack and Drop
/// go through these instead of the wire and the ring. Empty in a driver.
/// Set before the machines' threads use them.
struct Q2LinkSeam {
    std::function<bool(CQ2Request& request)> send;
    std::function<bool(uint8_t cmd, uint32_t& result)> ack;
    /// Removes the answer to `cmd` that `ack` matched.
    std::function<void(uint8_t cmd)> drop;
};

/// What the link asks of the detector that owns it. Called on the thread
/// that uses the link.
class IQ2LinkHost {
public:
    /// The connection plug-in's object, or null before it is loaded.
    virtual IFpdConnection* LinkConnection() = 0;
    virtual CLog* LinkLog() = 0;
    /// Looks for the parked answer to `cmd` without removing it and decodes
    /// it by the driver's rules: true with result 0 or the answer's code.
    virtual bool DecodeAnswer(uint8_t cmd, uint32_t& result) = 0;

protected:
    ~IQ2LinkHost() = default;
};

class CQ2CommandLink {
public:
    /// The flag byte that the connection's Send gets with a frame of `cmd`.
    using SendFlagRule = uint8_t (*)(uint8_t cmd);
    /// The name a frame of command code `code` is logged with ("" for none).
    using CommandNameRule = std::string_view (*)(int32_t code);
    /// The time budget of one command frame, in ms.
    static constexpr uint32_t kSendBudgetMs = 1000;

    /// `sequence`, `steps` and `ring` belong to the detector object and
    /// outlive the link. `commandName` is the driver's name table (Brisa's,
    /// Q2CmdName, unless given).
    CQ2CommandLink(IQ2LinkHost& host, uint8_t& sequence, StepTracker& steps, drv::CResponseRing::Ring& ring,
                   SendFlagRule sendFlag, CommandNameRule commandName = &Q2CmdName);
    CQ2CommandLink(const CQ2CommandLink&) = delete;
    CQ2CommandLink& operator=(const CQ2CommandLink&) = delete;

    /// One frame on the command channel within kSendBudgetMs.
    bool SendCmd(CQ2Request& request);
    /// One frame through the connection's broadcast within `budgetMs`.
    bool BroadcastCmd(CQ2Request& request, uint32_t budgetMs);
    /// SendCmd, or the seam's send when one is set.
    bool Send(CQ2Request& request);
    /// The answer to `cmd`: the host's decoding, or the seam's when set.
    bool Ack(uint8_t cmd, uint32_t& result);
    /// Removes the answer to `cmd` that Ack matched (the seam's drop when set).
    void Drop(uint8_t cmd);
    /// Forgets every parked answer and restarts the step tracker.
    void ResetAckState();
    /// The control release (a command-0 frame); on success the answers and
    /// the steps start afresh. Whether it went out.
    bool SendControlRelease();

    /// Makes `request` the last request (frame, payload length, flags).
    void SaveLastRequest(CQ2Request request);
    /// A copy of the last request.
    CQ2Request LastRequest();
    /// The last request itself, for a caller that holds SendLock().
    CQ2Request& LastRequestLocked() { return m_lastRequest; }
    /// The command code of the last request; any thread.
    uint8_t LastRequestCmd() const { return m_lastRequestCmd.load(std::memory_order_relaxed); }
    /// The tick when the last frame had gone out whole.
    uint32_t LastSendTick() const { return m_lastSendTick.load(std::memory_order_relaxed); }

    void SetSequenceNumber(uint8_t value);
    uint8_t SequenceNumber();
    /// The counter moves on by one (a start frame that did not go out).
    void AdvanceSequenceNumber();

    /// Held across link operations that must not interleave with a send.
    CLock& SendLock() { return m_sendLock; }
    drv::CResponseRing& Responses() { return m_responses; }
    StepTracker& Steps() { return m_steps; }
    Q2LinkSeam& Seam() { return m_seam; }
    /// The host's log.
    CLog* LinkLog() { return m_host.LinkLog(); }

private:
    bool SendFrame(CQ2Request& request, bool broadcast, uint32_t budgetMs, const char* what);

    IQ2LinkHost& m_host;
    uint8_t& m_sequence;
    StepTracker& m_steps;
    const SendFlagRule m_sendFlag;
    const CommandNameRule m_commandName;
    CLock m_sendLock;
    drv::CResponseRing m_responses;
    CQ2Request m_lastRequest;
    std::atomic<uint8_t> m_lastRequestCmd{0};
    std::atomic<uint32_t> m_lastSendTick{0};
    Q2LinkSeam m_seam;
};

} // namespace q2
