// CDetectorQ2's calls into the calibration plug-in that the image path needs:
// the one-time initialisation and the template paths; and the default
// acquisition mode.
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

AcquireImgMode* CDetectorQ2::NewDefaultMode()
{
    if (ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync) return new FreeSyncAcquire(this);
    return new NormalAcquire(this);
}

void CDetectorQ2::InstallDefaultMode() { SetAcquireImgMode(NewDefaultMode()); }
