// CQ2FpdTemplate: selects one of the panel's correction template files, or
// turns the panel's gain or defect correction on or off, with one
// MANAGE_FILE request each. Its answer is awaited by the caller's wait
// action.
//
// It reaches its driver through the command link (its sender) and a log:
// the step host's (drv::IStepHost::StepLog), or the link host's when the
// driver has no step host, so any driver of Q2 frames can own one.
// Ownership: the driver's, after the link and the host it refers to.
// Threads: the driver's state machine's.
#pragma once

#include <cstdint>

class CLog;

namespace drv {
class IStepHost;
} // namespace drv

namespace q2 {

class CQ2CommandLink;

class CQ2FpdTemplate {
public:
    /// What was sent last.
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kSelectSent = 3;
    static constexpr int32_t kTurnOnSent = 4;

    CQ2FpdTemplate(CQ2CommandLink& link, drv::IStepHost& host) : m_link(link), m_host(&host) {}
    /// Logging through the link's host.
    explicit CQ2FpdTemplate(CQ2CommandLink& link) : m_link(link) {}
    CQ2FpdTemplate(const CQ2FpdTemplate&) = delete;
    CQ2FpdTemplate& operator=(const CQ2FpdTemplate&) = delete;

    /// Operation 3: makes file `fileIndex` of `kind` the one in use; the send result.
    bool Select(uint8_t kind, uint8_t fileIndex);
    /// Operation 4: `kind` 2 (gain) or 4 (defect) on (1) or off (0); the send result.
    bool TurnOn(uint8_t kind, uint8_t on);
    int32_t State() const { return m_state; }

private:
    CQ2CommandLink& m_link;
    CLog* TemplateLog();

    drv::IStepHost* m_host = nullptr;
    int32_t m_state = kIdle;
};

} // namespace q2
