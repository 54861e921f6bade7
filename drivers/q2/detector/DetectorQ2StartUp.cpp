// CDetectorQ2::StartMonitor: the two state machines, the preview divisor, the
// offset base of product 45 and the product's image sizes.
#include <memory>
#include <optional>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2FsmTables.h"
#include "drivers/shared/calibration/OffsetBaseIni.h"
#include "drivers/shared/util/Caught.h"
#include "framework/attributes/Attr.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/fsm/Job.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The preview binning of a product (Cfg_ProductNo).
int32_t PreviewDivisorOf(int32_t product)
{
    if (InFamily(Q2Family::kPreviewQuarter, product)) return 4;
    if (InFamily(Q2Family::kPreviewEighth, product)) return 8;
    return 2;
}

/// The shared offset base from the calibration plug-in's settings file (its
/// library name with the last three characters replaced by "ini").
void LoadOffsetBase(CDetectorQ2& d)
{
    const CAttr* caliImp = d.Attribute.GetAt(ids::Cfg_CaliImp);
    if (const std::optional<int32_t> base =
            drv::ReadOffsetBaseIni(d.WorkDir(), caliImp != nullptr ? caliImp->GetString() : std::string()))
        d.Shared().offsetBase.store(*base, std::memory_order_relaxed);
}

} // namespace

int32_t CDetectorQ2::StartMonitor()
{
    try {
        // Frames are composed by the driver's own composer.
        DeleteComposer();

        if (!CreateMainFsm() || !CreateImageFsm()) return MachineStartFailed();

        ShowMainFsmState();
        WriteAttrInt(ids::Attr_CurrentCorrectOption, 0);

        const int32_t product = ReadAttrInt(ids::Cfg_ProductNo);
        m_shared.previewDivisor.store(PreviewDivisorOf(product), std::memory_order_relaxed);
        if (InFamily(Q2Family::kOffsetBaseFromIni, product)) LoadOffsetBase(*this);

        // An unknown product keeps the sizes InitAttributes set.
        if (!InitProductInfo(product)) return 0;
        SetImageSizes();
        return 0;
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "StartMonitor");
        return -1;
    }
}

bool CDetectorQ2::CreateMainFsm()
{
    CFsm* existing = MainFsm();
    if (existing != nullptr && existing->Block() != nullptr) return false;
    return StartMainFsm("Q2_FSM", WorkDir(), &Q2EneTable(), &Q2TransTable());
}

bool CDetectorQ2::CreateImageFsm()
{
    if (m_imageFsm && m_imageFsm->Block() != nullptr) return false;
    auto fsm = std::make_unique<CFsm>();
    if (!fsm->Init(std::make_unique<FsmControlBlock>(), "Q2_FSM_II", WorkDir(), &Q2EneTableII(), &Q2TransTableII(),
                   static_cast<CDetectorBase*>(this)))
        return false;
    // Stored before the thread starts: the machine's actions reach it here.
    m_imageFsmJob.reset();
    m_imageFsm = std::move(fsm);
    m_imageFsmJob = std::make_unique<CJob>(WorkDir().c_str(), &CFsm::Loop, m_imageFsm.get());
    if (m_imageFsmJob->Start()) return true;
    m_imageFsmJob.reset();
    m_imageFsm.reset();
    return false;
}

void CDetectorQ2::ReplaceImageFsm(std::unique_ptr<CFsm> fsm)
{
    if (m_imageFsmJob) m_imageFsmJob->Stop();
    if (m_imageFsm) m_imageFsm->Stop();
    m_imageFsmJob.reset();
    m_imageFsm = std::move(fsm);
}

} // namespace q2
