/*
 * Runs the offset template mode in two phases. Enter works out how many leading frames to discard,
 * turns correction off and opens the run. OnImage then discards frames until that count is used
 * up, and forwards the later ones until the plug-in has enough valid frames. Progress is reported
 * to the state machine by messages, with a different one for the end of each phase.
 */
#include "drivers/q2/modes/CreateOffsetFile.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2ModeRules.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "platform/log/Log.h"

namespace q2 {

int32_t CreateOffsetFile::InitialSkipCount() const
{
    IQ2ModeHost& d = m_host;
    const int32_t trigger = d.ReadAttrInt(ids::Attr_UROM_TriggerMode);
    const int32_t product = d.ReadAttrInt(ids::Attr_UROM_ProductNo);
    // Cycle acquisition and free-sync noise reduction deliver settled frames.
    if (trigger == ids::Enm_TriggerMode_Inner &&
        d.ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq)
        return 0;
    if (trigger == ids::Enm_TriggerMode_FreeSync &&
        d.ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == ids::Enm_FreesyncSubFlow_FFNR)
        return 0;
    // The product families are tested before the general offset rules below, so a match here
    // settles the count at 2 even where UsesFreeSyncOffset would give 3.
    if (trigger == ids::Enm_TriggerMode_Soft) {
        if (InFamily(Q2Family::kOffsetTemplateSoftInSoftTrigger, product)) return 2;
        if (d.ReadAttrInt(ids::Attr_UROM_ExpMode) != ids::Enm_ExpMode_Continous &&
            InFamily(Q2Family::kSoftOffsetInSoftTrigger, product))
            return 2;
    }
    if (d.UsesFreeSyncOffset(true)) return 3;
    if (d.UsesSoftOffset()) return 2;
    return 1;
}

void CreateOffsetFile::Enter()
{
    m_forwarded.store(0);
    m_requested.store(m_host.RequestedFrames());
    // The count must be in place before frames arrive, since OnImage forwards at once when it is
    // 0.
    m_skip.store(InitialSkipCount());
    m_recordedOption = m_host.ReadAttrInt(ids::Attr_CurrentCorrectOption);
    if (CLog* log = m_host.ModeLog()) log->debug("RecordCalibrationMode:0x%x ", m_recordedOption);
    m_host.SetCorrectOption(0);
    m_host.OpenOffsetRun();
}

void CreateOffsetFile::Leave()
{
    // Before the next mode is current: a dark frame the plug-in is handing
    // back this moment is settled as this run's.
    m_host.EndOffsetRun();
    m_forwarded.store(0);
    m_skip.store(0);
    m_host.SetCorrectOption(m_recordedOption);
}

void CreateOffsetFile::OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                               Q2FrameTag tag)
{
    IQ2ModeHost& d = m_host;
    CLog* log = d.ModeLog();
    // In the Acq2 flow frames are forwarded whatever the skip count says.
    if (d.IsAcq2Mode(true) || m_skip.load() <= 0) {
        FpdCaliFrameInfo info = StandardRecord(frameNumber, frameKind, tag);
        info.exposureStatus = 0;
        Forward(data, length, info);
        m_forwarded.fetch_add(1);
        // Both counts are read after the frame is forwarded and compared for equality, so the
        // message depends on the plug-in's valid frames, not on how many were forwarded.
        const int32_t valid = d.ReadAttrInt(ids::Attr_OffsetValidFrames);
        const int32_t total = d.ReadAttrInt(ids::Attr_OffsetTotalFrames);
        if (log != nullptr) log->debug("CDetectorQ2::valid:%d, total:%d", valid, total);
        if (valid == total) d.Post(q2msg::kMsgOffsetFramesDone);
        return;
    }
    // Under the free-sync trigger only the panel's dark frames count.
    const bool counts = OffsetSkipCounts(d.ReadAttrInt(ids::Attr_UROM_TriggerMode), frameKind);
    // fetch_sub returns the old value, so 1 is taken off again to get what is left. With a skip
    // count of 2, the first counting frame leaves 1 and asks for another, the second leaves 0 and
    // ends the phase. A frame that does not count leaves the number alone and also asks for
    // another.
    const int32_t left = counts ? m_skip.fetch_sub(1) - 1 : m_skip.load();
    if (left <= 0) {
        d.Post(q2msg::kMsgOffsetSkipDone);
        if (log != nullptr) log->debug("CDetectorQ2::Fsm State:%d", d.MachineState());
    } else {
        d.Post(q2msg::kMsgFrameHandled);
    }
}

void CreateOffsetFile::OnAcquireEnd() { m_host.Post(q2msg::kMsgFrameHandled); }

} // namespace q2
