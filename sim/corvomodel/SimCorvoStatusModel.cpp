// What the simulated Corvo panel answers to sleep and wake-up, the shock log
// and its threshold, the device read-outs, the Wi-Fi settings write and scan
// list and the configuration recovery, and the busy period it may report
// after a configuration write. From the panel's own readings
// (SimCorvoReadings); written from the byte tables, apart from the driver.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/corvomodel/SimCorvoModel.h"
#include "sim/common/SimStatusItems.h"

namespace simcorvo {

namespace {

// Two zero bytes, the threshold as a big-endian word and a closing 1.
constexpr size_t kThresholdPayload = 5;
constexpr size_t kShockUnused = 6;
constexpr size_t kSsidBytes = 32;
constexpr size_t kScanEntryPad = 3;
constexpr uint8_t kScanListDone = 102;
/// The user height threshold is the fourth of the shock words.
constexpr size_t kUserThresholdWord = 3;

SimCorvoReply Refused(std::string violation) { return RefusedRequest(std::move(violation)); }

SimCorvoReply Answered(std::vector<uint8_t> payload = {}) { return AnswerWith(std::move(payload)); }

// The delay loses its sign here, so a caller must first rule out the negative "never": -1 would
// turn into a wait of 4294967295 ms.
SimCorvoReply::FollowUp Push(uint8_t command, std::vector<uint8_t> payload, int32_t afterMs)
{
    return PushAfter(command, std::move(payload), static_cast<uint32_t>(afterMs));
}

// Sets only the payload and the delay; the command and the push flag keep their defaults, unlike
// in Push.
SimCorvoReply::FollowUp LaterAnswer(std::vector<uint8_t> payload, uint32_t afterMs)
{
    SimCorvoReply::FollowUp answer;
    answer.payload = std::move(payload);
    answer.afterMs = afterMs;
    return answer;
}

// Least significant byte first: 0x01020304 is appended as 04 03 02 01.
void AppendLe32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

SimCorvoReply Sleep(const SimCorvoReadings& r)
{
    SimCorvoReply reply = Answered();
    // The reply itself is the first answer, so the loop adds only the rest: 3 answers with a gap
    // of 200 ms give follow-ups at 200 and 400 ms.
    for (int32_t i = 1; i < r.sleepAnswers; ++i)
        reply.followUps.push_back(LaterAnswer({}, r.sleepAnswerGapMs * static_cast<uint32_t>(i)));
    if (r.sleepPushAfterMs >= 0) reply.followUps.push_back(Push(kCmdSleep, {kPanelDone}, r.sleepPushAfterMs));
    return reply;
}

SimCorvoReply Wakeup(const SimCorvoReadings& r)
{
    SimCorvoReply reply = Answered();
    // The second answer and the notice below are switched separately, so either can be sent
    // without the other.
    if (r.wakeDoneAfterMs >= 0)
        reply.followUps.push_back(LaterAnswer({kPanelDone}, static_cast<uint32_t>(r.wakeDoneAfterMs)));
    if (r.wakePushAfterMs >= 0) reply.followUps.push_back(Push(kCmdWakeup, {kPanelDone}, r.wakePushAfterMs));
    return reply;
}

SimCorvoReply ShockLog(const SimCorvoReadings& r)
{
    // An announced count changes the leading byte alone; the stored records still follow.
    // Announcing 5 with 2 records gives a 5 and then 28 bytes.
    const size_t count = r.shockLogAnnounced >= 0 ? static_cast<size_t>(r.shockLogAnnounced) : r.shockLog.size();
    std::vector<uint8_t> out{static_cast<uint8_t>(count)};
    for (const SimCorvoReadings::ShockRecord& e : r.shockLog) {
        out.push_back(static_cast<uint8_t>(e.year >> 8));
        out.push_back(static_cast<uint8_t>(e.year));
        out.insert(out.end(), {e.month, e.day, e.hour, e.minute, e.second});
        // The filler keeps the height in the last of the record's 14 bytes.
        out.insert(out.end(), kShockUnused, 0);
        out.push_back(e.heightCm);
    }
    return Answered(std::move(out));
}

SimCorvoReply DeviceInfo(const SimCorvoModel& model, const std::vector<uint8_t>& payload)
{
    if (payload.size() != 2 || payload[0] != 1)
        return Refused("device information request of " + std::to_string(payload.size()) + " bytes");
    const uint8_t key = payload[1];
    std::vector<uint8_t> out{1, key};
    const SimCorvoReadings& r = model.readings;
    switch (key) {
    case simcommon::kItemWifiStatus: out.insert(out.end(), r.wifiStatus.begin(), r.wifiStatus.end()); break;
    // Comes from the model, not the readings, so it shows what the last accepted Wi-Fi write
    // stored.
    case simcommon::kItemWifiSettings: out.insert(out.end(), model.wifi.begin(), model.wifi.end()); break;
    case simcommon::kItemPower: out.insert(out.end(), r.power.begin(), r.power.end()); break;
    case simcommon::kItemLivingTime:
        // With the two leading bytes, the zeros place the counter at bytes 8 to 11 of the answer.
        out.insert(out.end(), 6, 0);
        AppendLe32(out, r.livingSeconds);
        break;
    default: return Refused("device information key " + std::to_string(key));
    }
    return Answered(std::move(out));
}

SimCorvoReply ScanList(const SimCorvoReadings& r)
{
    SimCorvoReply reply = Answered();
    if (r.scanListAfterMs < 0) return reply;
    std::vector<uint8_t> list{kScanListDone, 0};
    AppendLe32(list, static_cast<uint32_t>(r.scanList.size()));
    for (const SimCorvoReadings::ScanEntry& e : r.scanList) {
        std::vector<uint8_t> ssid(kSsidBytes, 0);
        // A longer name is cut to 32 bytes and then has no closing zero; a shorter one is padded
        // with zeros. Each network thus takes 36 bytes, and two make a push of 78.
        std::copy_n(e.ssid.begin(), std::min(e.ssid.size(), kSsidBytes), ssid.begin());
        list.insert(list.end(), ssid.begin(), ssid.end());
        list.push_back(e.level);
        list.insert(list.end(), kScanEntryPad, 0);
    }
    reply.followUps.push_back(Push(kPushAsyncFinish, std::move(list), r.scanListAfterMs));
    return reply;
}

} // namespace

// Extends a write's finished reply with the busy notices. A write that was not answered with
// kResultOk gets none, and a negative end time leaves the panel reporting busy with no end.
SimCorvoReply AfterConfigWrite(const SimCorvoReadings& readings, SimCorvoReply reply)
{
    if (reply.result != kResultOk || !readings.busyAfterWrite) return reply;
    reply.followUps.push_back(Push(kPushInitialization, {kPanelBusyBegins}, 0));
    if (readings.busyEndsAfterMs >= 0)
        reply.followUps.push_back(Push(kPushInitialization, {kPanelDone}, readings.busyEndsAfterMs));
    return reply;
}

// Requests that change something alter the model before they answer, so later read-outs see the
// new state. A refused one changes nothing.
SimCorvoReply AnswerStatusRequest(SimCorvoModel& model, uint8_t command, const std::vector<uint8_t>& payload)
{
    SimCorvoReadings& r = model.readings;
    switch (command) {
    case kCmdSleep: return Sleep(r);
    case kCmdWakeup: return Wakeup(r);
    case kCmdReadShockLog: return ShockLog(r);
    case kCmdClearShockLog:
        r.shockLog.clear();
        // Without this, an announced count would outlive the records and the next read would still
        // report it.
        r.shockLogAnnounced = -1;
        return Answered();
    case kCmdSetShockThreshold:
        // The size is tested first, which keeps the byte tests within the payload.
        if (payload.size() != kThresholdPayload || payload[0] != 0 || payload[1] != 0 || payload[4] != 1)
            return Refused("shock threshold request of " + std::to_string(payload.size()) + " bytes");
        // Payload 0, 0, 0x01, 0x2C, 1 sets the threshold to 300.
        r.shockWords[kUserThresholdWord] = static_cast<uint16_t>(payload[2] << 8 | payload[3]);
        return Answered();
    case kCmdWriteWifi:
        // The copy takes its length from the payload, so only a full block may reach it.
        if (payload.size() != kWifiBlockSize)
            return Refused("Wi-Fi settings write of " + std::to_string(payload.size()) + " bytes");
        std::copy(payload.begin(), payload.end(), model.wifi.begin());
        return Answered();
    case kCmdDeviceInfo: return DeviceInfo(model, payload);
    case kCmdWifiScanList: return ScanList(r);
    // Only acknowledged; nothing in the model changes here.
    case kCmdRecover: return Answered();
    default: return SimCorvoReply{};
    }
}

} // namespace simcorvo
