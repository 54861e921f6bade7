// CDetectorQ2's calls into the calibration plug-in that the image path needs:
// the one-time initialisation and the template paths; and the default
// acquisition mode and the host of the modes.
#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/modes/FreeSyncAcquire.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "fpd/IFpdCalibration.h"
#include "framework/attributes/Attr.h"
#include "platform/log/Log.h"

namespace q2 {

bool CDetectorQ2::InitCalibrationObj()
{
    if (m_calibInitDone.load()) return true;
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return true;
    const CAttr* subset = Attribute.GetAt(ids::Cfg_DefaultSubset);
    const std::string subsetText = subset != nullptr ? subset->GetString() : std::string();
    const int32_t width = ReadAttrInt(ids::Attr_Width);
    const int32_t height = ReadAttrInt(ids::Attr_Height);
    // Once per object: the flag is taken before the call, so that two
    // callers cannot both initialise. The result is not examined.
    if (m_calibInitDone.exchange(true)) return true;
    calibration->Init(this, width, height, width, height, WorkDir().c_str(), subsetText.c_str(),
                      ReadAttrInt(ids::Cfg_LogLevel));
    return true;
}

std::string CDetectorQ2::CalibrationTemplatePath(int32_t kind)
{
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return {};
    // The plug-in writes into a zeroed buffer; the text is read up to its
    // zero or the buffer's end, never past it.
    std::array<char, kFpdCaliPathSize> path{};
    switch (kind) {
    case 0: calibration->GetOffsetTemplateFile(path.data()); break;
    case 1: calibration->GetGainTemplateFile(path.data()); break;
    case 2: calibration->GetDefectTemplateFile(path.data()); break;
    case 3: calibration->GetGridTemplateFile(path.data()); break;
    default: return {};
    }
    const auto end = std::find(path.begin(), path.end(), '\0');
    return std::string(path.begin(), end);
}

std::unique_ptr<AcquireImgMode> CDetectorQ2::NewDefaultMode()
{
    if (ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync) return MakeMode<FreeSyncAcquire>();
    return MakeMode<NormalAcquire>();
}

void CDetectorQ2::InstallDefaultMode() { SetAcquireImgMode(NewDefaultMode()); }

CLog* CDetectorQ2::ModeHost::ModeLog() { return m_detector.Log.Get(); }
int32_t CDetectorQ2::ModeHost::ReadAttrInt(int32_t attrId) { return m_detector.ReadAttrInt(attrId); }
void CDetectorQ2::ModeHost::WriteAttrInt(int32_t attrId, int32_t value) { m_detector.WriteAttrInt(attrId, value); }
void CDetectorQ2::ModeHost::PostMain(uint32_t event) { m_detector.PostMain(event); }
void CDetectorQ2::ModeHost::PostMainWithData(uint32_t event, uint32_t data, uint32_t dataEx)
{
    m_detector.PostMainWithData(event, data, dataEx);
}
int32_t CDetectorQ2::ModeHost::MainState() { return m_detector.MainState(); }
IFpdCalibration* CDetectorQ2::ModeHost::CalibrationPlugin() { return m_detector.CalibrationPlugin(); }
uint32_t CDetectorQ2::ModeHost::ExposureDelayMs() { return m_detector.m_shared.exposureDelayMs.load(std::memory_order_relaxed); }
int32_t CDetectorQ2::ModeHost::RequestedFrames() { return m_detector.RequestedFrames(); }
int32_t CDetectorQ2::ModeHost::SetCorrectOption(int32_t option) { return m_detector.SetCorrectOption(option); }
bool CDetectorQ2::ModeHost::IsAcq2Mode(bool allowInner) { return m_detector.IsAcq2Mode(allowInner); }
bool CDetectorQ2::ModeHost::UsesFreeSyncOffset(bool force) { return m_detector.UsesFreeSyncOffset(force); }
bool CDetectorQ2::ModeHost::UsesSoftOffset() { return m_detector.UsesSoftOffset(); }
void CDetectorQ2::ModeHost::TaskSucceed() { m_detector.TaskSucceed(); }
void CDetectorQ2::ModeHost::StopDynamicOffsetAcquire() { m_detector.StopDynamicOffsetAcquire(); }
void CDetectorQ2::ModeHost::StopAcquireForGain() { m_detector.StopAcquireForGain(); }
void CDetectorQ2::ModeHost::StopAcquireForDefect() { m_detector.StopAcquireForDefect(); }
void CDetectorQ2::ModeHost::StopAcquireLightForDefect() { m_detector.StopAcquireLightForDefect(); }

} // namespace q2
