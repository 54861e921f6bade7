/*
 * Turns one request to the simulated panel into one reply, reading and changing a model that the
 * caller owns. AnswerRequest selects by command: block reads and writes, the clock and file
 * selection are worked out here, while the status, reset and template-list answers come from
 * functions declared in the header. Nothing is sent or stopped here; the reply carries flags,
 * payload and any violation text for the caller to act on. WriteFields and ReadFields translate
 * between named fields and a block's bytes, and ReadReRequest decodes re-requests separately,
 * without touching the model.
 */
#include "sim/corvomodel/SimCorvoModel.h"

#include <algorithm>
#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "framework/util/ByteOrder.h"
#include "platform/clock/WallClock.h"

namespace simcorvo {

namespace {

std::vector<uint8_t> ToBytes(const ConfigBlock& block) { return std::vector<uint8_t>(block.begin(), block.end()); }

// The 13 bytes that name this panel in the serial-addressed requests, as
// the factory block stores them; 13 zero bytes name any panel where
// `anyPanel` allows it.
bool AddressesThisPanel(const SimCorvoModel& model, const std::vector<uint8_t>& payload, bool anyPanel)
{
    // A payload too short to hold a serial counts as meant for another panel, so the callers stay
    // silent instead of refusing. The check also keeps the 13-byte range inside the payload.
    if (payload.size() < kSerialLength) return false;
    const auto first = payload.begin();
    const auto last = payload.begin() + static_cast<std::ptrdiff_t>(kSerialLength);
    // Compares stored bytes directly, so the request must carry the serial last character first,
    // as WriteFields lays it out. Bytes after the first 13 are ignored here.
    if (std::equal(first, last, model.factory.begin() + static_cast<std::ptrdiff_t>(kOffSerial))) return true;
    return anyPanel && std::all_of(first, last, [](uint8_t b) { return b == 0; });
}

SimCorvoReply Refuse(std::string violation)
{
    SimCorvoReply reply;
    reply.result = kResultParameterError;
    reply.violation = std::move(violation);
    return reply;
}

// The length tells the two requests apart. Seven bytes synchronise whatever they contain; two
// bytes release only if both are zero, so {0, 1} is refused.
SimCorvoReply SyncOrRelease(const std::vector<uint8_t>& payload)
{
    SimCorvoReply reply;
    if (payload.size() == kSyncPayload) {
        reply.control = SimCorvoReply::Control::Synchronised;
        return reply;
    }
    if (payload.size() == kReleasePayload && payload[0] == 0 && payload[1] == 0) {
        reply.control = SimCorvoReply::Control::Released;
        return reply;
    }
    return Refuse("command 0 with " + std::to_string(payload.size()) + " payload bytes");
}

// `from` is the length of the prefix before the block: 0 for user writes, 13 for the factory
// write, which therefore needs exactly 525 bytes. On any other length the block stays as it was.
SimCorvoReply StoreBlock(ConfigBlock& block, const std::vector<uint8_t>& payload, size_t from, const char* what)
{
    if (payload.size() != from + kBlockSize)
        return Refuse(std::string(what) + " of " + std::to_string(payload.size()) + " bytes");
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(from), kBlockSize, block.begin());
    return SimCorvoReply{};
}

constexpr uint8_t kResultFileMissing = 0xB2;
constexpr uint8_t kResultNotReady = 0xC4;
constexpr uint8_t kClockRecord = 0xFF;
// Year as two bytes, high byte first, then month, day, hour, minute and second.
constexpr size_t kClockBytes = 7;

// The reply's own result stays 0x80 even when the payload reports a failure code such as
// kResultFileMissing; the two are separate levels.
SimCorvoReply Answer(std::vector<uint8_t> payload)
{
    SimCorvoReply reply;
    reply.payload = std::move(payload);
    return reply;
}

// These answers put the high byte first (2024 becomes 07 E8), unlike the configuration blocks,
// which are little-endian.
void AppendBe16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

/// The computer's local time now, as the panel's clock is set against it.
boost::posix_time::ptime LocalNow()
{
    const std::time_t now = platform::WallClockNow();
    std::tm local{};
    localtime_r(&now, &local);
    return boost::posix_time::ptime_from_tm(local);
}

// Seven zero bytes read the clock; seven bytes with any non-zero value set it.
SimCorvoReply Clock(SimCorvoReadings& r, const std::vector<uint8_t>& payload)
{
    // An empty payload also passes this test, but the length check below refuses it before the
    // result is used.
    const bool read = std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b == 0; });
    if (payload.size() != kClockBytes) return Refuse("clock request of " + std::to_string(payload.size()) + " bytes");
    if (!read) {
        if (r.clockFails) return Answer({kResultFileMissing, 0});
        try {
            // Boost throws for an impossible date such as month 13, before anything in the
            // readings has changed. The time of day is not checked this way: hour 25 rolls over
            // into the next day.
            const boost::posix_time::ptime set(
                boost::gregorian::date(ReadBe16(payload.data()), payload[2], payload[3]),
                boost::posix_time::hours(payload[4]) + boost::posix_time::minutes(payload[5]) +
                    boost::posix_time::seconds(payload[6]));
            // Keeps the distance from local time rather than the time itself, so the clock runs
            // on. Set to 10:00:30 at 10:00:00, it stores 30 and reads 10:01:30 a minute later.
            r.clockAheadSeconds = (set - LocalNow()).total_seconds();
            // A fixed reading would otherwise keep hiding the time just set.
            r.clockFixed.clear();
        } catch (const std::exception&) {
            return Refuse("clock set to a date that is none");
        }
        return Answer({kResultOk, 0});
    }
    // Eight bytes, the same length as a successful read: the leading byte and seven clock bytes.
    if (r.clockFails) return Answer({kResultFileMissing, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> out{kClockRecord};
    // A fixed reading replaces the running clock only when it has exactly seven bytes.
    if (r.clockFixed.size() == kClockBytes) {
        out.insert(out.end(), r.clockFixed.begin(), r.clockFixed.end());
        return Answer(std::move(out));
    }
    // Adding to the full date and time carries across midnight, so the day is taken from the sum.
    const boost::posix_time::ptime now = LocalNow() + boost::posix_time::seconds(r.clockAheadSeconds);
    const boost::gregorian::date day = now.date();
    const boost::posix_time::time_duration time = now.time_of_day();
    AppendBe16(out, static_cast<uint16_t>(day.year()));
    out.push_back(static_cast<uint8_t>(day.month()));
    out.push_back(static_cast<uint8_t>(day.day()));
    out.push_back(static_cast<uint8_t>(time.hours()));
    out.push_back(static_cast<uint8_t>(time.minutes()));
    out.push_back(static_cast<uint8_t>(time.seconds()));
    return Answer(std::move(out));
}

// Byte 0 is the operation, byte 1 the kind and byte 2 its argument: a file index for operation 3,
// the enable value for operation 4.
SimCorvoReply ManageFile(SimCorvoReadings& r, const std::vector<uint8_t>& payload)
{
    if (payload.size() < 3) return Refuse("file management of " + std::to_string(payload.size()) + " bytes");
    const uint8_t op = payload[0];
    const uint8_t kind = payload[1];
    // Comes before the kind check, so TemplateList receives every kind, not just 2 and 4.
    if (op == 1) return TemplateList(r, kind);
    SimCorvoTemplates* files = kind == 2 ? &r.gain : (kind == 4 ? &r.defect : nullptr);
    if (files == nullptr) return Refuse("file management of kind " + std::to_string(kind));
    switch (op) {
    case 3: {
        const uint8_t index = payload[2];
        // The index is checked before readiness, so a missing file is reported as missing even
        // while the files are not ready. With fileCount 3, index 3 is the first one rejected. The
        // selection changes only once both checks pass.
        if (index >= files->fileCount) return Answer({3, kind, kResultFileMissing, index});
        if (!files->ready) return Answer({3, kind, kResultNotReady, index});
        files->validIndex = index;
        return Answer({3, kind, kResultOk, index});
    }
    case 4:
        if (!files->ready) return Answer({4, kind, kResultNotReady, files->validIndex});
        files->enable = payload[2];
        // Answers with the selected index, not with the enable value just stored.
        return Answer({4, kind, kResultOk, files->validIndex});
    default: return Refuse("file management operation " + std::to_string(op));
    }
}

SimCorvoReply ShockThresholds(const SimCorvoReadings& r)
{
    std::vector<uint8_t> out;
    for (uint16_t word : r.shockWords) AppendBe16(out, word);
    out.push_back(r.gSensorEnable);
    return Answer(std::move(out));
}

} // namespace

