// The Corvo panel's image rules on the core's streaming: the product its
// frames follow (the one in the model's user block) and its preview scale,
// and the re-sends of lost image data from the frame it holds (requests 7
// and 36), each recorded. See SimCorvoPanelControl.h.
#include <mutex>
#include <string>

#include "framework/util/ByteOrder.h"
#include "platform/clock/TickClock.h"
#include "sim/corvopanel/SimCorvoModel.h"
#include "sim/corvopanel/SimCorvoPanel.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"

namespace simcorvo {

namespace {

constexpr uint8_t kCmdReplenish = 0x07;       ///< packets first..last of the held frame
constexpr uint8_t kCmdReplenishFrame = 0x24;  ///< 36: a whole frame by its number
constexpr size_t kReplenishPayload = 4;
constexpr size_t kReplenishFrameNoAt = 2;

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

void Refuse(simq2::CSimQ2Exchange& exchange, const std::string& why)
{
    exchange.Panel().AddViolation(why);
    exchange.Answer(kResultParameterError);
}

// Request 7: 0x80, then packets first..last of the held frame and an end
// control frame of its number and kind.
void HandleReplenish(simq2::CSimQ2Exchange& exchange)
{
    simq2::CSimQ2Panel& core = exchange.Panel();
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() < kReplenishPayload)
        return Refuse(exchange, "packet re-request of " + std::to_string(payload.size()) + " bytes");
    SimCorvoReRequest record;
    record.tick = platform::GetTickCount();
    record.command = kCmdReplenish;
    record.first = ReadBe16(payload.data());
    record.last = ReadBe16(payload.data() + 2);
    const SimCorvoHeldFrame& held = core.HeldFrame();
    record.frameNo = held.frameNo;
    record.resent = held.held && record.first <= record.last;
    Records(core).reRequests.push_back(record);
    if (record.first > record.last)
        return Refuse(exchange, "packet re-request from " + std::to_string(record.first) + " to " +
                                    std::to_string(record.last));
    exchange.Answer(kResultOk);
    if (!record.resent) return;
    SimCorvoFrameJob job = HeldJob(held);
    job.sendBegin = false;
    job.firstPacket = record.first;
    job.packetCount = record.last - record.first + 1;
    exchange.Stream({job}, 0, {});
}

// Request 36: 0x80, then the whole frame of the number asked for.
void HandleReplenishFrame(simq2::CSimQ2Exchange& exchange)
{
    simq2::CSimQ2Panel& core = exchange.Panel();
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() < kReplenishFrameNoAt + 2)
        return Refuse(exchange, "frame re-request of " + std::to_string(payload.size()) + " bytes");
    SimCorvoReRequest record;
    record.tick = platform::GetTickCount();
    record.command = kCmdReplenishFrame;
    record.frameNo = ReadBe16(payload.data() + kReplenishFrameNoAt);
    const SimCorvoHeldFrame& held = core.HeldFrame();
    record.resent = held.any;
    Records(core).reRequests.push_back(record);
    exchange.Answer(kResultOk);
    if (!record.resent) return;
    SimCorvoFrameJob job = HeldJob(held);
    if (record.frameNo != held.frameNo) job.imageId = -1;
    job.frameNo = record.frameNo;
    exchange.Stream({job}, 0, {});
}

const simq2::SimQ2HandlerRegistration kReplenish(kSimCorvoPanelName, kCmdReplenish, &HandleReplenish);
const simq2::SimQ2HandlerRegistration kReplenishFrame(kSimCorvoPanelName, kCmdReplenishFrame,
                                                      &HandleReplenishFrame);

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

void CSimCorvoPanel::ClearLog()
{
    std::lock_guard<std::recursive_mutex> lock(m_core.Mutex());
    m_core.ClearLog();
    Records(m_core).reRequests.clear();
}

} // namespace simcorvo
