/*
 * Turns each answer of a command handler into a queued frame, after the request's faults have had
 * their say. Answer numbers the answers, lets ShapeAnswer apply the faults for that number, then
 * has the panel either log the answer as kept back or queue it for the link the request came with.
 */
#include "sim/q1panel/SimQ1Exchange.h"

#include "sim/common/SimCommandFrame.h"
#include "sim/common/SimPanelLog.h"
#include "sim/q1panel/SimQ1Panel.h"
#include "sim/q1panel/SimQ1Wire.h"

namespace simq1 {

CSimQ1Exchange::CSimQ1Exchange(CSimQ1Panel& panel, SimQ1Request request, std::vector<SimQ1Fault> faults,
                               uint32_t base, uint32_t linkGeneration)
    : m_panel(panel), m_request(std::move(request)), m_faults(std::move(faults)), m_base(base),
      m_linkGeneration(linkGeneration)
{
}

bool CSimQ1Exchange::Answer(uint8_t ack, std::vector<uint8_t> data, uint32_t afterMs)
{
    // Counted before the faults are applied, so an answer that is kept back still uses up its
    // number.
    const int32_t index = m_answers++;
    if (m_cancelled) return false;
    simcore::SimShapedAnswer shaped = simcore::ShapeAnswer(
        m_faults, index, m_request.channel, {m_request.seqNo, ack, m_request.command, 0, std::move(data)});
    if (shaped.silent)
        m_panel.LogDropped(std::move(shaped.meta), "answer " + std::to_string(index) + " kept back by the fault plan");
    else
        m_panel.QueueFrame(m_base + afterMs + shaped.delayMs, m_linkGeneration, std::move(shaped.frame),
                           std::move(shaped.meta), shaped.copies);
    // Once set, this stays set: the current answer keeps its own outcome, and later calls return
    // false without logging or queuing.
    m_cancelled = m_cancelled || shaped.cancelRest;
    // Handlers use false to skip the effects of a command the panel did not answer, as
    // HandleEnterUpgrade does.
    return !shaped.silent;
}

void CSimQ1Exchange::Violation(const std::string& rule)
{
    m_panel.AddViolation("frame " + std::to_string(m_request.seqNo) + " cmd " + simcore::HexText(m_request.command) +
                         ": " + rule);
}

} // namespace simq1