// Changes only the named offsets and leaves the rest of the block alone, so it can update a block
// in use. The product number is cut to 16 bits; ValidFields tells whether it fits.
void WriteFields(ConfigBlock& block, const SimCorvoFields& fields)
{
    WriteLe16(&block[kOffProductNo], static_cast<uint16_t>(fields.productNo));
    block[kOffBinningMode] = fields.binningMode;
    block[kOffTriggerMode] = fields.triggerMode;
    WriteLe16(&block[kOffExpWindowTime], fields.expWindowMs);
    block[kOffPrepCapMode] = fields.prepCapMode;
    block[kOffSelfCapEnable] = fields.selfCapEnable;
    block[kOffHwOffsetType] = fields.hwOffsetType;
    block[kOffZoomMode] = fields.zoomMode;
    block[kOffFreesyncSubFlow] = fields.freesyncSubFlow;
    WriteLe16(&block[kOffOffsetBase], fields.offsetBase);
    if (fields.serial.size() == kSerialLength)
        for (size_t i = 0; i < kSerialLength; ++i)
            block[kOffSerial + kSerialLength - 1 - i] = static_cast<uint8_t>(fields.serial[i]);
}

// Undoes WriteFields, turning the serial back into reading order. The string always gets 13
// characters, zero bytes included.
SimCorvoFields ReadFields(const ConfigBlock& block)
{
    SimCorvoFields fields;
    fields.productNo = ReadLe16(&block[kOffProductNo]);
    fields.binningMode = block[kOffBinningMode];
    fields.triggerMode = block[kOffTriggerMode];
    fields.expWindowMs = ReadLe16(&block[kOffExpWindowTime]);
    fields.prepCapMode = block[kOffPrepCapMode];
    fields.selfCapEnable = block[kOffSelfCapEnable];
    fields.hwOffsetType = block[kOffHwOffsetType];
    fields.zoomMode = block[kOffZoomMode];
    fields.freesyncSubFlow = block[kOffFreesyncSubFlow];
    fields.offsetBase = ReadLe16(&block[kOffOffsetBase]);
    fields.serial.clear();
    for (size_t i = 0; i < kSerialLength; ++i)
        fields.serial.push_back(static_cast<char>(block[kOffSerial + kSerialLength - 1 - i]));
    return fields;
}

