/*
 * Runs the gain template mode. Enter swaps the correction option and Leave puts the old one back,
 * so the two must stay paired. In between, OnImage passes frames to the plug-in and OnAcquireEnd
 * tells the state machine that one was handled.
 */
#include "drivers/q2/modes/CreateGainFile.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2ModeRules.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "platform/log/Log.h"

namespace q2 {

int32_t CreateGainFile::GainOption(int32_t recorded, bool acq2, int32_t productNo, bool darkFirst)
{
    return GainTemplateOption(recorded, acq2, productNo, darkFirst);
}

void CreateGainFile::Enter()
{
    IQ2ModeHost& d = m_host;
    m_frames.store(0);
    m_requestedFrames.store(d.RequestedFrames());
    m_recordedOption = d.ReadAttrInt(ids::Attr_CurrentCorrectOption);
    if (CLog* log = d.ModeLog()) log->debug("RecordCalibrationMode:0x%x ", m_recordedOption);
    // The new option is derived from the recorded one, so the record must be taken first. A
    // sub-flow setting of 0 means the dark frame comes first.
    d.SetCorrectOption(GainOption(m_recordedOption, d.IsAcq2Mode(true), d.ReadAttrInt(ids::Attr_UROM_ProductNo),
                                  d.ReadAttrInt(ids::Cfg_Acq2SubFlow) == 0));
}

void CreateGainFile::Leave()
{
    m_frames.store(0);
    m_host.SetCorrectOption(m_recordedOption);
}

void CreateGainFile::OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                             Q2FrameTag tag)
{
    FpdCaliFrameInfo info = StandardRecord(frameNumber, frameKind, tag);
    info.exposureLine = tag.exposureLine;
    info.exposureStatus = tag.exposureStatus;
    Forward(data, length, info);
    // Counts frames handed over, not frames the plug-in has finished.
    m_frames.fetch_add(1);
}

void CreateGainFile::OnAcquireEnd() { m_host.Post(q2msg::kMsgFrameHandled); }

} // namespace q2
