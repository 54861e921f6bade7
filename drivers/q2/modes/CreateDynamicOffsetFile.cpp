/*
 * Feeds a fixed number of settled frames into the dynamic offset template. The whole run is driven
 * from OnImage; nothing waits for the corrected frame to come back.
 */
#include "drivers/q2/modes/CreateDynamicOffsetFile.h"

#include "catalogue/CatalogueIds.h"
#include "platform/log/Log.h"

namespace q2 {

void CreateDynamicOffsetFile::Enter()
{
    m_frames.store(0);
    m_warmUp.store(kWarmUpFrames);
    m_target.store(m_host.RequestedFrames());
    BeginCorrection();
}

void CreateDynamicOffsetFile::Leave()
{
    m_target.store(0);
    m_frames.store(0);
    RestoreCorrection();
}

void CreateDynamicOffsetFile::OnImage(uint16_t /*frameNumber*/, const uint8_t* data, int32_t length,
                                      int32_t /*frameKind*/, Q2FrameTag /*tag*/)
{
    if (TakeWarmUp()) return;
    const int32_t target = m_target.load();
    // Only this thread counts: the frames come one at a time.
    const int32_t counted = m_frames.load();
    // Frames still arriving after the target are dropped here, so the counter passes the target
    // value once and the stop below is requested once per run. With a target of 0 no frame is
    // forwarded.
    if (counted >= target) return;
    ForwardDynamic(data, length);
    const int32_t counter = counted + 1;
    m_frames.store(counter);
    IQ2ModeHost& d = m_host;
    if (CLog* log = d.ModeLog()) log->debug("CreateQ2DynamicOffsetFile: %d/%d", counter, target);
    PostProgress();
    d.WriteAttrInt(ids::Attr_OffsetValidFrames, counter);
    if (counter == target) d.StopDynamicOffsetAcquire();
}

} // namespace q2
