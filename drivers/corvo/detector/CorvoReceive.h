// The receive side of corvo::CDetectorQ2: the frames of the connection's
// delivery thread sorted by kind and the responses parked
// (CorvoReceive.cpp), the panel's pushes (CorvoPushes.cpp), and the
// decoding of a parked answer for the waiting action (CorvoAcks.cpp): each
// a small class over the detector's public surface, made where it is used.
// Internal to the detector's sources.
//
// Every read of panel bytes is bounded: a field a push or answer lacks
// reads 0; a block copy (the Wi-Fi status record, the power record, the
// status read-out, the factory configuration) needs all its bytes or
// changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/q2/codecs/status/PanelStatusRecords.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/proto/Q2ResponseReads.h"

namespace corvo {

/// Values the panel puts in its answers and pushes.
inline constexpr uint16_t kExposureProhibitedWord = 0xA500;
inline constexpr uint16_t kExposureEnabledWord = 0x5A00;
/// The sub-status of an "exposure enabled" answer that enables the exposure
/// at once (no exposure delay in the answer).
inline constexpr uint8_t kEnabledAtOnce = 1;
inline constexpr uint8_t kPanelBegins = 0x1A;
inline constexpr uint8_t kPanelDone = 0xA1;
/// How long an enabled exposure stays possible beyond its delay, in ms.
inline constexpr int32_t kExposureWindowMs = 30000;
/// The bit of a parked answer's byte 3 (0 on the wire) that says its
/// decoding has run once.
inline constexpr uint8_t kDecodedMark = 0x01;
inline constexpr uint32_t kDecodedMarkByte = 3;

/// Big-endian 16 bits at `i` of a payload, 0 unless both bytes are there.
inline uint16_t Be16Or0(std::span<const uint8_t> p, size_t i)
{
    return i + 2 <= p.size() ? static_cast<uint16_t>((p[i] << 8) | p[i + 1]) : 0;
}

/// The command frames of the delivery thread (CorvoReceive.cpp).
class CCorvoReceivePath {
public:
    explicit CCorvoReceivePath(CDetectorQ2& detector) : d(detector) {}

    void CommandFrame(q2::CQ2Response& frame, const uint8_t* data, int32_t length);
    /// The control release (command 0, two zero bytes) with SendCmd.
    void SendRelease();

private:
    void Response(q2::CQ2Response& frame, const uint8_t* data, int32_t length);
    void OutOfSequence(uint8_t cmd);
    void SuccessfulResponse(q2::CQ2Response& frame);
    void OrphanCheckAnswer(q2::CQ2Response& frame);

    CDetectorQ2& d;
};

/// The panel's pushes (CorvoPushes.cpp), on the delivery thread.
class CCorvoPushes {
public:
    explicit CCorvoPushes(CDetectorQ2& detector) : d(detector) {}

    void Handle(q2::CQ2Response& push);

private:
    void Sleep(std::span<const uint8_t> p);
    void Wakeup(std::span<const uint8_t> p);
    void SyncExposureDelay(std::span<const uint8_t> p);
    void Heartbeat(std::span<const uint8_t> p);
    void PowerStatus(std::span<const uint8_t, q2::kPowerStatusRecordSize> b);
    void HeartbeatRelease();
    void FreeSync(std::span<const uint8_t> p);
    /// The free-sync start from the exposure delay on (taken from the user
    /// configuration when `delayFromRom`): task 1004 the panel began.
    void FreeSyncStarted(bool delayFromRom);
    void Initialization(std::span<const uint8_t> p);
    void FirmwareDownload(std::span<const uint8_t> p);
    void HistoricalUpload(std::span<const uint8_t> p);
    void AsyncFinish(std::span<const uint8_t> p);
    void PanelOffsetRun(std::span<const uint8_t> p);
    void FreeSyncLine(std::span<const uint8_t> p);
    void SyncExposureWindow(std::span<const uint8_t> p);

    CDetectorQ2& d;
};

/// The decoding of a parked answer for GetAck (CorvoAcks.cpp), on the
/// machine's thread.
class CCorvoAnswers {
public:
    explicit CCorvoAnswers(CDetectorQ2& detector) : d(detector) {}

    /// The result byte's table and, for 0x80, the command's row. `effects`:
    /// this parked answer's first decoding (events, posts, writes, logs).
    int32_t Decode(q2::CQ2Response& answer, bool effects);

private:
    class ResultHost;

    int32_t Success(q2::CQ2Response& answer, bool effects);
    /// What a successful answer does on its first decoding, by its command.
    void FirstDecoding(q2::CQ2Response& answer, std::span<const uint8_t> p, uint8_t cmd);
    void Prep(q2::CQ2Response& answer);
    void StatusReadout(std::span<const uint8_t> p);
    void ShockThresholds(std::span<const uint8_t> p);
    void HwPost(q2::CQ2Response& answer);
    void PrepSingleTime(q2::CQ2Response& answer);
    void Acq2(q2::CQ2Response& answer);
    int32_t Clock(std::span<const uint8_t> p, bool effects);
    void Temperature(q2::CQ2Response& answer);
    void Humidity(q2::CQ2Response& answer);
    int32_t FactoryConfig(std::span<const uint8_t> p, bool effects);
    void AbortUpdate(std::span<const uint8_t> p);
    int32_t Templates(std::span<const uint8_t> p, unsigned cmd, bool effects);

    CDetectorQ2& d;
};

} // namespace corvo
