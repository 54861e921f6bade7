#include "drivers/q2/modes/CreateGridFile.h"

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2Ids.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "platform/log/Log.h"

int32_t CreateGridFile::GridOption(int32_t recorded, bool prepAcq2)
{
    const int32_t offset = recorded & q2id::kOptionOffsetGroup;
    switch (offset) {
    case q2id::kOptionHwPreOffset:
    case q2id::kOptionHwPostOffset:
        return offset | q2id::kOptionHwGain | q2id::kOptionHwDefect;
    case q2id::kOptionSwPreOffset:
    case q2id::kOptionSwPostOffset:
        return offset | q2id::kOptionSwGain | q2id::kOptionSwDefect;
    default:
        // No offset or a mixture of offsets.
        return prepAcq2 ? (q2id::kOptionSwPreOffset | q2id::kOptionSwGain | q2id::kOptionSwDefect)
                        : (q2id::kOptionSwPostOffset | q2id::kOptionSwGain | q2id::kOptionSwDefect);
    }
}

void CreateGridFile::Enter()
{
    m_frames.store(0);
    m_recordedOption = m_detector->ReadAttrInt(q2id::kAttrCurrentCorrectOption);
    if (CLog* log = m_detector->Log.Get()) log->debug("RecordCalibrationMode:0x%x ", m_recordedOption);
    const bool prepAcq2 = m_detector->ReadAttrInt(q2id::kAttrUromTriggerMode) == q2id::kTriggerModePrep &&
                          m_detector->ReadAttrInt(q2id::kAttrUromPrepCapMode) == q2id::kPrepCapModeAcq2;
    m_detector->SetCorrectOption(GridOption(m_recordedOption, prepAcq2));
}

void CreateGridFile::Leave() { m_detector->SetCorrectOption(m_recordedOption); }

void CreateGridFile::OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                             Q2FrameTag tag)
{
    FpdCaliFrameInfo info = StandardRecord(frameNumber, frameKind, tag);
    info.exposureStatus = 0;
    Forward(data, length, info);
    m_frames.fetch_add(1);
}

void CreateGridFile::OnAcquireEnd() { m_detector->PostMain(q2main::kEvFrameHandled); }