// WriteFields would silently skip a serial of another length and cut a larger product number, so
// both are ruled out here.
bool ValidFields(const SimCorvoFields& fields)
{
    return fields.serial.size() == kSerialLength && fields.productNo >= 0 && fields.productNo <= 0xFFFF;
}

// Both blocks start from the same defaults; the factory copy of the serial is the one that
// addressed requests are matched against.
SimCorvoModel::SimCorvoModel()
{
    const SimCorvoFields fields;
    WriteFields(user, fields);
    WriteFields(factory, fields);
    wifi[kOffWifiCountry] = 'U';
    wifi[kOffWifiCountry + 1] = 'S';
}

SimCorvoReply AnswerRequest(SimCorvoModel& model, uint8_t command, const std::vector<uint8_t>& payload)
{
    switch (command) {
    case kCmdSyncOrRelease: return SyncOrRelease(payload);
    case kCmdStop: {
        SimCorvoReply reply;
        reply.stopAcquisition = true;
        return reply;
    }
    case kCmdReadUser: {
        SimCorvoReply reply;
        reply.payload = ToBytes(model.user);
        return reply;
    }
    case kCmdWriteUser:
    // Both commands store into the same block. The store happens first, and its reply, refusal
    // included, is handed to AfterConfigWrite.
    case kCmdWriteUserRom: return AfterConfigWrite(model.readings, StoreBlock(model.user, payload, 0, "configuration write"));
    case kCmdReadFactory: {
        SimCorvoReply reply;
        // A factory read accepts thirteen zeros in place of the serial, so a panel whose serial is
        // unknown can still be read.
        if (!AddressesThisPanel(model, payload, true)) {
            reply.answered = false;
            return reply;
        }
        reply.payload = ToBytes(model.factory);
        return reply;
    }
    case kCmdWriteFactory: {
        // Zeros are no wildcard for a write. The address is checked before the length, so a
        // malformed write to another panel gets silence and one to this panel gets a refusal. The
        // new block includes the serial, so later requests must use the serial just written.
        if (!AddressesThisPanel(model, payload, false)) {
            SimCorvoReply reply;
            reply.answered = false;
            return reply;
        }
        return StoreBlock(model.factory, payload, kSerialLength, "factory write");
    }
    case kCmdQueryState: {
        std::vector<uint8_t> out{1, 1};
        out.insert(out.end(), model.readings.statusReadout.begin(), model.readings.statusReadout.end());
        return Answer(std::move(out));
    }
    case kCmdClock: return Clock(model.readings, payload);
    case kCmdShockThreshold: return ShockThresholds(model.readings);
    case kCmdOrphanCheck: return Answer({model.readings.heldFrames});
    case kCmdTemperature: {
        std::vector<uint8_t> out;
        // The cast keeps the low 16 bits, so a value of -5 would go out as FF FB.
        AppendBe16(out, static_cast<uint16_t>(model.readings.temperature1));
        AppendBe16(out, static_cast<uint16_t>(model.readings.temperature2));
        return Answer(std::move(out));
    }
    case kCmdHumidity: {
        std::vector<uint8_t> out;
        AppendBe16(out, model.readings.humidity);
        return Answer(std::move(out));
    }
    case kCmdManageFile: return ManageFile(model.readings, payload);
    case kCmdReset: return AnswerReset(model.readings);
    case kCmdSleep:
    case kCmdWakeup:
    case kCmdReadShockLog:
    case kCmdClearShockLog:
    case kCmdSetShockThreshold:
    case kCmdWriteWifi:
    case kCmdDeviceInfo:
    case kCmdWifiScanList:
    case kCmdRecover: return AnswerStatusRequest(model, command, payload);
    default: return SimCorvoReply{};
    }
}

