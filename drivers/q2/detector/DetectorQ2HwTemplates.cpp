// The panel's defect template as the detector checks it: its creation time
// from the parked template-information answer, and the software defect
// template's time stamp against it, before software grid removal is
// combined with the panel's offset.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/reports/TemplateListReport.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Rows.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/detector/Q2CorrectionIds.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "framework/files/FpdFileBase.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2corr;

namespace {
// The template-information answer: kind at 1, index in use at 3, count at
// 4, then entries of a 32-byte time text and an index byte.
constexpr size_t kEntriesAt = 5;
constexpr size_t kTimeTextSize = 32;
constexpr size_t kEntrySize = kTimeTextSize + 1;
} // namespace

void CDetectorQ2::ReadHwDefectTemplateTime(uint8_t index)
{
    CDataBlock copy;
    if (!m_link.Responses().Find(Q2CMD_MANAGE_FILE, copy)) return;
    const CQ2Response answer(copy.Data(), copy.Length());
    const std::span<const uint8_t> p = WholePayload(answer);
    if (p.size() < kEntriesAt) return;
    const uint8_t wanted = index == 0 ? p[3] : index;
    if (p[1] == kKindDefect) {
        // Entries past the payload are not read, whatever the count says.
        for (size_t k = 0; k < p[4] && kEntriesAt + (k + 1) * kEntrySize <= p.size(); ++k) {
            const uint8_t* entry = p.data() + kEntriesAt + k * kEntrySize;
            if (entry[kTimeTextSize] != wanted) continue;
            m_hwTemplateInfo.assign(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), kTimeTextSize));
            break;
        }
    }
    if (CLog* log = Log.Get()) log->debug("CDetector:Hardware dft template create time:%s.", m_hwTemplateInfo.c_str());
}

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
