/*
 * Runs the grid template mode, in which frames are corrected for offset, gain and defects. Enter
 * derives the option from the one in force and Leave puts that one back. Frames pass through
 * OnImage to the plug-in, and OnAcquireEnd reports each as handled.
 */
#include "drivers/q2/modes/CreateGridFile.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "platform/log/Log.h"

namespace q2 {

int32_t CreateGridFile::GridOption(int32_t recorded, bool prepAcq2)
{
    // Only the offset bits decide; gain and defect bits in the recorded option are ignored and set
    // anew. A single hardware offset bit selects hardware gain and defect, a software one the
    // software pair.
    const int32_t offset = recorded & q2corr::kOffsetGroup;
    switch (offset) {
    case ids::Enm_CorrectOp_HW_PreOffset:
    case ids::Enm_CorrectOp_HW_PostOffset:
        return offset | ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_HW_Defect;
    case ids::Enm_CorrectOp_SW_PreOffset:
    case ids::Enm_CorrectOp_SW_PostOffset:
        return offset | ids::Enm_CorrectOp_SW_Gain | ids::Enm_CorrectOp_SW_Defect;
    // Two offset bits at once match no case above and land here, as does 0; the result is then a
    // software chain with pre-offset for Prep with Acq2, else post-offset.
    default:
        // No offset or a mixture of offsets.
        return prepAcq2
                   ? (ids::Enm_CorrectOp_SW_PreOffset | ids::Enm_CorrectOp_SW_Gain | ids::Enm_CorrectOp_SW_Defect)
                   : (ids::Enm_CorrectOp_SW_PostOffset | ids::Enm_CorrectOp_SW_Gain | ids::Enm_CorrectOp_SW_Defect);
    }
}

void CreateGridFile::Enter()
{
    m_frames.store(0);
    m_recordedOption = m_host.ReadAttrInt(ids::Attr_CurrentCorrectOption);
    if (CLog* log = m_host.ModeLog()) log->debug("RecordCalibrationMode:0x%x ", m_recordedOption);
    const bool prepAcq2 = m_host.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Prep &&
                          m_host.ReadAttrInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2;
    m_host.SetCorrectOption(GridOption(m_recordedOption, prepAcq2));
}

void CreateGridFile::Leave() { m_host.SetCorrectOption(m_recordedOption); }

void CreateGridFile::OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                             Q2FrameTag tag)
{
    FpdCaliFrameInfo info = StandardRecord(frameNumber, frameKind, tag);
    info.exposureStatus = 0;
    Forward(data, length, info);
    m_frames.fetch_add(1);
}

void CreateGridFile::OnAcquireEnd() { m_host.Post(q2msg::kMsgFrameHandled); }

} // namespace q2
