// The simulated Corvo panel: a panel of the family "corvo" on the simulated
// Q2 panel's core (sim/q2panel/SimQ2Panel.h), which SimConnection.so makes
// for the addresses "corvo" and "corvo:<unit>". The core parses, numbers,
// schedules, applies the fault plan and logs; this family adds its model
// (SimCorvoModel, kept in the core panel's Ext and so renewed by Reset), the
// handlers of the commands the model knows (SimCorvoHandlers.cpp), its
// image rules (SimCorvoImage.cpp: the product and preview scale its frames
// follow, the re-sends of requests 7 and 36 and their records), and the
// test control ISimCorvoPanelControl (this class, one per panel, a Group of
// the core panel).
//
// Threads: every operation from any thread; each takes the core panel's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/common/SimCommandFrame.h"
#include "sim/corvomodel/SimCorvoModel.h"
#include "sim/corvopanel/SimCorvoPanelControl.h"
#include "sim/q2panel/SimQ2Family.h"
#include "sim/q2panel/SimQ2Panel.h"

namespace simq2 {
class CSimQ2Exchange;
}

namespace simcorvo {

/// Corvo's command frames, as the core's parser reads them.
inline constexpr simcore::SimFrameFamily kCorvoFrames{"corvo", 1018};
/// The preview divisor of a Corvo product: 8 for 45 and 51, 1 for 52, else 2.
int32_t CorvoPreviewDivisor(int32_t productNo);
/// The product in the model's user block (the panel's lock held).
int32_t CorvoProductNo(simq2::CSimQ2Panel& core);
/// Corvo's panels on the core: the control release is not numbered; no deep
/// sleep; frames of the model's product at Corvo's preview scale, paced by
/// complete acknowledgements.
inline constexpr simq2::SimQ2PanelFamily kCorvoFamily{
    kSimCorvoPanelName, kCorvoFrames, true, false, &CorvoPreviewDivisor, &CorvoProductNo, true};

/// Command 38's exposure (SimCorvoOutExposure.cpp): none while the panel's
/// out-of-panel exposure is off (the exposure then comes at once); else
/// the panel is armed and the exposure comes `ms` after the second answer,
/// or never.
struct SimCorvoExposureHold {
    bool never = false;
    uint32_t ms = 0;
};
SimCorvoExposureHold HoldForOutExposure(simq2::CSimQ2Exchange& exchange);
/// The acquisition that 235 reports has ended: the panel is no longer armed.
void EndOutExposureAcquisition(simq2::CSimQ2Exchange& exchange);

/// How a handler of this family streams frames: through its exchange
/// (CSimQ2Exchange::Stream, StreamRepeated), which applies the family's
/// rules above, the loss and the held frame. The records of re-requests:
struct SimCorvoImageRecords {
    std::vector<SimCorvoReRequest> reRequests;
    uint32_t resendDelayMs = 0; ///< re-sends go this long after their answer
};

/// Answers a sync-box, stored-image, pre-offset template or auto sleep
/// request from the model, with the notices that follow
/// (SimCorvoService.cpp); the panel's lock held.
void HandleServiceCommand(simq2::CSimQ2Exchange& exchange);

class CSimCorvoPanel final : public ISimCorvoPanelControl {
public:
    /// The Corvo panel at `address` ("corvo", "corvo:<unit>"), made on first
    /// use; null for an address of another kind.
    static CSimCorvoPanel* Reach(const std::string& address);

    explicit CSimCorvoPanel(simq2::CSimQ2Panel& core) : m_core(core) {}

    /// The model of `core` (its lock held).
    static SimCorvoModel& Model(simq2::CSimQ2Panel& core) { return core.Ext<SimCorvoModel>(); }

    std::string Address() const override { return m_core.Address(); }
    void Reset() override { m_core.Reset(); }
    SimCorvoSettings Settings() const override;
    void SetSettings(const SimCorvoSettings& settings) override;
    SimCorvoStatus Status() const override;
    bool WaitIdle(uint32_t realTimeoutMs) override { return m_core.WaitIdle(realTimeoutMs); }
    SimCorvoFields Fields(SimCorvoBlock block) const override;
    bool SetFields(SimCorvoBlock block, const SimCorvoFields& fields) override;
    std::vector<uint8_t> Block(SimCorvoBlock block) const override;
    bool SetBlockBytes(SimCorvoBlock block, size_t offset, const std::vector<uint8_t>& bytes) override;
    std::vector<uint8_t> WifiBlock() const override;
    bool SetWifiBlock(const std::vector<uint8_t>& bytes) override;
    SimCorvoReadings Readings() const override;
    void SetReadings(const SimCorvoReadings& readings) override;
    SimCorvoAcquisition Acquisition() const override;
    void SetAcquisition(const SimCorvoAcquisition& acquisition) override;
    void AddFault(const SimCorvoFault& fault) override { m_core.AddFault(fault); }
    void ClearFaults() override { m_core.ClearFaults(); }
    void Push(uint8_t command, const std::vector<uint8_t>& payload) override { m_core.Push(command, payload); }
    void PushResponse(uint8_t command, uint8_t result, const std::vector<uint8_t>& payload, uint8_t subStatus,
                      int32_t seqNo) override
    {
        m_core.PushResponse(command, result, payload, subStatus, seqNo);
    }
    void PushRaw(const std::vector<uint8_t>& bytes) override { m_core.PushRaw(bytes); }
    void LoseLink() override { m_core.LoseLink(); }
    void RestoreLink() override { m_core.RestoreLink(); }
    void ReportImageChannel(int32_t state) override { m_core.ReportImageChannel(state, kReportWaitMs); }
    void StreamFrame(const SimCorvoFrameJob& job) override { m_core.StreamFrame(job); }
    void StreamFrames(const SimCorvoFrameJob& job, uint32_t count, uint32_t intervalMs) override;
    std::vector<uint16_t> FramePixels(SimCorvoStream stream, uint16_t frameNo) const override
    {
        return m_core.FramePixels(stream, frameNo);
    }
    std::pair<int32_t, int32_t> FrameSize(SimCorvoStream stream) const override;
    void SetNextFrameNumber(SimCorvoStream stream, uint16_t frameNo) override
    {
        m_core.SetNextFrameNumber(stream, frameNo);
    }
    std::vector<SimCorvoStreamedFrame> StreamedFrames() const override { return m_core.StreamedFrames(); }
    std::vector<SimCorvoAck> Acks() const override { return m_core.Acks(); }
    std::vector<SimCorvoReRequest> ReRequests() const override;
    SimCorvoHeldFrame HeldFrame() const override;
    void HoldFrame(const SimCorvoHeldFrame& held, uint32_t resendDelayMs) override;
    double ThreadCpuSeconds() const override { return m_core.ThreadCpuSeconds(); }
    void ReportCommandChannel(bool connected) override { m_core.ReportCommandChannel(connected, kReportWaitMs); }
    std::vector<SimCorvoLogEntry> Log() const override { return m_core.Log(); }
    std::vector<std::string> Violations() const override { return m_core.Violations(); }
    void ClearLog() override;

private:
    /// Real time a report may take to reach the driver.
    static constexpr uint32_t kReportWaitMs = 20000;
    simq2::CSimQ2Panel& m_core;
};

} // namespace simcorvo
