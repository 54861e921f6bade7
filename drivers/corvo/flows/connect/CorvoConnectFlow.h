// CCorvoConnectFlow: the actions of Q2_FSM that bring the panel from not
// connected to ready and keep it there. The scan, the connect and the
// broadcast connect, the initialisation after a connect, the check for
// frames the panel still holds and their fetch, the recovery of a
// re-connection, the command channel's watchdog, the disconnect, the entry
// into Ready and the keep-alive.
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action on the machine's thread; CancelGenerationOnBreak
// also on the connection plug-in's thread (the command channel's report),
// touching only the shared atomics, the attributes and the client events.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/link/ConnectParams.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CCorvoConnectFlow final : public CCorvoFlow {
public:
    explicit CCorvoConnectFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoConnectFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CCorvoFlowSet::Connect); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t RequestScan();
    int32_t FindDev();
    int32_t StartConnect();
    int32_t SendSyncSeqNo();
    int32_t WaitSyncSeqNo();
    int32_t InitDevice();
    int32_t OnConnectFailed();
    int32_t OnEnterConnected();
    int32_t CheckOrphanImage();
    int32_t OnNoOrphanImage();
    int32_t RequestOrphanImage();
    int32_t WaitReplenish();
    int32_t TryRecover();
    int32_t WatchCommandChannel();
    /// kMsgConnectionBroken (the link is gone), before the machine waits for a
    /// connect: ends an acquisition's task that the loss cut off.
    int32_t OnConnectionLost();
    int32_t StartConnectBC();
    int32_t WaitSyncSeqNoBC();
    int32_t DisConnect();
    int32_t OnEnterReady();
    int32_t KeepAlive();

    /// A running offset, gain or defect generation ends for a broken
    /// connection (texts: offset, gain, defect); false when none runs.
    bool CancelGenerationOnBreak(const char* const texts[3]);

    /// The flow's step waits: 1 when the connect goes on (the resyncs), it
    /// succeeded (the initialisation), or the wait ended Ready (the held
    /// frame's check) or the held frame comes (its re-send).
    struct Waits {
        using Wait = drv::StepWait<CCorvoConnectFlow>;
        static const Wait kWaitSyncSeqNo;
        static const Wait kInitDevice[4];
        static const Wait kCheckOrphanImage;
        static const Wait kWaitReplenish;
        static const Wait kWaitSyncSeqNoBC;
    };

private:
    /// The start of a connect: not reconnecting, Busy, `logText` logged, the
    /// connection opened with the "Connection" attributes (Cfg_RemoteIP's
    /// text replaced when `remoteOverride` is given, `extras` added); the
    /// plug-in's result.
    int32_t OpenConnection(const char* logText, const char* remoteOverride, drv::ConnectExtras extras);
    /// The connection plug-in refused the connect of `command` with `code`.
    bool ConnectRefused(int32_t command, int32_t code);
    bool InitFailed(int32_t code, bool timedOut);
    /// The initialisation's parts as its steps run them: a request sent
    /// (whether it went out), the user configuration adopted (false: the
    /// connect failed with the code), the hardware templates noted in the
    /// requested option, the connect failed (refused: after the answer;
    /// timed out: on silence).
    bool SendInitRead();
    bool AdoptInitConfig();
    bool SendGainListQuery();
    bool SendDefectListQuery();
    void NoteHwGainTemplate();
    void NoteHwDefectTemplate();
    void InitRefused(int32_t code);
    void InitTimedOut(int32_t code);
    /// The resync answered: the stop starts the initialisation.
    void StopAfterSync();
    /// The resync of a connect (broadcast connect) unanswered: the
    /// connection closed or the acquisition aborted, the connect failed.
    void EndFailedSync();
    void EndFailedSyncBC();
    /// The broadcast connect's resync answered: the factory configuration
    /// read (the configuration flow's).
    bool StartFactoryReadAfterSync();
    /// The held frame's re-send answered: the frame owed is posted; refused
    /// or silent: the fetch ends, Ready.
    void TakeReplenished();
    void EndHeldFrameFetch();
    void WriteOffsetBaseIfChanged();
    void LogPanelVersions();
    void ApplyConnectCorrection();
    bool FinishInit();
    /// The sequence resync through the broadcast within 100 ms; true.
    bool BroadcastSyncSeqNo();
    /// The states in which the panel exposes or sends an acquisition's
    /// frames, which a lost link ends.
    static bool IsAcquiringState(int32_t state);

    /// The last recovery attempt's tick.
    std::atomic<uint32_t> m_recoverTick{platform::GetTickCount()};
    /// The battery warning the watchdog has reported.
    std::atomic<int32_t> m_shownPowerWarning{0};
};

} // namespace corvo
