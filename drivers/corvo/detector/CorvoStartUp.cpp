// corvo::CDetectorQ2::StartMonitor and CreateFsm: the state machine, the
// preview scale, the offset base from the INI file and the product's sizes.
#include <optional>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/fsm/CorvoFsmTables.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/shared/calibration/OffsetBaseIni.h"
#include "framework/attributes/Attr.h"
#include "framework/fsm/Fsm.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

/// Full size / preview size by the configured product.
int32_t PreviewDivisorOf(int32_t product)
{
    if (InFamily(CorvoFamily::kPreviewEighth, product)) return 8;
    if (InFamily(CorvoFamily::kPreviewFull, product)) return 1;
    return 2;
}

} // namespace

int32_t CDetectorQ2::StartMonitor()
{
    try {
        // The machine.
        if (!CreateFsm()) return MachineStartFailed();
        // Attr_FsmState shows the machine's state.
        ShowMainFsmState();
        // No correction until the panel's option is known.
        WriteAttrInt(ids::Attr_CurrentCorrectOption, 0);
        // The preview scale of the configured product.
        const int32_t product = ReadAttrInt(ids::Cfg_ProductNo);
        m_shared.previewDivisor.store(PreviewDivisorOf(product), std::memory_order_relaxed);
        // The offset base from the calibration plug-in's file.
        if (InFamily(CorvoFamily::kOffsetBaseFromIni, product)) {
            if (const std::optional<int32_t> base = drv::ReadOffsetBaseIni(WorkDir(), ReadAttrText(ids::Cfg_CaliImp)))
                m_shared.offsetBase.store(*base, std::memory_order_relaxed);
        }
        // The configured product's sizes, now that "config.ini" names it; an
        // unknown product keeps the catalogue's.
        if (InitProductInfo(product)) SetImageSizes();
        return 0;
    } catch (...) {
        Caught("StartMonitor");
        return -1;
    }
}

bool CDetectorQ2::CreateFsm()
{
    CFsm* existing = MainFsm();
    if (existing != nullptr && existing->Block() != nullptr) return false;
    return StartMainFsm("Q2_FSM", WorkDir(), &CorvoEneTable(), &CorvoTransTable(), WorkDir());
}

} // namespace corvo
