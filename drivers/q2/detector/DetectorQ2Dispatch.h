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

#include "drivers/q2/codecs/status/PanelStatusRecords.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2Response.h"

namespace q2 {

/// The packet dispatch, on the detector's public surface.
class CQ2Dispatch {
public:
    explicit CQ2Dispatch(CDetectorQ2& detector) : d(detector) {}

    void CommandFrame(const uint8_t* data, int32_t length);
    void Response(CQ2Response& frame, const uint8_t* data, int32_t length);
    void SuccessfulResponse(CQ2Response& frame);
    void Park(CQ2Response& frame, const uint8_t* data, int32_t length);
    void ImagePacket(CQ2Response& frame, bool preview);
    void FilePacket(const uint8_t* data, int32_t length);
    void UpgradeStep(const uint8_t* data, int32_t length);
    /// The command channel broke: task, marks, calibration, link, state.
    void CommandChannelBreak();
    /// A template generation that the link's break cancels, by mode kind.
    void CancelCalibration();
    /// The panel finished a stop (answer, or finish report of 0x04).
    void StopFinished();
    /// The exposure data of a new acquisition are not known yet.
    void AcquisitionStarted();
    /// Trigger mode Inner with the cycle sub-flow.
    bool InnerCycleFlow();
    /// The orphan-image answer (0x69): posts kMsgNoOrphanImage, kMsgRetrieveFreshImages,
    /// kMsgQueryLastImageId or kMsgRetrieveOrphanImage.
    void OrphanImageAnswer(CQ2Response& answer);

private:
    CDetectorQ2& d;
};

/// The panel's pushes, on the detector's public surface.
class CQ2Pushes {
public:
    explicit CQ2Pushes(CDetectorQ2& detector) : d(detector) {}

    /// A push by its command (the read cursor at 0).
    void Handle(CQ2Response& push);
    /// True when `payload` holds `need` bytes; otherwise logs the push once
    /// for its command and returns false.
    bool Holds(uint8_t cmd, std::span<const uint8_t> payload, size_t need);

    void PrepExposure(CQ2Response& push, std::span<const uint8_t> p);
    void Sleep(std::span<const uint8_t> p);
    void Wakeup(std::span<const uint8_t> p);
    void SyncExposureDelay(uint8_t cmd, std::span<const uint8_t> p);
    void FreeSync(std::span<const uint8_t> p);
    void Initialization(std::span<const uint8_t> p);
    void Information(std::span<const uint8_t> p);
    void StitchingQuit(std::span<const uint8_t> p);
    void FirmwareDownload(std::span<const uint8_t> p);
    void OfflineUpload(std::span<const uint8_t> p);
    void FreeSyncLine(std::span<const uint8_t> p);
    void SyncExposureWindow(std::span<const uint8_t> p);

    // DetectorQ2PushReports.cpp
    void Heartbeat(std::span<const uint8_t> p);
    void PowerRecord(std::span<const uint8_t, kPowerStatusRecordSize> b);
    void AsyncFinish(CQ2Response& push, std::span<const uint8_t> p);
    void PanelBusy(std::span<const uint8_t> p);
    /// After a finish report: a set image-done flag is cleared, posting
    /// kMsgImageDone.
    void ClearImageDone();
    /// Registers a task that the panel started (`cmd`).
    void StartPanelTask(int32_t cmd);

private:
    CDetectorQ2& d;
};

} // namespace q2
