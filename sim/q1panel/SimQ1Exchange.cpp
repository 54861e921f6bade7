#include "sim/q1panel/SimQ1Exchange.h"

#include <cstdio>

#include "sim/common/SimCommandFrame.h"
#include "sim/q1panel/SimQ1Panel.h"
#include "sim/q1panel/SimQ1Wire.h"

namespace simq1 {

CSimQ1Exchange::CSimQ1Exchange(CSimQ1Panel& panel, SimQ1Request request, std::vector<SimQ1Fault> faults,
                               uint32_t base, uint32_t linkGeneration)
    : m_panel(panel), m_request(std::move(request)), m_faults(std::move(faults)), m_base(base),
      m_linkGeneration(linkGeneration)
{
}

void CSimQ1Exchange::Answer(uint8_t ack, std::vector<uint8_t> data, uint32_t afterMs)
{
    const int32_t index = m_answers++;
    if (m_cancelled) return;

    simcore::SimAnswer answer;
    answer.seqNo = m_request.seqNo;
    answer.result = ack;
    answer.command = m_request.command;
    answer.payload = std::move(data);
    simcore::ApplyAnswerFaults(m_faults, index, answer);
    std::string note;
    std::vector<uint8_t> frame = simcore::BuildAnswerFrame(answer, note);

    SimQ1LogEntry meta;
    meta.direction = SimQ1Direction::ToDriver;
    meta.channel = m_request.channel;
    meta.seqNo = answer.seqNo;
    meta.command = answer.command;
    meta.result = answer.result;
    meta.payload = std::move(answer.payload);
    meta.note = note;
    if (answer.silent)
        m_panel.LogDropped(meta, "answer " + std::to_string(index) + " kept back by the fault plan");
    else
        m_panel.QueueFrame(m_base + afterMs + answer.delayMs, m_linkGeneration, std::move(frame), std::move(meta),
                           answer.copies);
    if (answer.cancelRest) m_cancelled = true;
}

void CSimQ1Exchange::Notice(std::vector<uint8_t> data, uint32_t afterMs)
{
    if (m_cancelled) return;
    std::vector<uint8_t> frame = simcore::BuildResponse(m_request.seqNo, kAckOk, kCmdNotice, 0, data);
    SimQ1LogEntry meta;
    meta.direction = SimQ1Direction::ToDriver;
    meta.channel = m_request.channel;
    meta.seqNo = m_request.seqNo;
    meta.command = kCmdNotice;
    meta.result = kAckOk;
    meta.payload = std::move(data);
    meta.note = "notice";
    m_panel.QueueFrame(m_base + afterMs, m_linkGeneration, std::move(frame), std::move(meta));
}

void CSimQ1Exchange::Violation(const std::string& rule)
{
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", m_request.command);
    m_panel.AddViolation("frame " + std::to_string(m_request.seqNo) + " cmd " + code + ": " + rule);
}

} // namespace simq1
