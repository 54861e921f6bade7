// The simulated Corvo panel's reading of the driver's bytes: the command
// stream cut into frames by the core's parser with Corvo's frame limits,
// and each whole frame answered by the panel's model as the panel answers
// it (the configuration blocks written and read, the serial addressing, the
// synchronisation and the release, the readings' and status answers).
//
// Input: byte 0 is the send size - 1; the rest is the byte stream.
//
// Properties: a refused request (0xC2) names the rule it broke and changes
// no block; only the serial-addressed commands (126, 127) may go
// unanswered; a read answers exactly the block it names (512 bytes); an
// accepted write leaves the block equal to the bytes it carried; command 0
// is a synchronisation only with 7 payload bytes and a release only with
// two zeros; the readings' and status commands change no block, except the
// Wi-Fi write, taken only whole. The re-requests 7 and 36 read as the panel
// reads them: taken only with four bytes or more, their numbers the
// payload's big-endian words, packets never asked for backwards; a refusal
// names its rule.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "sim/common/SimCommandParser.h"
#include "sim/corvomodel/SimCorvoModel.h"

namespace {

constexpr simcore::SimFrameFamily kCorvoFrameLimits{"corvo", 1018};

void CheckReply(const simcorvo::SimCorvoModel& before, const simcorvo::SimCorvoModel& after, uint8_t command,
                const std::vector<uint8_t>& payload, const simcorvo::SimCorvoReply& reply)
{
    using namespace simcorvo;
    const bool changed = before.user != after.user || before.factory != after.factory || before.wifi != after.wifi;
    if (!reply.answered) {
        FUZZ_CHECK(command == kCmdReadFactory || command == kCmdWriteFactory);
        FUZZ_CHECK(!changed);
        return;
    }
    if (reply.result == kResultParameterError) {
        FUZZ_CHECK(!reply.violation.empty());
        FUZZ_CHECK(!changed);
        return;
    }
    FUZZ_CHECK(reply.result == kResultOk && reply.violation.empty());
    switch (command) {
    case kCmdReadUser:
        FUZZ_CHECK(std::equal(reply.payload.begin(), reply.payload.end(), after.user.begin(), after.user.end()));
        break;
    case kCmdReadFactory:
        FUZZ_CHECK(std::equal(reply.payload.begin(), reply.payload.end(), after.factory.begin(), after.factory.end()));
        break;
    case kCmdWriteUser:
    case kCmdWriteUserRom:
        FUZZ_CHECK(std::equal(payload.begin(), payload.end(), after.user.begin(), after.user.end()));
        FUZZ_CHECK(before.factory == after.factory && reply.payload.empty());
        break;
    case kCmdWriteFactory:
        FUZZ_CHECK(payload.size() == kSerialLength + kBlockSize);
        FUZZ_CHECK(std::equal(payload.begin() + kSerialLength, payload.end(), after.factory.begin()));
        FUZZ_CHECK(before.user == after.user && reply.payload.empty());
        break;
    case kCmdSyncOrRelease:
        FUZZ_CHECK(!changed && reply.payload.empty());
        if (reply.control == SimCorvoReply::Control::Synchronised) FUZZ_CHECK(payload.size() == kSyncPayload);
        if (reply.control == SimCorvoReply::Control::Released)
            FUZZ_CHECK(payload.size() == kReleasePayload && payload[0] == 0 && payload[1] == 0);
        FUZZ_CHECK(reply.control != SimCorvoReply::Control::None);
        break;
    case kCmdQueryState:
    case kCmdClock:
    case kCmdShockThreshold:
    case kCmdOrphanCheck:
    case kCmdTemperature:
    case kCmdHumidity:
    case kCmdManageFile:
    case kCmdSleep:
    case kCmdWakeup:
    case kCmdReadShockLog:
    case kCmdClearShockLog:
    case kCmdSetShockThreshold:
    case kCmdDeviceInfo:
    case kCmdWifiScanList:
    case kCmdRecover:
        // Answered from the panel's readings, never from the blocks.
        FUZZ_CHECK(!changed);
        break;
    case kCmdWriteWifi:
        // Taken only whole, and then the Wi-Fi block is the bytes it carried.
        FUZZ_CHECK(payload.size() == after.wifi.size());
        FUZZ_CHECK(std::equal(payload.begin(), payload.end(), after.wifi.begin(), after.wifi.end()));
        FUZZ_CHECK(before.user == after.user && before.factory == after.factory && reply.payload.empty());
        break;
    default: FUZZ_CHECK(!changed && reply.payload.empty()); break;
    }
}

void CheckReRequest(uint8_t command, const std::vector<uint8_t>& payload)
{
    using namespace simcorvo;
    if (command != kCmdReplenish && command != kCmdReplenishFrame) return;
    SimCorvoReRequest read;
    std::string why;
    const bool taken = ReadReRequest(command, payload, read, why);
    FUZZ_CHECK(taken == why.empty());
    FUZZ_CHECK(read.command == command);
    if (!taken) {
        FUZZ_CHECK(payload.size() < 4 || (command == kCmdReplenish && read.first > read.last));
        return;
    }
    FUZZ_CHECK(payload.size() >= 4);
    if (command == kCmdReplenish) {
        FUZZ_CHECK(read.first == ((payload[0] << 8) | payload[1]) && read.last == ((payload[2] << 8) | payload[3]));
        FUZZ_CHECK(read.first <= read.last);
    } else {
        FUZZ_CHECK(read.frameNo == ((payload[2] << 8) | payload[3]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t chunk = size_t{data[0]} + 1;
    data += 1;
    size -= 1;

    simcore::CSimCommandParser parser(kCorvoFrameLimits);
    simcorvo::SimCorvoModel model;
    for (size_t offset = 0; offset < size; offset += chunk) {
        const size_t n = std::min(chunk, size - offset);
        std::vector<simcore::SimParsedFrame> frames;
        parser.Feed(data + offset, n, frames);
        for (const simcore::SimParsedFrame& frame : frames) {
            if (frame.malformed) continue;
            const simcorvo::SimCorvoModel before = model;
            const simcorvo::SimCorvoReply reply = simcorvo::AnswerRequest(model, frame.command, frame.payload);
            CheckReply(before, model, frame.command, frame.payload, reply);
            CheckReRequest(frame.command, frame.payload);
        }
    }
    return 0;
}
