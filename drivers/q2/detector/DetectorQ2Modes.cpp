// CDetectorQ2's acquisition modes: the default mode and the plain mode of a
// trigger mode, the marks of an acquisition that several flows set (the
// pending image, the exposure delay), and the host the modes reach the
// detector through (IQ2ModeHost). Q2_FSM's thread, and the image path's for
// the host.
#include <algorithm>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/modes/FreeSyncAcquire.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace q2 {

// Chooses between the two plain acquisition modes, sets the marks and wait times that go with an
// acquisition, and gives the modes their access to the detector. A mode made here is only returned
// by NewDefaultMode, while InstallModeForTrigger puts it into m_modes at once. The exposure delay
// goes the other way round: SetExposureDelay stores it in m_shared, and a mode reads it back
// through ModeHost. ModeHost forwards every call to m_detector or its flows.
std::unique_ptr<AcquireImgMode> CDetectorQ2::NewDefaultMode()
{
    if (ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync) return MakeMode<FreeSyncAcquire>();
    return MakeMode<NormalAcquire>();
}

void CDetectorQ2::InstallModeForTrigger(int32_t trigger)
{
    // The choice follows the argument and not the stored attribute, so a caller can install the
    // mode for a trigger that the attribute does not hold.
    if (trigger == ids::Enm_TriggerMode_FreeSync)
        m_modes.Install(MakeMode<FreeSyncAcquire>());
    else
        m_modes.Install(MakeMode<NormalAcquire>());
}

void CDetectorQ2::MarkPendingImageOfPlainMode()
{
    // With another mode installed the mark keeps its value; it is not cleared here.
    if (IsOneOf(m_modes.CurrentId(), {kModeNormal, kModeFreeSync}))
        m_shared.pendingImageMark.store(true, std::memory_order_relaxed);
}

void CDetectorQ2::SetExposureDelay(int32_t delay, int32_t extraWaitMs)
{
    // The clamp comes before the cast, since -1 cast to uint32_t would read as 4294967295 ms.
    m_shared.exposureDelayMs.store(static_cast<uint32_t>(std::max(delay, 0)), std::memory_order_relaxed);
    // Replaces the running wait instead of adding to it: a delay of 500 with 6000 extra stores
    // 6500.
    m_waitMs.store(delay + extraWaitMs, std::memory_order_relaxed);
}

CLog* CDetectorQ2::ModeHost::ModeLog() { return m_detector.Log.Get(); }
int32_t CDetectorQ2::ModeHost::ReadAttrInt(int32_t attrId) { return m_detector.ReadAttrInt(attrId); }
void CDetectorQ2::ModeHost::WriteAttrInt(int32_t attrId, int32_t value) { m_detector.WriteAttrInt(attrId, value); }
void CDetectorQ2::ModeHost::Post(uint32_t message) { m_detector.Post(message); }
void CDetectorQ2::ModeHost::PostWithData(uint32_t message, uint32_t data, uint32_t dataEx)
{
    m_detector.PostWithData(message, data, dataEx);
}
int32_t CDetectorQ2::ModeHost::MachineState() { return m_detector.MachineState(); }
IFpdCalibration* CDetectorQ2::ModeHost::CalibrationPlugin() { return m_detector.Calibration(); }
void CDetectorQ2::ModeHost::HandToCalibration(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info)
{
    // Frames reach the calibration through the image channel, not through the plugin pointer that
    // CalibrationPlugin returns.
    m_detector.Flows().ImageChannel().HandToCalibration(data, length, info);
}
void CDetectorQ2::ModeHost::OpenOffsetRun() { m_detector.Flows().Templates().OpenOffsetRun(); }
// The end of an offset run belongs to the image channel, although the template flows open it.
void CDetectorQ2::ModeHost::EndOffsetRun() { m_detector.Flows().ImageChannel().EndOffsetRun(); }
// Relaxed is enough for a single value, but it gives no ordering with other fields written beside
// the delay.
uint32_t CDetectorQ2::ModeHost::ExposureDelayMs() { return m_detector.m_shared.exposureDelayMs.load(std::memory_order_relaxed); }
int32_t CDetectorQ2::ModeHost::RequestedFrames() { return m_detector.m_shared.requestedFrames.load(); }
int32_t CDetectorQ2::ModeHost::SetCorrectOption(int32_t option) { return m_detector.SetCorrectOption(option); }
bool CDetectorQ2::ModeHost::IsAcq2Mode(bool allowInner) { return m_detector.m_capabilities.IsAcq2Mode(allowInner); }
bool CDetectorQ2::ModeHost::UsesFreeSyncOffset(bool force) { return m_detector.m_capabilities.UsesFreeSyncOffset(force); }
bool CDetectorQ2::ModeHost::UsesSoftOffset() { return m_detector.m_capabilities.UsesSoftOffset(); }
void CDetectorQ2::ModeHost::SucceedTask() { m_detector.SucceedTask(); }
void CDetectorQ2::ModeHost::StopDynamicOffsetAcquire() { m_detector.Flows().Templates().StopDynamicOffsetAcquire(); }
void CDetectorQ2::ModeHost::StopAcquireForGain() { m_detector.Flows().Templates().StopAcquireForGain(); }
void CDetectorQ2::ModeHost::StopAcquireForDefect() { m_detector.Flows().Templates().StopAcquireForDefect(); }
void CDetectorQ2::ModeHost::StopAcquireLightForDefect() { m_detector.Flows().Templates().StopAcquireLightForDefect(); }

} // namespace q2
