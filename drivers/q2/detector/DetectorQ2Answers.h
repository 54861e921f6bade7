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

/// The answer decoders (nested in CDetectorQ2 for its members).
struct CDetectorQ2::Answers {
    /// The result byte's table; false only for the answer that counts as
    /// not arrived.
    static bool Decode(CDetectorQ2& d, CQ2Response& answer, uint32_t& result);
    /// Result 0x87.
    static void ExposureTimeout(CDetectorQ2& d);
    /// Result 0x80, by command; false for the answer that counts as not arrived.
    static bool Success(CDetectorQ2& d, CQ2Response& answer, uint32_t& result);

    static void Single(CDetectorQ2& d, CQ2Response& answer);
    static void Prep(CDetectorQ2& d, CQ2Response& answer);
    static void PrepSingleTime(CDetectorQ2& d, CQ2Response& answer);
    static void ProcessOnOff(CDetectorQ2& d, CQ2Response& answer, uint32_t& result);
    static void QueryState(CDetectorQ2& d, CQ2Response& answer);
    static void Sleep(CDetectorQ2& d, CQ2Response& answer);
    static void Wakeup(CDetectorQ2& d, CQ2Response& answer);
    static void DeepSleep(CDetectorQ2& d, CQ2Response& answer, uint32_t& result);
    static void HwPost(CDetectorQ2& d, CQ2Response& answer);
    static void Acq2(CDetectorQ2& d, CQ2Response& answer);
    static void Temperature(CDetectorQ2& d, CQ2Response& answer);
    static void Humidity(CDetectorQ2& d, CQ2Response& answer);
    static void LastImageId(CDetectorQ2& d, CQ2Response& answer);
    static void StitchingQuery(CDetectorQ2& d, CQ2Response& answer);
    static void SelfTest(CDetectorQ2& d, CQ2Response& answer, uint32_t& result);
    static void AbortUpdate(CDetectorQ2& d, CQ2Response& answer);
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
    /// last shock-log request asked for (DetectorQ2Status.cpp).
    void ShockLogAnswer(std::span<const uint8_t> payload);
    void ShockLogAnswerByLevel(std::span<const uint8_t> payload);

private:
    CDetectorQ2& d;
};

} // namespace q2
