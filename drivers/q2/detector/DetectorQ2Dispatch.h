// The receive side of CDetectorQ2 (DetectorQ2Dispatch.cpp): frames sorted by
// their first word, the responses' side effects and parking, the channel
// reports; and the panel's pushes (DetectorQ2Pushes.cpp, with the heartbeat
// and the asynchronous finish report in DetectorQ2PushReports.cpp).
// Internal to the detector's sources; the connection's receive thread.
//
// A push acts only when its payload holds every byte its row reads; a
// shorter one has no effect and is logged once per command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2Response.h"

namespace q2 {

struct CDetectorQ2::Dispatch {
    static void CommandFrame(CDetectorQ2& d, const uint8_t* data, int32_t length);
    static void Response(CDetectorQ2& d, CQ2Response& frame, const uint8_t* data, int32_t length);
    static void SuccessfulResponse(CDetectorQ2& d, CQ2Response& frame);
    static void Park(CDetectorQ2& d, CQ2Response& frame, const uint8_t* data, int32_t length);
    static void ImagePacket(CDetectorQ2& d, CQ2Response& frame, bool preview);
    static void FilePacket(CDetectorQ2& d, const uint8_t* data, int32_t length);
    static void UpgradeStep(CDetectorQ2& d, const uint8_t* data, int32_t length);
    /// The command channel broke: task, marks, calibration, link, state.
    static void CommandChannelBreak(CDetectorQ2& d);
    /// A template generation that the link's break cancels, by mode kind.
    static void CancelCalibration(CDetectorQ2& d);
    /// The panel finished a stop (answer, or finish report of 0x04).
    static void StopFinished(CDetectorQ2& d);
    /// The exposure data of a new acquisition are not known yet.
    static void AcquisitionStarted(CDetectorQ2& d);
    /// Trigger mode Inner with the cycle sub-flow.
    static bool InnerCycleFlow(CDetectorQ2& d);
    /// The orphan-image answer (0x69): posts 138, 204, 192 or 139.
    static void OrphanImageAnswer(CDetectorQ2& d, CQ2Response& answer);
};

struct CDetectorQ2::Pushes {
    /// A push by its command (the read cursor at 0).
    static void Handle(CDetectorQ2& d, CQ2Response& push);
    /// True when `payload` holds `need` bytes; otherwise logs the push once
    /// for its command and returns false.
    static bool Holds(CDetectorQ2& d, uint8_t cmd, std::span<const uint8_t> payload, size_t need);

    static void PrepExposure(CDetectorQ2& d, CQ2Response& push, std::span<const uint8_t> p);
    static void Sleep(CDetectorQ2& d, std::span<const uint8_t> p);
    static void Wakeup(CDetectorQ2& d, std::span<const uint8_t> p);
    static void SyncExposureDelay(CDetectorQ2& d, uint8_t cmd, std::span<const uint8_t> p);
    static void FreeSync(CDetectorQ2& d, std::span<const uint8_t> p);
    static void Initialization(CDetectorQ2& d, std::span<const uint8_t> p);
    static void Information(CDetectorQ2& d, std::span<const uint8_t> p);
    static void StitchingQuit(CDetectorQ2& d, std::span<const uint8_t> p);
    static void FirmwareDownload(CDetectorQ2& d, std::span<const uint8_t> p);
    static void OfflineUpload(CDetectorQ2& d, std::span<const uint8_t> p);
    static void FreeSyncLine(CDetectorQ2& d, std::span<const uint8_t> p);
    static void SyncExposureWindow(CDetectorQ2& d, std::span<const uint8_t> p);

    // DetectorQ2PushReports.cpp
    static void Heartbeat(CDetectorQ2& d, std::span<const uint8_t> p);
    static void PowerRecord(CDetectorQ2& d, std::span<const uint8_t, 6> b);
    static void AsyncFinish(CDetectorQ2& d, CQ2Response& push, std::span<const uint8_t> p);
    static void PanelBusy(CDetectorQ2& d, std::span<const uint8_t> p);
    /// After a finish report: a set image-done flag is cleared, posting 31.
    static void ClearImageDone(CDetectorQ2& d);
    /// Registers a task that the panel started (`cmd`).
    static void StartPanelTask(CDetectorQ2& d, int32_t cmd);
};

} // namespace q2
