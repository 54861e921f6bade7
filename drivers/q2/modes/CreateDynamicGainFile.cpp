/*
 * Collects the frames of a dynamic gain point. OnImage forwards frames on the image thread; when
 * the corrected frame comes back, OnAcquireEnd has the plug-in select it and advances the shared
 * counter. Reaching the target stops the sequence and returns the mode to unplanned, so a new Plan
 * is needed for the next point.
 */
#include "drivers/q2/modes/CreateDynamicGainFile.h"

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/log/Log.h"

namespace q2 {

int32_t CreateDynamicGainFile::GenerationOption() const { return ids::Enm_CorrectOp_SW_PreOffset; }

void CreateDynamicGainFile::Enter()
{
    m_frames.store(0);
    m_warmUp.store(kWarmUpFrames);
    m_imagesPerPoint.store(m_host.RequestedFrames());
    BeginCorrection();
    m_host.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_GainGen);
}

void CreateDynamicGainFile::Leave()
{
    m_imagesPerPoint.store(0);
    m_frames.store(0);
    RestoreCorrection();
    m_host.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
}

void CreateDynamicGainFile::OnImage(uint16_t /*frameNumber*/, const uint8_t* data, int32_t length,
                                    int32_t /*frameKind*/, Q2FrameTag /*tag*/)
{
    // Only the first frame after the flag was armed completes the task.
    if (m_reportPending.exchange(false)) m_host.SucceedTask();
    if (m_planned.load()) {
        if (TakeWarmUp()) return;
        if (m_frames.load() > m_imagesPerPoint.load()) return;
    }
    ForwardDynamic(data, length);
}

void CreateDynamicGainFile::OnAcquireEnd()
{
    if (!m_planned.load()) {
        PostProgress();
        return;
    }
    IQ2ModeHost& d = m_host;
    const int32_t target = m_imagesPerPoint.load();
    int32_t counter = m_frames.load();
    if (counter < target) {
        IFpdCalibration* calibration = d.CalibrationPlugin();
        const int32_t selected = calibration != nullptr ? calibration->GainSelectCurrent(counter, 0) : fpd::kNotInitialized;
        // Only a successful selection counts. After a failure the counter keeps its value, and the
        // next frame is offered for the same index: with 2 of 3 selected, index 2 is tried until
        // it succeeds.
        if (selected == 0) m_frames.store(++counter);
        if (CLog* log = d.ModeLog()) log->debug("CreateGain %d/%d", counter, target);
        PostProgress();
    }
    if (counter == target) {
        d.StopAcquireForGain();
        m_reportPending.store(true);
        m_frames.store(0);
        m_planned.store(false);
    }
}

} // namespace q2