bool ReadReRequest(uint8_t command, const std::vector<uint8_t>& payload, SimCorvoReRequest& out, std::string& why)
{
    constexpr size_t kNeeded = 4;
    // Clears whatever the caller's object held, so a refused payload leaves no range or frame
    // number from an earlier request.
    out = SimCorvoReRequest{};
    out.command = command;
    if (payload.size() < kNeeded) {
        why = (command == kCmdReplenish ? "packet" : "frame") + std::string(" re-request of ") +
              std::to_string(payload.size()) + " bytes";
        return false;
    }
    if (command == kCmdReplenishFrame) {
        // The frame number comes from bytes 2 and 3, so {0, 0, 1, 2} asks for frame 258. The first
        // two bytes and anything after the fourth are not examined.
        out.frameNo = static_cast<uint16_t>((payload[2] << 8) | payload[3]);
        return true;
    }
    out.first = static_cast<uint16_t>((payload[0] << 8) | payload[1]);
    out.last = static_cast<uint16_t>((payload[2] << 8) | payload[3]);
    // Equal ends are valid and ask for a single packet; {0, 5, 0, 2} runs from 5 back to 2 and is
    // refused.
    if (out.first > out.last) {
        why = "packet re-request from " + std::to_string(out.first) + " to " + std::to_string(out.last);
        return false;
    }
    return true;
}

} // namespace simcorvo
