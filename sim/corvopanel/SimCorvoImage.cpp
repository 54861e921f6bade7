// The Corvo panel's image rules on the core's streaming: the product its
// frames follow (the one in the model's user block) and its preview scale,
// and the re-sends of lost image data from the frame it holds (requests 7
// and 36), each recorded. See SimCorvoPanelControl.h.
#include <mutex>
#include <string>

#include "framework/util/ByteOrder.h"
#include "platform/clock/TickClock.h"
#include "sim/corvomodel/SimCorvoModel.h"
#include "sim/corvopanel/SimCorvoPanel.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"

namespace simcorvo {

namespace {

SimCorvoImageRecords& Records(simq2::CSimQ2Panel& core) { return core.Ext<SimCorvoImageRecords>(); }

// The held frame again, as a job: its number, kind, id and exposure line.
SimCorvoFrameJob HeldJob(const SimCorvoHeldFrame& held)
{
    SimCorvoFrameJob job;
    job.imageKind = held.imageKind;
    job.frameNo = held.frameNo;
    job.imageId = held.imageId;
    job.exposureLine = held.exposureLine;
    return job;
}

// Requests 7 and 36: 0x80, then packets first..last of the held frame and
// an end control frame of its number and kind (7), or the whole frame of
// the number asked for (36). A payload too short, or packets asked for
// backwards, is refused 0xC2 as a violation.
void HandleReRequest(simq2::CSimQ2Exchange& exchange)
{
    simq2::CSimQ2Panel& core = exchange.Panel();
    const uint8_t command = exchange.Request().command;
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    SimCorvoReRequest record;
    std::string why;
    const bool readable = ReadReRequest(command, payload, record, why);
    record.tick = platform::GetTickCount();
    const SimCorvoHeldFrame& held = core.HeldFrame();
    const bool packets = command == kCmdReplenish;
    if (packets) record.frameNo = held.frameNo;
    record.resent = readable && (packets ? held.held : held.any);
    // Recorded when readable, also when refused for asking backwards.
    if (readable || record.first > record.last) Records(core).reRequests.push_back(record);
    if (!readable) {
        core.AddViolation(why);
        exchange.Answer(kResultParameterError);
        return;
    }
    exchange.Answer(kResultOk);
    if (!record.resent) return;
    // A panel that is asked for its frame again waits for that frame's
    // acknowledgement afresh.
    core.ExtendAckWait(packets ? held.frameNo : record.frameNo);
    SimCorvoFrameJob job = HeldJob(held);
    if (packets) {
        job.sendBegin = false;
        job.firstPacket = record.first;
        job.packetCount = record.last - record.first + 1;
    } else {
        if (record.frameNo != held.frameNo) job.imageId = -1;
        job.frameNo = record.frameNo;
    }
    const uint32_t delay = Records(core).resendDelayMs;
    if (delay == 0) {
        exchange.Stream({job}, 0, {});
        return;
    }
    exchange.After(delay, [job](simq2::CSimQ2Exchange& later) { later.Stream({job}, 0, {}); });
}

const simq2::SimQ2HandlerRegistration kReplenish(kSimCorvoPanelName, kCmdReplenish, &HandleReRequest);
const simq2::SimQ2HandlerRegistration kReplenishFrame(kSimCorvoPanelName, kCmdReplenishFrame, &HandleReRequest);

} // namespace

int32_t CorvoPreviewDivisor(int32_t productNo)
{
    switch (productNo) {
    case 45:
    case 51: return 8;
    case 52: return 1;
    default: return 2;
    }
}

int32_t CorvoProductNo(simq2::CSimQ2Panel& core)
{
    return ReadLe16(CSimCorvoPanel::Model(core).user.data() + kOffProductNo);
}

void CSimCorvoPanel::StreamFrames(const SimCorvoFrameJob& job, uint32_t count, uint32_t intervalMs)
{
    if (count == 0) return;
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    m_core.QueueStream(platform::GetTickCount(), m_core.LinkGeneration(), nullptr, {job}, intervalMs, {}, count);
}

std::pair<int32_t, int32_t> CSimCorvoPanel::FrameSize(SimCorvoStream stream) const
{
    const simq2::SimQ2Geometry geometry = m_core.Geometry();
    return stream == SimCorvoStream::Preview ? std::make_pair(geometry.previewWidth, geometry.previewHeight)
                                             : std::make_pair(geometry.width, geometry.height);
}

std::vector<SimCorvoReRequest> CSimCorvoPanel::ReRequests() const
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    return Records(m_core).reRequests;
}

SimCorvoHeldFrame CSimCorvoPanel::HeldFrame() const
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    return m_core.HeldFrame();
}

void CSimCorvoPanel::HoldFrame(const SimCorvoHeldFrame& held, uint32_t resendDelayMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    m_core.SetHeldFrame(held);
    Records(m_core).resendDelayMs = resendDelayMs;
}

void CSimCorvoPanel::ClearLog()
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    m_core.ClearLog();
    Records(m_core).reRequests.clear();
}

} // namespace simcorvo
