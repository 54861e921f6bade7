// corvo::CDetectorQ2::GetAck: the waiting action's look-up of the panel's
// answer in the response ring, and its decoding: the result byte becomes
// the driver's code, and a successful answer is decoded by its command into
// attributes, members, events and posts.
//
// The answer stays parked until the next transaction empties the ring, so
// the waiting action may meet it on many ticks. Its result is decoded every
// time; what it does (events, posts, writes, log lines) happens on its
// first decoding only, which the parked copy's mark byte records.
//
// Threads: the machine's thread. The count is read under the ring's lock,
// the head looked at and marked under it; the decoding works on a copy, so
// the receive thread may park meanwhile.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <span>
#include <string>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/detector/CorvoReceive.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/q2/common/Q2ParkedAnswer.h"
#include "drivers/q2/common/Q2AnswerResult.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/shared/link/SendLoop.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"
#include "platform/clock/TickClock.h"
#include "platform/clock/WallClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

/// *result while no answer has come.
constexpr int32_t kNotArrived = 2;


// The first byte of a clock answer. kClockFailed ends both the set and the read with an error;
// kClockSet only chooses a log line; kClockRecord must be there before Clock reads a date and time
// from the bytes after it.
constexpr uint8_t kClockFailed = q2::kQ2DetailExecuteTimeout;
constexpr uint8_t kClockSet = 0x80;
constexpr uint8_t kClockRecord = 0xFF;
// The length alone tells the two clock answers apart. A set answers with 2 bytes; a read answers
// with 8: the first byte, two for the year, then one each for month, day, hour, minute and second.
constexpr size_t kClockSetAnswer = 2;
constexpr size_t kClockReadAnswer = 8;
constexpr size_t kStatusReadoutSize = 64;
constexpr size_t kFactoryConfigSize = 512;

/// The result byte's rule: the second family's column, one code for every
/// busy answer, and one time-out for every inner-trigger flow.
constexpr q2::Q2AnswerResultRule kResultRule{
    .family = q2::Q2PanelFamily::kCorvo,
    .busyBySubCode = false,
    .cycleAcqTimeout = false,
    .cycleTimeoutMessage = 0,
    .innerTimeoutMessage = corvomsg::kMsgImageDataBegins,
    .timeoutMessage = corvomsg::kMsgClearFinished,
    .interruptedMessage = corvomsg::kMsgAcqAckWhileOutExpArmed,
};

