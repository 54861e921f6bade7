// The panel's defect template as the detector checks it: the software
// defect template's time stamp against the panel's (its creation time as the
// correction flow last read it), before software grid removal is combined
// with the panel's offset.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/reports/TemplateListReport.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "framework/files/FpdFileBase.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2corr;

int32_t CDetectorQ2::ProofreadDefectTemplate()
{
    std::string path = WorkDir();
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += "Correct/" + ReadAttrText(ids::Attr_CurrentSubset) + "/defect_" +
            std::to_string(ReadAttrInt(ids::Attr_Width)) + "x" + std::to_string(ReadAttrInt(ids::Attr_Height)) + ".dft";
    CFpdFileBase file;
    file.Load(path);
    if (file.GetTimeStamp().Format() == m_hwTemplateInfo) return fpd::kOk;
    if (CLog* log = Log.Get()) log->alarm("CDetectorQ2::Defect template proofread failed.");
    return fpd::kTemplateMismatch;
}

} // namespace q2
