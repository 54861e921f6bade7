// CQ2ConnectFlow: the connection flow of Q2_FSM. The scan request and its
// wait, the connect through the plug-in (direct or broadcast), the sequence
// sync, the panel's initialisation in six acknowledged steps, the
// post-connect checks, the failure path, the automatic reconnection after a
// link loss or an address change, and the disconnect.
//
// The flags the client's thread (OnDeviceFound) and the receive thread
// share with the flow are shared scalars (Q2SharedState); the decoding of
// the configuration, the records and the release of the panel's control
// stay with the detector.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: every action on Q2_FSM's thread. The few bounded blocking waits
// (the pauses after a close, the reconnect's sync poll) are interruptible
// sleeps on the platform tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2ConnectFlow final : public CQ2Flow {
public:
    explicit CQ2ConnectFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2ConnectFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ2FlowSet::ConnectFlow); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t StartFindDevice();
    int32_t FindDev();
    int32_t StartConnect();
    int32_t StartConnectBC();
    int32_t SendSyncSeqNo();
    int32_t WaitConnectSync();
    int32_t WaitConnectSyncBC();
    int32_t InitDevice();
    int32_t EnterPostConnect();
    int32_t CheckOrphanImage();
    int32_t NoOrphanImage();
    int32_t OnConnectSucceed();
    int32_t OnConnectFailed();
    int32_t AutoReconnect();
    int32_t ReconnectToNewAddress();
    int32_t DisConnect();

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2ConnectFlow>;
        static const Wait kConnectSync;
        static const Wait kConnectSyncBC;
        static const Wait kInitDevice[6];
        static const Wait kOrphanImageCheck;
        static std::span<const drv::WaitEntry<CQ2ConnectFlow>> All();
    };

private:
    int32_t ConnectWithParams(bool broadcast, bool doubled);
    void LogConnectParams();
    void SendInitStep(CQ2Request& request);
    int32_t InitDeviceConfigRead();
    void WriteOffsetBase(const DeviceConfigRecord& rom);
    void LogPanelDescription(const DeviceConfigRecord& rom);
    void ReadTemplateListName();
    int32_t InitDeviceFinish();
    void ApplyConnectCorrection();
    int32_t FailInitDevice(int32_t code, const char* disconnectText);
    int32_t ConnectSynced(const drv::StepCheck& check);
    void PostConnectSyncFailed();
    /// After a sync without answer: the link closed (unless the panel was
    /// left connected or is in deep sleep), else its acquisition aborted.
    void DropUnsyncedConnection();
    void UnknownUnlessDeepSleep();
    int32_t ReadFactoryConfigAfterSync(const drv::StepCheck& check);
    void CloseAfterFailedSync();
    void SetStateUnknown();
    void FailInitDeviceStep(int32_t code);
    void InitAskSelfTest();
    void InitAskNetworkSettings();
    void InitAskConfig();
    int32_t InitTakeConfig(const drv::StepCheck& check);
    void InitAskDefectTemplates();
    int32_t InitDeviceFinishStep(const drv::StepCheck& check);

    std::atomic<uint32_t> m_lastAutoReconnect{0};
    std::atomic<uint32_t> m_lastAddressReconnect{0};
    std::atomic<int32_t> m_triggerBeforeRead{0};
    std::atomic<bool> m_imagesLeftForConnect{false}; ///< the next report of images left belongs to this connect
};

} // namespace q2
