// corvo::CDetectorQ2 as the host of its acquisition modes (ICorvoModeHost)
// and of its update file (ICorvoTransferHost): each operation forwards to
// the detector's own. The modes' threads, and the machine's for the update
// file.
#include "drivers/corvo/detector/CorvoDetector.h"

namespace corvo {

// --- Acquisition modes -------------------------------------------------------

CLog* CDetectorQ2::ModeHost::ModeLog() { return m_detector.Log.Get(); }
int32_t CDetectorQ2::ModeHost::ReadAttrInt(int32_t attrId) { return m_detector.ReadAttrInt(attrId); }
void CDetectorQ2::ModeHost::Post(uint32_t message) { m_detector.Post(message); }
IFpdCalibration* CDetectorQ2::ModeHost::CalibrationPlugin() { return m_detector.CalibrationPlugin(); }
void CDetectorQ2::ModeHost::CountInCorrection(const FpdCaliFrameInfo& info, bool offsetRun)
{
    m_detector.CountInCorrection(info, offsetRun);
}
void CDetectorQ2::ModeHost::EndOffsetRun() { m_detector.EndOffsetRun(); }
int32_t CDetectorQ2::ModeHost::SetCorrectOption(int32_t option) { return m_detector.SetCorrectOption(option); }
bool CDetectorQ2::ModeHost::IsAcq2Mode(bool innerTrigger) { return m_detector.IsAcq2Mode(innerTrigger); }

// Gathers the four marks from the detector's shared state into a value that the calling mode owns,
// so later changes there do not reach it. Each field is loaded on its own with relaxed order: no
// single value is torn, but the four need not stem from the same moment, and reading them makes no
// other data written beforehand visible to the mode's thread.
CorvoFrameMarks CDetectorQ2::ModeHost::FrameMarks()
{
    const CorvoSharedState& shared = m_detector.m_shared;
    CorvoFrameMarks marks;
    marks.acqFrameInfo = shared.acqFrameInfo.load(std::memory_order_relaxed);
    marks.frameInfoWord = shared.frameInfoWord.load(std::memory_order_relaxed);
    marks.freeSyncLine = shared.freeSyncExposureLine.load(std::memory_order_relaxed);
    marks.freeSyncState = shared.freeSyncExposureState.load(std::memory_order_relaxed);
    return marks;
}

// --- Update file ---------------------------------------------------------------

CLog* CDetectorQ2::TransferHost::TransferLog() { return m_detector.Log.Get(); }
int32_t CDetectorQ2::TransferHost::ReadAttrInt(int32_t attrId) { return m_detector.ReadAttrInt(attrId); }
std::string CDetectorQ2::TransferHost::ReadAttrText(int32_t attrId) { return m_detector.ReadAttrText(attrId); }
void CDetectorQ2::TransferHost::WriteAttrInt(int32_t attrId, int32_t value) { m_detector.WriteAttrInt(attrId, value); }
// Goes through the detector's sender to the shared link, whose send lock covers the whole send, so
// a request of the update file does not interleave with another one on the wire.
bool CDetectorQ2::TransferHost::SendCmd(q2::CQ2Request& request) { return m_detector.SendCmd(request); }
// Clears the acknowledge state of the one link that the detector's own commands use too, not a
// state private to the update file.
void CDetectorQ2::TransferHost::ResetAckState() { m_detector.ResetAckState(); }
bool CDetectorQ2::TransferHost::PauseOnMachine(uint32_t ms) { return m_detector.PauseOnMachine(ms); }
IFpdCalibration* CDetectorQ2::TransferHost::CalibrationPlugin() { return m_detector.CalibrationPlugin(); }

} // namespace corvo