/// A difference of seconds as a client event carries it.
int32_t EventSeconds(int64_t seconds)
{
    // A panel clock that is centuries off gives a difference that 32 bits cannot hold. It is
    // pinned to the nearest limit, so 250000000000 seconds goes out as 2147483647 and keeps its
    // sign instead of wrapping.
    return static_cast<int32_t>(
        std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

/// The computer's local time now.
boost::posix_time::ptime HostLocalTime()
{
    // The panel's date and time carry no zone, so they are compared with the computer's local wall
    // time and not with UTC. localtime_r fills the caller's own buffer, which a call on another
    // thread cannot overwrite.
    const std::time_t now = platform::WallClockNow();
    std::tm local{};
    localtime_r(&now, &local);
    return boost::posix_time::ptime_from_tm(local);
}

} // namespace

// The return value says whether an answer to `cmd` was met; `*result` says how it went, so a
// refusal returns true with a nonzero code. The matching answer is never popped here: the caller
// drops it or clears the ring. With `dropOthers` false a foreign answer at the head hides whatever
// is behind it; with true it is thrown away for good.
bool CDetectorQ2::GetAck(uint8_t cmd, int32_t* result, bool dropOthers)
{
    int32_t code = kNotArrived;
    bool found = false;
    try {
        CSafeRingQueue<CDataBlock, 10>& ring = ResponseRing();
        // Read once, this bounds the loop: blocks parked while it runs wait for a later call. With
        // three parked, the first two foreign and `dropOthers` true, two are popped and the third
        // is decoded.
        const uint32_t count = ring.Count();
        // The answer is decoded from a copy made in memory kept from call
        // to call.
        Kept<CDataBlock>::Lease copy(m_decodedCopies);
        bool decodedBefore = false;
        for (uint32_t i = 0; i < count && !found; ++i) {
            bool foreign = false;
            const bool any = ring.VisitFront([&](CDataBlock& head) {
                // The visitor only flags a foreign head. It is popped after the visit has
                // returned, because the visit itself runs under the ring's lock.
                if (q2::CommandOfParked(head) != cmd) {
                    foreign = true;
                    return;
                }
                found = true;
                *copy = head;
                // A block that names a command holds bytes 0 to 9 at least.
                uint8_t& mark = head.Data()[kDecodedMarkByte];
                // The old mark has to be read before it is set, or a first decoding would pass for
                // a repeat and its events and posts would be lost. Or-ing the bit in leaves the
                // other bits of that byte as they were.
                decodedBefore = (mark & kDecodedMark) != 0;
                mark = static_cast<uint8_t>(mark | kDecodedMark);
            });
            // Ends the search when the ring has nothing at its head, or when a foreign answer is
            // there and must stay for whoever waits for it.
            if (!any || (foreign && !dropOthers)) break;
            if (foreign) ring.Pop();
        }
        if (found) {
            q2::CQ2Response answer(copy->Data(), copy->Length());
            code = CCorvoAnswers{*this}.Decode(answer, !decodedBefore);
        }
    } catch (...) {
        Caught("GetAck");
        // An exception before the match leaves the answer "not arrived", so the wait goes on; one
        // after it ends the wait with an error. The mark is already set by then, so effects that a
        // throwing first decoding did not reach are not made up on a later tick.
        code = found ? fpd::kDetGeneralError : kNotArrived;
    }
    // Written on every call, also when nothing was found, when it becomes kNotArrived. ClearReady
    // relies on this: its second GetAck overwrites what the first one left.
    if (result != nullptr) *result = code;
    return found;
}

/// The detector and its answers as the result byte's host; `effects`: this
/// parked answer's first decoding.
class CCorvoAnswers::ResultHost final : public q2::CQ2DetectorAnswerResultHost<CDetectorQ2> {
public:
    ResultHost(CCorvoAnswers& answers, bool effects)
        : q2::CQ2DetectorAnswerResultHost<CDetectorQ2>(answers.d), m_answers(answers), m_effects(effects)
    {
    }

    bool Success(q2::CQ2Response& answer, int32_t& result) override
    {
        result = m_answers.Success(answer, m_effects);
        return true;
    }
    void KeepInnerTimeout(int32_t window) override
    {
        // The window takes the place of the frame information, and the image wait starts afresh
        // from now, since SeqAcquiring measures its limit from lastImageTick.
        m_detector.Shared().acqFrameInfo.store(window, std::memory_order_relaxed);
        m_detector.Shared().lastImageTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    }
    void CancelRunningTask() override
    {
        // Only a positive value names a running task. CancelTask is handed the number before the
        // slot is emptied.
        const int32_t running = m_detector.Shared().currentCommand.load(std::memory_order_relaxed);
        if (running > 0) {
            m_detector.CancelTask(running);
            m_detector.Shared().currentCommand.store(0, std::memory_order_relaxed);
        }
    }

private:
    CCorvoAnswers& m_answers;
    bool m_effects;
};

int32_t CCorvoAnswers::Decode(q2::CQ2Response& answer, bool effects)
{
    // The receive path resends an out-of-sequence answer and never parks it;
    // a decode that meets one anyway answers out of sequence, with the next
    // number set to 2. Every success counts as arrived.
    ResultHost host{*this, effects};
    // `effects` goes in by two ways: inside the host, for its call back into Success, and as an
    // argument, for what the shared decoding does itself. Both must carry the same value.
    int32_t result = fpd::kOk;
    q2::DecodeAnswerResult(host, answer, kResultRule, effects, result);
    return result;
}

// Gives the code of an answer whose result byte already reported success. Commands in this switch
// can still turn it into an error from the payload, and do so on each decoding; the others go to
// FirstDecoding and end with kOk.
int32_t CCorvoAnswers::Success(q2::CQ2Response& answer, bool effects)
{
    // The waiting action meets a parked answer on many ticks: its result
    // counts on each, its effects (events, posts, writes, log lines) happen
    // once, on the first decoding (FirstDecoding).
    CLog* log = effects ? d.Log.Get() : nullptr;
    const std::span<const uint8_t> p = q2::WholePayload(answer);
    const uint8_t cmd = q2::ByteAt(answer.Cmd());
    // The handlers that are given the answer itself read their words through its cursor, so
    // reading has to begin at the first word. Those given `p` index the payload and do not depend
    // on the cursor.
    answer.ResetCursor();
    // The rows whose outcome depends on the payload answer on every call.
    switch (cmd) {
    case q2::Q2CMD_PROCESS_ON_OFF: {
        // Zero means success, and a payload without this byte reads as zero too.
        const bool ok = q2::ByteOr0(p, 0) == 0;
        if (log != nullptr)
            log->info(ok ? "CDetectorQ2::On/Off the Specified Process Success."
                         : "CDetectorQ2::On/Off the Specified Process Failed.");
        return ok ? fpd::kOk : fpd::kUnknownError;
    }
    case q2::Q2CMD_SET_SHOCK_TIME: return Clock(p, effects);
    case q2::Q2CMD_GET_PERIPHERAL: {
        const bool ok = q2::ByteOr0(p, 0) == 0;
        if (log != nullptr)
            log->info(ok ? "CDetectorQ2::Get SyncBox Peripheral Success." : "CDetectorQ2::Get SyncBox Peripheral Failed.");
        return ok ? fpd::kOk : fpd::kDetOccupied;
    }
    case q2::Q2CMD_READ_DRCONFIG_SN: return FactoryConfig(p, effects);
    case q2::Q2CMD_READ_SHOCK_LOG:
        // The file is what the task delivers: one that cannot be written
        // ends it with 11, on the first reading and every later one.
        if (effects) {
            const bool written = d.DecodeShockLog(p.data(), static_cast<int32_t>(p.size()));
            // The outcome of the write is kept beyond this call because later ticks do not write
            // the file again and still have to return the same code. The next log's first decoding
            // replaces it.
            d.Shared().shockLogNotWritten.store(!written, std::memory_order_relaxed);
            if (log != nullptr)
                log->info("CDetectorQ2::Read user shock sensor log, total %d items", q2::ByteOr0(p, 0));
        }
        return d.Shared().shockLogNotWritten.load(std::memory_order_relaxed) ? fpd::kOpenFileFailed : fpd::kOk;
    case q2::Q2CMD_MANAGE_FILE: return Templates(p, cmd, effects);
    case q2::Q2CMD_READ_SPECIFIED_FILE: {
        // Only this one value means that the file is missing; any other first byte lets the
        // transfer go on.
        const bool missing = q2::ByteOr0(p, 0) == q2::kQ2DetailExecuteTimeout;
        if (log != nullptr)
            log->info(missing ? "CDetectorQ2::Read the specified file error, no such file."
                              : "CDetectorQ2::Read the specified file success, and begin transmit...");
        return missing ? fpd::kDetCannotOpenFile : fpd::kOk;
    }
    default:
        break;
    }
    // This is the single gate for the handlers below. They fire events, post and log without
    // looking at `effects`, so they must not be called from anywhere that skips this test.
    if (effects) FirstDecoding(answer, p, cmd);
    return fpd::kOk;
}

// Returns nothing, so no handler here can change the code the waiting action gets: a command
// without a case, or a payload its handler ignores, still ends as kOk.
void CCorvoAnswers::FirstDecoding(q2::CQ2Response& answer, std::span<const uint8_t> p, uint8_t cmd)
{
    CLog* log = d.Log.Get();
    switch (cmd) {
    case q2::Q2CMD_SINGLE: {
        const uint16_t w = q2::ReadU16Or0(answer);
        d.Shared().acqFrameInfo.store(w, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::Acquiring: Get Delay Time(%d)", w);
        d.FireEvent(ids::Evt_AmassingTime, w);
        break;
    }
    case q2::Q2CMD_PREP: Prep(answer); break;
    case q2::Q2CMD_PREP_SINGLE_TIME: PrepSingleTime(answer); break;
    case q2::Q2CMD_QUERYSTATE: StatusReadout(p); break;
    case q2::Q2CMD_SLEEP:
        d.Shared().sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // Reported once: this answer or the panel's push, whichever comes first.
        if (const int32_t running = d.Shared().currentCommand.exchange(0); running != 0)
            d.SucceedTask(running);
        d.Post(corvomsg::kMsgPanelSleeping);
        // The answer can be decoded after the machine has gone to its disconnected state. The
        // detector is then shown as unknown, since nothing more can be said of a panel that is out
        // of reach.
        d.SetDetectorState(d.MachineState() == static_cast<int32_t>(corvostate::kDisconnected) ? ids::Enm_State_Unknown
                                                                                              : ids::Enm_State_Sleeping);
        break;
    case q2::Q2CMD_WAKEUP:
        // Unlike the sleep answer, this one is believed only with the done value. Any other byte
        // leaves the task running and posts nothing, and since the answer is now marked, looking
        // at it again changes nothing.
        if (q2::ByteOr0(p, 0) == kPanelDone) {
            d.Shared().sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
            if (const int32_t running = d.Shared().currentCommand.exchange(0); running != 0)
                d.SucceedTask(running);
            d.Post(corvomsg::kMsgPanelAwake);
            d.MarkReady();
        }
        break;
    case q2::Q2CMD_EXPOSURE_WINDOW_CLOSE:
        if (log != nullptr) log->info("CDetectorQ2::Exposure Window Closed");
        break;
    case q2::Q2CMD_READ_SHOCK_THRESHOLD: ShockThresholds(p); break;
    case q2::Q2CMD_HW_POST: HwPost(answer); break;
    case q2::Q2CMD_ACQ2:
    case q2::Q2CMD_ACQ2_PREEXP: Acq2(answer); break;
    case q2::Q2CMD_READ_DEV_INFO: d.DecodeDeviceInfo(p.data(), static_cast<int32_t>(p.size())); break;
    case q2::Q2CMD_TEMPERATURE: Temperature(answer); break;
    case q2::Q2CMD_HUMIDITY: Humidity(answer); break;
    case q2::Q2CMD_CORRECTIONFILE_UPDATE:
        if (log != nullptr) log->info("CDetectorQ2::Download correction file success");
        break;
    case q2::Q2CMD_RELOAD_FW:
        if (log != nullptr) log->info("CDetectorQ2::Reload success!");
        break;
    case q2::Q2CMD_ABORT_UPDATE: AbortUpdate(p); break;
    case q2::Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG:
        d.BuildHistoricalImageListXml(p.data(), static_cast<int32_t>(p.size()));
        break;
    default:
        break;
    }
}

void CCorvoAnswers::Prep(q2::CQ2Response& answer)
{
    CLog* log = d.Log.Get();
    // The word is a notice, not a delay: prohibited or enabled. Any other value is passed over
    // without an event.
    const uint16_t w = q2::ReadU16Or0(answer);
    if (w == kExposureProhibitedWord) {
        if (log != nullptr) log->info("CDetectorQ2::Clear: Exposure Prohibit");
        d.FireEvent(ids::Evt_ExposureProhibit, 0);
    } else if (w == kExposureEnabledWord) {
        // Replaces the image limit that DispatchStartAcq stored when the acquisition began. The
        // limit is a fixed length, while the event below carries the window time read from the
        // panel's attribute.
        d.Shared().noImageTimeout.store(kExposureWindowMs, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::Clear: Exposure Enable");
        d.FireEvent(ids::Evt_ExposureEnable, d.ReadAttrInt(ids::Attr_UROM_ExpWindowTime));
    }
}

// Needs at least 66 bytes: two ahead of the read-out and its 64. A shorter payload, or one whose
// second byte does not announce results, leaves the previous read-out in place.
void CCorvoAnswers::StatusReadout(std::span<const uint8_t> p)
{
    // The read-out changes only as a whole; its bytes are read by their
    // attributes without a lock, so each is stored atomically.
    if (q2::ByteOr0(p, 1) != q2::kQ2QueryStateResultsFollow || p.size() < 2 + kStatusReadoutSize) return;
    CAutoLock lock(d.AttrLock());
    for (size_t i = 0; i < kStatusReadoutSize; ++i)
        std::atomic_ref<uint8_t>(d.Records().statusReadout[i]).store(p[2 + i], std::memory_order_relaxed);
}

void CCorvoAnswers::ShockThresholds(std::span<const uint8_t> p)
{
    // Two-byte values with the high byte first, so 01 2C reads as 300. Of the three values taken
    // here only the user threshold reaches an attribute; the warranty threshold and the enable
    // byte are just logged.
    const uint16_t user = Be16Or0(p, 6);
    const uint16_t warranty = Be16Or0(p, 8);
    const uint8_t enable = q2::ByteOr0(p, 16);
    d.WriteAttrInt(ids::Attr_RdResult_Shock_Threshold, user);
    if (CLog* log = d.Log.Get())
        log->info("CDetectorQ2::Read shock sensor threshold value:User Height Threshold:%d, Warranty Height "
                  "Threshold:%d, G-Sensor Enable:%d",
                  user, warranty, enable);
}

void CCorvoAnswers::HwPost(q2::CQ2Response& answer)
{
    const uint16_t w = q2::ReadU16Or0(answer);
    // StartHardwarePost sent darkRequestValue to the panel as the request's value, so the image
    // limit is that time plus the window: a value of 500 gives 500 + kExposureWindowMs. No client
    // event is fired for either notice here.
    if (w == kExposureEnabledWord)
        d.Shared().noImageTimeout.store(d.Shared().darkRequestValue.load(std::memory_order_relaxed) + kExposureWindowMs,
                                        std::memory_order_relaxed);
    CLog* log = d.Log.Get();
    if ((w == kExposureProhibitedWord || w == kExposureEnabledWord) && log != nullptr)
        log->info("CDetectorQ2::ClearAcquiring: Exposure Prohibit[Post]");
}

// The first word has three readings, tried in this order: the prohibited notice, the enabled
// notice, and otherwise a delay. The order matters, because a notice that slipped through would be
// stored and announced as a delay.
void CCorvoAnswers::PrepSingleTime(q2::CQ2Response& answer)
{
    CLog* log = d.Log.Get();
    const uint16_t w = q2::ReadU16Or0(answer);
    if (w == kExposureProhibitedWord) {
        if (log != nullptr) log->info("CDetectorQ2::ClearAcquiring: Exposure Prohibit");
        d.FireEvent(ids::Evt_ExposureProhibit, 0);
        return;
    }
    const int32_t clearDelay = d.ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
    // The enabled word counts as a notice only together with this sub-status; without it the same
    // number is taken as a delay. The prohibited word needs no sub-status. PanelDelay steps around
    // 42240 in requests because a delay can look like a notice.
    if (w == kExposureEnabledWord && q2::ByteAt(answer.SubStatus()) == kEnabledAtOnce) {
        d.Shared().noImageTimeout.store(clearDelay + kExposureWindowMs, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::ClearAcquiring: Exposure Enable");
        d.FireEvent(ids::Evt_ExposureEnable, clearDelay);
        return;
    }
    // In this trigger mode the panel's word is not used. Generating an offset template takes the
    // dark request's value; other modes take the configured clear delay, with 0 raised to 1, so
    // 500 stays 500 and 0 becomes 1.
    const bool darkFirst = d.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync;
    int32_t delay = w;
    if (darkFirst) {
        if (d.Modes().CurrentId() == corvomode::kOffsetTemplate)
            delay = d.Shared().darkRequestValue.load(std::memory_order_relaxed);
        else
            delay = clearDelay != 0 ? clearDelay : 1;
    }
    d.Shared().acqFrameInfo.store(delay, std::memory_order_relaxed);
    if (log != nullptr) log->info("CDetectorQ2::ClearAcquiring: Get Delay Time(%d)", delay);
    // With the dark frame first, the client is not told a delay yet; the pending flag is raised in
    // place of the event.
    if (darkFirst)
        d.Shared().preOffsetPending.store(true, std::memory_order_relaxed);
    else
        d.FireEvent(ids::Evt_AmassingTime, delay);
}

void CCorvoAnswers::Acq2(q2::CQ2Response& answer)
{
    CLog* log = d.Log.Get();
    const uint16_t w = q2::ReadU16Or0(answer);
    if (w == kExposureProhibitedWord) {
        if (log != nullptr) log->info("CDetectorQ2::SyncAcq: Exposure Prohibit");
        d.FireEvent(ids::Evt_ExposureProhibit, 0);
        return;
    }
    if (w == kExposureEnabledWord && q2::ByteAt(answer.SubStatus()) == kEnabledAtOnce) {
        // The same choice between window time and clear delay that AcquisitionDelay makes for
        // StartAcq2, so the limit and the event match the kind of delay that was requested. The
        // attribute is used as read, without PanelDelay's adjustments.
        const int32_t e = InFamily(CorvoFamily::kExposureWindowDelay, d.ReadAttrInt(ids::Attr_UROM_ProductNo))
                              ? d.ReadAttrInt(ids::Attr_UROM_ExpWindowTime)
                              : d.ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
        d.Shared().noImageTimeout.store(e + kExposureWindowMs, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::SyncAcq: Exposure Enable");
        d.FireEvent(ids::Evt_ExposureEnable, e);
        return;
    }
    d.Shared().acqFrameInfo.store(w, std::memory_order_relaxed);
    // StartAcq2Like puts this step back to 0 once its request is sent. Only an answer that carries
    // a delay moves it on; the two notices return earlier and leave it alone.
    d.Shared().acqAckStep.store(kAcqAckDelay, std::memory_order_relaxed);
    if (log != nullptr) log->info("CDetectorQ2::SyncAcq: Get Delay Time(%d)", w);
    d.FireEvent(ids::Evt_AmassingTime, w);
}

// One command both sets and reads the panel's clock, and the answer's length decides which was
// done. A failure is returned on each decoding, while the event and the log lines belong to the
// first.
int32_t CCorvoAnswers::Clock(std::span<const uint8_t> p, bool effects)
{
    CLog* log = effects ? d.Log.Get() : nullptr;
    if (p.size() == kClockSetAnswer) {
        if (p[0] == kClockFailed) {
            if (log != nullptr) log->info("CDetectorQ2::Setting RTC time failed.");
            return fpd::kDetGeneralError;
        }
        if (p[0] == kClockSet && log != nullptr) log->info("CDetectorQ2::Setting RTC time succeed.");
        return fpd::kOk;
    }
    // Any other length is accepted without being read. Past this test the payload has exactly 8
    // bytes, so the fixed indexes up to 7 below stay inside it.
    if (p.size() != kClockReadAnswer) return fpd::kOk;
    if (p[0] == kClockFailed) {
        if (log != nullptr) log->info("CDetectorQ2::Read RTC time failed.");
        return fpd::kDetGeneralError;
    }
    if (p[0] != kClockRecord || !effects) return fpd::kOk;
    // The high byte comes first: 07 E8 is 2024.
    const int32_t year = Be16Or0(p, 1);
    const int32_t month = p[3], day = p[4], hour = p[5], minute = p[6], second = p[7];
    // Durations take any count, so an hour of 25 is not refused but runs into the next day. Only
    // the date can be found invalid.
    const boost::posix_time::time_duration time =
        boost::posix_time::hours(hour) + boost::posix_time::minutes(minute) + boost::posix_time::seconds(second);
    // Boost's date constructor throws on an impossible date, such as month 13. The assignment then
    // never happens and `date` keeps 1970-01-01, which leaves a usable value for the subtraction.
    bool valid = true;
    boost::gregorian::date date(1970, 1, 1);
    try {
        date = boost::gregorian::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                      static_cast<unsigned short>(day));
    } catch (const std::exception&) {
        valid = false; // not a calendar date: the time of day on 1970-01-01
    }
    // Panel time minus computer time: a panel at 10:00:05 against a computer at 10:00:00 gives 5,
    // and a panel that is behind gives a negative number. The event goes out even for an invalid
    // date and without a log.
    const int64_t seconds = (boost::posix_time::ptime(date, time) - HostLocalTime()).total_seconds();
    const int32_t diff = EventSeconds(seconds);
    d.FireEvent(ids::Evt_TimeDifference, diff);
    if (log == nullptr) return fpd::kOk;
    if (valid)
        log->info("CDetectorQ2::Read RTC time succeed. DateTime: %04d-%02d-%02d %02d:%02d:%02d, differ with computer "
                  "time: %d",
                  year, month, day, hour, minute, second, diff);
    else
        log->warn("CDetectorQ2::RTC time:%04d-%02d-%02d %02d:%02d:%02d  Out of range.", year, month, day, hour, minute,
                  second);
    return fpd::kOk;
}

void CCorvoAnswers::Temperature(q2::CQ2Response& answer)
{
    // The word is signed hundredths of a degree: FF38 becomes -200 and so -2.00. Without the cast
    // it would read as 653.36. The two reads take consecutive words, so their order decides which
    // value is T1.
    const double t1 = static_cast<int16_t>(q2::ReadU16Or0(answer)) * 0.01;
    const double t2 = static_cast<int16_t>(q2::ReadU16Or0(answer)) * 0.01;
    CAttr* first = d.Attribute.GetAt(ids::Attr_RdResult_T1);
    CAttr* second = d.Attribute.GetAt(ids::Attr_RdResult_T2);
    // Both attributes or neither: one temperature is not updated while the other keeps an older
    // reading.
    if (first == nullptr || second == nullptr) return;
    first->SetDouble(t1);
    second->SetDouble(t2);
    if (CLog* log = d.Log.Get())
        log->info("CDetectorQ2::Reading Temperature:%1.2f, %1.2f", first->GetDouble(), second->GetDouble());
}

void CCorvoAnswers::Humidity(q2::CQ2Response& answer)
{
    const uint16_t h = q2::ReadU16Or0(answer);
    // For the products of this family the word is already the humidity in hundredths, so 4550 is
    // 45.50. The others send a raw reading that the curve below converts.
    double humidity = h * 0.01;
    if (!InFamily(CorvoFamily::kHumidityInHundredths, d.ReadAttrInt(ids::Attr_UROM_ProductNo))) {
        // The sum is cut back to 16 bits, so a large word wraps round: 63000 + 3961 = 66961
        // becomes 1425. The curve then gives 52.30 - 2.05 - 3.24, about 47.01.
        const double g = static_cast<uint16_t>(h + 3961);
        humidity = 0.0367 * g - 2.0468 - 1.5955 * g * g / 1000000.0;
    }
    if (CAttr* attr = d.Attribute.GetAt(ids::Attr_RdResult_Humidity)) attr->SetDouble(humidity);
    if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::Reading Humidity:%1.2f", humidity);
}

int32_t CCorvoAnswers::FactoryConfig(std::span<const uint8_t> p, bool effects)
{
    // A short block would decode the previous one's bytes: refused whole.
    if (p.size() < kFactoryConfigSize) return fpd::kInvalidParamValue;
    // Placed after the length test, so a short block is refused on each decoding and not just the
    // first, while a full one is stored and decoded once.
    if (!effects) return fpd::kOk;
    DeviceConfigRecord record;
    {
        // The lock is held over both the copy and the decoding, because the decoding reads the
        // shared block. The results go into a local record, which is used after the lock is
        // released.
        CAutoLock lock(d.AttrLock());
        std::copy_n(p.begin(), kFactoryConfigSize, d.Records().userConfigBlock.begin());
        DecodeDeviceConfig(d.Records().userConfigBlock, record,
                           d.Build().keepsFreesyncSubFlow3 ? FreesyncSubFlowRule::kTwoAndThree
                                                           : FreesyncSubFlowRule::kTwoOnly);
    }
    if (CAttr* attr = d.Attribute.GetAt(ids::Attr_UROM_SerialNo)) attr->SetString(record.SerialNo);
    d.Shared().factoryRomRead.store(1, std::memory_order_relaxed);
    return fpd::kOk;
}

// A refused abort is only logged here: the waiting action still gets kOk, and neither the
// detector's state nor the running task is touched.
void CCorvoAnswers::AbortUpdate(std::span<const uint8_t> p)
{
    CLog* log = d.Log.Get();
    const uint8_t v = q2::ByteOr0(p, 0);
    if (v == q2::kQ2ResultSuccess) {
        // Only an interrupted firmware update is announced as cancelled; for other file types the
        // abort just brings the detector's state back.
        if (d.Shared().caliFileType.load(std::memory_order_relaxed) == ids::Enm_File_Firmware)
            d.FireEvent(ids::Evt_TaskCanceled, ids::Cmd_UpdateFirmware);
        if (log != nullptr) log->info("CDetectorQ2::Abort upgrade succeed!");
        if (d.MachineState() == static_cast<int32_t>(corvostate::kDisconnected))
            d.SetDetectorState(ids::Enm_State_Unknown);
        else
            d.MarkReady();
    } else if (v == q2::kQ2DetailExecuteTimeout && log != nullptr) {
        log->warn("CDetectorQ2::Abort upgrade failed!");
    }
}

int32_t CCorvoAnswers::Templates(std::span<const uint8_t> p, unsigned cmd, bool effects)
{
    // The operation byte of the request answered.
    constexpr uint8_t kList = q2::kManageFileList;
    constexpr uint8_t kSelect = q2::kManageFileSelect;
    constexpr uint8_t kTurnOn = q2::kManageFileTurnOn;
    // Byte 0 repeats the operation and byte 1 names the kind of file. The meaning of byte 2
    // depends on the operation: the enable value for a list, the outcome for select and turn-on.
    const uint8_t op = q2::ByteOr0(p, 0);
    const uint8_t kind = q2::ByteOr0(p, 1);
    CLog* log = effects ? d.Log.Get() : nullptr;
    // Must come before the outcome test, which would take a list's enable byte for an error code.
    // Bytes 2 to 4 holding 1, 3, 5 are stored as enabled, valid index 3, file count 5; kinds other
    // than gain and defect store nothing.
    if (op == kList) {
        if (!effects) return fpd::kOk;
        if (kind == ids::Enm_File_Gain) {
            d.WriteAttrInt(ids::Attr_HwTmpl_Gain_Enable, q2::ByteOr0(p, 2));
            d.WriteAttrInt(ids::Attr_HwTmpl_Gain_ValidIndex, q2::ByteOr0(p, 3));
            d.WriteAttrInt(ids::Attr_HwTmpl_Gain_FileCount, q2::ByteOr0(p, 4));
        } else if (kind == ids::Enm_File_Defect) {
            d.WriteAttrInt(ids::Attr_HwTmpl_Defect_Enable, q2::ByteOr0(p, 2));
            d.WriteAttrInt(ids::Attr_HwTmpl_Defect_ValidIndex, q2::ByteOr0(p, 3));
            d.WriteAttrInt(ids::Attr_HwTmpl_Defect_FileCount, q2::ByteOr0(p, 4));
        }
        return fpd::kOk;
    }
    if (op != kSelect && op != kTurnOn) return fpd::kOk;
    const uint8_t outcome = q2::ByteOr0(p, 2);
    // The two error outcomes are returned on each decoding, whatever `effects` says, so the
    // waiting action sees the same code on every tick.
    if (outcome == q2::kQ2DetailExecuteTimeout) return fpd::kDetCannotOpenFile;
    if (outcome == q2::kQ2DetailTemplateNotReady) {
        if (log != nullptr)
            log->info(op == kSelect ? "CDetectorQ2[ACK]::[cmd:%x-A]HW calibration template file not ready error"
                                    : "CDetectorQ2[ACK]::[cmd:%x-B]HW calibration template file not ready error",
                      cmd);
        return fpd::kDetTemplateNotReady;
    }
    // Only turning a template on changes which index is valid, so a successful select writes no
    // attribute.
    if (op == kTurnOn && effects) {
        if (kind == ids::Enm_File_Gain) d.WriteAttrInt(ids::Attr_HwTmpl_Gain_ValidIndex, q2::ByteOr0(p, 3));
        if (kind == ids::Enm_File_Defect) d.WriteAttrInt(ids::Attr_HwTmpl_Defect_ValidIndex, q2::ByteOr0(p, 3));
    }
    return fpd::kOk;
}

} // namespace corvo
