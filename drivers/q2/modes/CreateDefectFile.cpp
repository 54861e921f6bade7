/*
 * Runs a defect template acquisition: Enter records the current correction option before setting
 * the template's own, OnImage forwards each frame with its exposure data, OnAcquireEnd posts
 * kMsgFrameHandled, and Leave puts the recorded option back.
 */
#include "drivers/q2/modes/CreateDefectFile.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2ModeRules.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "platform/log/Log.h"

namespace q2 {

int32_t CreateDefectFile::DefectOption(bool acq2) { return DefectTemplateOption(acq2); }

void CreateDefectFile::Enter()
{
    IQ2ModeHost& d = m_host;
    m_recordedOption = d.ReadAttrInt(ids::Attr_CurrentCorrectOption);
    if (CLog* log = d.ModeLog()) log->debug("RecordCalibrationMode:0x%x ", m_recordedOption);
    d.SetCorrectOption(DefectOption(d.IsAcq2Mode(true)));
}

void CreateDefectFile::Leave() { m_host.SetCorrectOption(m_recordedOption); }

void CreateDefectFile::OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                               Q2FrameTag tag)
{
    FpdCaliFrameInfo info = StandardRecord(frameNumber, frameKind, tag);
    // StandardRecord leaves 0xFFFF here and 0 in the status; this mode passes on the tag's own
    // values.
    info.exposureLine = tag.exposureLine;
    info.exposureStatus = tag.exposureStatus;
    Forward(data, length, info);
}

void CreateDefectFile::OnAcquireEnd() { m_host.Post(q2msg::kMsgFrameHandled); }

} // namespace q2
