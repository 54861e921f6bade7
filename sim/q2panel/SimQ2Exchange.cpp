/*
 * Turns what a handler asks for into entries in the panel's queue, each timed from the request's
 * base tick. The faults drawn for the request are applied here, so a handler queues its work the
 * same way with or without them. Frames and streams carry the link generation they were made
 * under, and a cancelled exchange queues nothing further.
 */
#include "sim/q2panel/SimQ2Exchange.h"

#include <algorithm>
#include <cstdint>

#include "sim/common/SimFault.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

CSimQ2Exchange::CSimQ2Exchange(CSimQ2Panel& panel, SimQ2Request request, std::vector<SimQ2Fault> faults,
                               uint32_t base, uint32_t linkGeneration)
    : m_panel(panel), m_request(std::move(request)), m_faults(std::move(faults)), m_base(base),
      m_linkGeneration(linkGeneration)
{
}

bool CSimQ2Exchange::Has(SimQ2FaultKind kind) const
{
    return std::any_of(m_faults.begin(), m_faults.end(), [kind](const SimQ2Fault& f) { return f.kind == kind; });
}

void CSimQ2Exchange::Answer(uint8_t result, std::vector<uint8_t> payload, uint8_t subStatus, uint32_t afterMs)
{
    // The first answer gets index 0; the index lets a fault aim at one answer of several.
    const int32_t index = m_answers++;
    if (m_cancelled) return;
    simcore::SimShapedAnswer shaped = simcore::ShapeAnswer(
        m_faults, index, m_request.channel, {m_request.seqNo, result, m_request.command, subStatus, std::move(payload)});
    if (shaped.silent)
        m_panel.LogDropped(std::move(shaped.meta), "answer " + std::to_string(index) + " kept back by the fault plan");
    else
        m_panel.QueueFrame(m_base + afterMs + shaped.delayMs, m_linkGeneration, std::move(shaped.frame),
                           std::move(shaped.meta), shaped.copies);
    // Cancelling comes last, so this answer is still queued or logged and only what follows it is
    // stopped.
    if (shaped.cancelRest) Cancel();
}

void CSimQ2Exchange::Push(uint8_t command, std::vector<uint8_t> payload, uint32_t afterMs)
{
    if (m_cancelled) return;
    // The push number is requested before the NoPushes check, so a withheld push is logged with a
    // number of its own.
    std::vector<uint8_t> frame = simq2::BuildPush(m_panel.NextPushSeqNo(), command, payload);
    SimQ2LogEntry meta;
    meta.direction = SimQ2Direction::ToDriver;
    meta.channel = m_request.channel;
    meta.seqNo = frame[7];
    meta.command = command;
    meta.push = true;
    meta.payload = std::move(payload);
    if (Has(SimQ2FaultKind::NoPushes)) {
        m_panel.LogDropped(meta, "push kept back by the fault plan");
        return;
    }
    m_panel.QueueFrame(m_base + afterMs, m_linkGeneration, std::move(frame), meta);
}

void CSimQ2Exchange::After(uint32_t afterMs, Step step)
{
    if (m_cancelled || !step) return;
    // The shared pointer keeps the exchange alive until the step has run, so the exchange must
    // already be owned by one.
    m_panel.QueueStep(m_base + afterMs, shared_from_this(), std::move(step));
}

void CSimQ2Exchange::Stream(std::vector<SimQ2FrameJob> frames, uint32_t intervalMs, Step then)
{
    if (m_cancelled) return;
    // Only the frames go; the stream is still queued so that its closing step runs.
    if (Has(SimQ2FaultKind::NoFrames)) frames.clear();
    m_panel.QueueStream(m_base, m_linkGeneration, shared_from_this(), std::move(frames), intervalMs, std::move(then));
}

void CSimQ2Exchange::StreamRepeated(const SimQ2FrameJob& frame, uint32_t count, uint32_t intervalMs, Step then)
{
    if (m_cancelled) return;
    std::vector<SimQ2FrameJob> frames;
    if (!Has(SimQ2FaultKind::NoFrames)) frames.push_back(frame);
    // A count of 0 becomes the largest 64-bit number, in practice endless, leaving cancellation to
    // stop the stream.
    const uint64_t total = count == 0 ? UINT64_MAX : count;
    m_panel.QueueStream(m_base, m_linkGeneration, shared_from_this(), std::move(frames), intervalMs, std::move(then),
                        total);
}

} // namespace simq2
