// The result byte of a panel's answer as the drivers of Q2 frames decode it:
// the driver's result code and its log line, and what the byte asks of the
// driver besides: a success decoded by its command, the next sequence number
// after an out-of-sequence or busy answer, the exposure's time-out and its
// interruption.
//
// What differs between the drivers (the table's column, the busy answer's
// code, a cycle acquisition's own time-out, the messages posted) is the
// rule's; what they do with the answer and their detector, the host's
// (IQ2AnswerResultHost).
// Threads: the waiting action's machine thread; the answer is the caller's
// copy.
#pragma once

#include <cstdint>

#include "drivers/q2/common/Q2ResultMaps.h"
#include "platform/log/Log.h"

namespace q2 {

class CQ2CommandLink;
class CQ2Response;

/// The exposure window that the events of a cycle acquisition carry: it has
/// no window of its own.
inline constexpr int32_t kCycleAcqWindow = -1000;

/// What the decoding asks of a driver.
class IQ2AnswerResultHost {
public:
    virtual CLog* AnswerLog() = 0;
    /// Result 0x80: the answer decoded by its command, `result` 0 on entry;
    /// false for an answer that counts as not arrived.
    virtual bool Success(CQ2Response& answer, int32_t& result) = 0;
    virtual int32_t ReadInt(int32_t attrId) = 0;
    virtual void FireEvent(int32_t eventId, int32_t param1, int32_t param2, const char* text) = 0;
    /// Posts `message` to the main machine.
    virtual void Post(uint32_t message) = 0;
    /// An exposure time-out in inner trigger: `window` kept as the exposure's
    /// delay, now as the last image packet's tick.
    virtual void KeepInnerTimeout(int32_t window) = 0;
    /// Result 0x89: the task that runs cancelled.
    virtual void CancelRunningTask() = 0;
    virtual CQ2CommandLink& Link() = 0;

protected:
    ~IQ2AnswerResultHost() = default;
};

/// The part of IQ2AnswerResultHost that a Q2 driver's detector answers
/// alike: its log, attributes, events, posts and command link (Detector's
/// Log, ReadAttrInt, FireEvent, Post and Link). Refers to the detector,
/// which outlives it.
template <class Detector>
class CQ2DetectorAnswerResultHost : public IQ2AnswerResultHost {
public:
    explicit CQ2DetectorAnswerResultHost(Detector& detector) : m_detector(detector) {}

    CLog* AnswerLog() override { return m_detector.Log.Get(); }
    int32_t ReadInt(int32_t attrId) override { return m_detector.ReadAttrInt(attrId); }
    void FireEvent(int32_t eventId, int32_t param1, int32_t param2, const char* text) override
    {
        m_detector.FireEvent(eventId, param1, param2, text);
    }
    void Post(uint32_t message) override { m_detector.Post(message); }
    CQ2CommandLink& Link() override { return m_detector.Link(); }

protected:
    ~CQ2DetectorAnswerResultHost() = default;

    Detector& m_detector;
};

/// What differs between the drivers.
struct Q2AnswerResultRule {
    /// The column of the result-byte table.
    Q2PanelFamily family;
    /// A busy answer's code is its sub-code's (MapBusyCode); else always 1007.
    bool busyBySubCode;
    /// A time-out of a cycle acquisition (inner trigger, its sub-flow) is
    /// reported with kCycleAcqWindow and `cycleTimeoutMessage` alone.
    bool cycleAcqTimeout;
    uint32_t cycleTimeoutMessage;
    /// The messages of a time-out in inner trigger and in any other trigger.
    uint32_t innerTimeoutMessage;
    uint32_t timeoutMessage;
    /// The message of an interrupted exposure (result 0x89).
    uint32_t interruptedMessage;
};

/// `answer`'s result byte decoded through `host` into `result`; false only
/// for a success that the host counts as not arrived. `effects` false: the
/// code alone (a success still through the host), nothing logged, posted,
/// fired or set.
/// - 0x80: 0, or what the host's Success makes of it; "ACK OK" once arrived;
/// - 0x85: 1006, the next sequence number 2;
/// - 0x86: 1007 or the sub-code's, the next sequence number the answer's;
/// - 0x87: 0, the time-out reported (Evt_ExposureTimeout with the window;
///   in inner trigger the window kept, the inner message and a "possible
///   bad image" warning; else the other message);
/// - 0xC3: the FTP outcome's code and line;
/// - any other: the table's row (0x89 first cancels the task and posts).
bool DecodeAnswerResult(IQ2AnswerResultHost& host, CQ2Response& answer, const Q2AnswerResultRule& rule, bool effects,
                        int32_t& result);

} // namespace q2
