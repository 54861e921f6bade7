// The decoding of a parked answer that CDetectorQ2::GetAck matched: the
// result byte, and a successful answer by its command (DetectorQ2AckDecode.cpp),
// with the longer records - the panel's clock, the shock thresholds and the
// hardware template answers - apart (DetectorQ2AckRecords.cpp). Internal to
// the detector's sources; the waiting action's thread.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2Response.h"

namespace q2 {

/// The answer decoders, on the detector's public surface.
class CQ2Answers {
public:
    explicit CQ2Answers(CDetectorQ2& detector) : d(detector) {}

    /// The result byte's table; false only for the answer that counts as
    /// not arrived.
    bool Decode(CQ2Response& answer, uint32_t& result);
    /// Result 0x80, by command; false for the answer that counts as not arrived.
    bool Success(CQ2Response& answer, uint32_t& result);

    /// Commands 0x0E (the shock log's file), 0x12 (the exposure window's
    /// close), 0x27 (the sync box) and 0xE7 (a file's read).
    void ShockLog(CQ2Response& answer, uint32_t& result);
    void WindowClose(CQ2Response& answer, uint32_t& result);
    void Peripheral(CQ2Response& answer, uint32_t& result);
    void SpecifiedFile(CQ2Response& answer, uint32_t& result);
    void Single(CQ2Response& answer);
    void Prep(CQ2Response& answer);
    void PrepSingleTime(CQ2Response& answer);
    void ProcessOnOff(CQ2Response& answer, uint32_t& result);
    void QueryState(CQ2Response& answer);
    void Sleep(CQ2Response& answer);
    void Wakeup(CQ2Response& answer);
    void DeepSleep(CQ2Response& answer, uint32_t& result);
    void HwPost(CQ2Response& answer);
    void Acq2(CQ2Response& answer);
    void Temperature(CQ2Response& answer);
    void Humidity(CQ2Response& answer);
    void LastImageId(CQ2Response& answer);
    void StitchingQuery(CQ2Response& answer);
    void SelfTest(CQ2Response& answer, uint32_t& result);
    void AbortUpdate(CQ2Response& answer);

private:
    CDetectorQ2& d;
};

/// The longer answer records, on the detector's public surface.
class CQ2AnswerRecords {
public:
    explicit CQ2AnswerRecords(CDetectorQ2& detector) : d(detector) {}

    /// Command 0x0D: the clock set or read.
    void Clock(CQ2Response& answer, uint32_t& result);
    /// Command 0x15.
    void ShockThresholds(CQ2Response& answer);
    /// Command 0xE6.
    void Templates(CQ2Response& answer, uint32_t& result);
    /// A shock-log answer in the plain layout, and one of the level that the
    /// last shock-log request asked for (DetectorQ2Status.cpp): false when
    /// "ShockLog.txt" could not be written (logged with the reason).
    bool ShockLogAnswer(std::span<const uint8_t> payload);
    bool ShockLogAnswerByLevel(std::span<const uint8_t> payload);

private:
    CDetectorQ2& d;
};

} // namespace q2
