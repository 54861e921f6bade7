/*
 * Shared steps of the dynamic template modes. The correction option is changed by posting messages
 * to the state machine, not by setting it here, so a mode's Enter and Leave only queue the switch
 * and the way back.
 */
#include "drivers/q2/modes/CreateDynamicCaliFile.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "fpd/IFpdCalibration.h"
#include "platform/log/Log.h"

namespace q2 {

int32_t CreateDynamicCaliFile::Plan(int32_t point, int32_t count)
{
    // The planned flag is stored last, so a thread that sees it turn true also finds the new point
    // and count.
    m_point.store(point);
    m_imagesPerPoint.store(count);
    m_planned.store(true);
    return 0;
}

void CreateDynamicCaliFile::Reset() { m_planned.store(false); }

void CreateDynamicCaliFile::BeginCorrection()
{
    IQ2ModeHost& d = m_host;
    const int32_t recorded = d.ReadAttrInt(ids::Attr_CurrentCorrectOption);
    m_recordedOption.store(recorded);
    if (CLog* log = d.ModeLog()) log->debug("Record Correction Option:0x%x ", recorded);
    d.PostWithData(q2msg::kMsgDynamicOption, static_cast<uint32_t>(GenerationOption()), 0);
}

void CreateDynamicCaliFile::RestoreCorrection()
{
    m_host.PostWithData(q2msg::kMsgRestoreDynamicOption, static_cast<uint32_t>(m_recordedOption.load()), 0);
}

void CreateDynamicCaliFile::ForwardDynamic(const uint8_t* data, int32_t length) const
{
    const FpdCaliFrameInfo info{};
    Forward(data, length, info);
}

void CreateDynamicCaliFile::PostProgress() const { m_host.Post(q2msg::kMsgDynamicProgress); }

bool CreateDynamicCaliFile::TakeWarmUp()
{
    int32_t left = m_warmUp.load();
    while (left > 0) {
        // A failed exchange reloads left, so the loop tests the fresh count and never takes it
        // below 0.
        if (m_warmUp.compare_exchange_weak(left, left - 1)) {
            PostProgress();
            return true;
        }
    }
    return false;
}

} // namespace q2
