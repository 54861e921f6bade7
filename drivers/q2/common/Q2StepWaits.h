// CQ2StepWaits: the step runner (drivers/shared/wait/StepRunner.h) over a Q2
// command link, with the start of its exchanges: a start action sets the
// exchange's wait, asks for Busy, starts the answers and steps afresh and
// sends its request (StartRequest).
//
// Ownership: one per detector object, referring to its command link, its
// host, the exchange's wait and the Cfg_SubjoinDelayTime storage, all of
// which the detector owns and destroys after it.
// Threads: the machine's thread that runs the exchange; the exchange's wait
// and the step tracker are atomics that the receive thread's resend moves on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/shared/wait/StepRunner.h"

namespace q2 {

/// The exchange of a Q2 command link, as the step waits see it.
class CQ2CommandLinkSteps : public drv::IStepLink {
public:
    explicit CQ2CommandLinkSteps(CQ2CommandLink& link) : m_link(link) {}
    StepTracker& Tracker() override { return m_link.Steps(); }
    bool StepAnswer(uint8_t cmd, uint32_t& result) override { return m_link.Ack(cmd, result); }
    void StepDrop(uint8_t cmd) override { m_link.Drop(cmd); }
    void StepClear() override { m_link.Responses().Clear(); }
    void StepDropFirst() override { m_link.Responses().DropFirst(); }
    /// The atomic copy of the last request's command: the receive thread's
    /// resend may write the last request meanwhile.
    uint8_t StepLastRequest() override { return m_link.LastRequestCmd(); }

protected:
    ~CQ2CommandLinkSteps() = default;
    CQ2CommandLink& m_link;
};

/// The step runner over a Q2 command link, with the start of its exchanges.
class CQ2StepWaits : private CQ2CommandLinkSteps, public drv::CStepRunner {
public:
    /// StartRequest leaves the exchange's wait as it is.
    static constexpr int32_t kKeepWait = -1;

    CQ2StepWaits(CQ2CommandLink& link, drv::IStepHost& host, std::atomic<int32_t>& waitMs, int32_t& subjoinDelayMs);

    /// The start action shape: the exchange's wait becomes `waitMs` (unless
    /// kKeepWait), Busy, answers and steps afresh, `request` sent through the
    /// link. 1 when sent (`startText` logged at debug level); else FailStep
    /// with 22 and 0.
    int32_t StartRequest(CQ2Request& request, int32_t waitMs, const char* startText);
    /// The same start with a send of the caller's own (a broadcast, a
    /// template selection): `send` puts the request on the link and answers
    /// whether it went out.
    int32_t StartRequest(const std::function<bool()>& send, int32_t waitMs, const char* startText);

    CQ2CommandLink& Link() { return m_link; }
};

} // namespace q2
