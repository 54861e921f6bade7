// libFuzzer target: the panel's status records. The first input byte picks
// the decoder, the rest is its payload:
//   0  a device-information answer payload through CDetectorQ2::DecodeDeviceInfo
//      (every kind), and the battery decoder and report on the same bytes;
//   1  a heartbeat push payload (items 0x0C, 0x61, 0x63, ...) through OnPacket;
//   2  a temperature answer (0x78), 3 a humidity answer (0x79): parked by
//      OnPacket, decoded by GetAck;
//   4  a plain-layout shock-log payload, 5 a by-level one (its first byte the
//      level), decoded and formatted.
// The detector is a bare object (no work directory, plug-ins or machines).
//
// Properties: nothing reads outside the bytes (the sanitizers watch); a
// shock log never holds more entries than announced or than fit.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

#include "drivers/q2/codecs/status/PanelStatusRecords.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/Q2Flows.h"
#include "fuzz/FuzzCheck.h"

using namespace q2;

namespace {

CDetectorQ2* Detector()
{
    static CDetectorQ2* detector = new CDetectorQ2(); // lives for the whole run
    return detector;
}

/// A command frame of the panel around `payload` (at most 4096 bytes):
/// header 55 AB, prefix, 00 55, big-endian length, then for an answer
/// number, 0, result, command, sub-status, and for a push number, 0,
/// command; payload; checksum and end byte.
std::vector<uint8_t> Frame(bool push, uint8_t command, std::span<const uint8_t> payload)
{
    const size_t n = payload.size() > 4096 ? 4096 : payload.size();
    const size_t head = push ? 10 : 12;
    const size_t length = n + (push ? 3 : 5);
    std::vector<uint8_t> f = {0x55, 0xAB, static_cast<uint8_t>(push ? 0xA5 : 0x00), 0x00, 0x55,
                              static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 1, 0};
    if (push) {
        f.push_back(command);
    } else {
        f.push_back(0x80);
        f.push_back(command);
        f.push_back(0);
    }
    FUZZ_CHECK(f.size() == head);
    f.insert(f.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
    f.push_back(0);
    f.push_back(0xAA);
    return f;
}

void Feed(CDetectorQ2& d, const std::vector<uint8_t>& frame) { d.OnPacket(frame.data(), static_cast<int32_t>(frame.size()), 0); }

void CheckShockLog(std::span<const uint8_t> p, ShockLogLayout layout, uint8_t level)
{
    ShockLog log;
    if (!DecodeShockLog(p, layout, log)) {
        FUZZ_CHECK(p.empty());
        return;
    }
    FUZZ_CHECK(log.entries.size() <= static_cast<size_t>(log.announced));
    FUZZ_CHECK(1 + log.entries.size() * ShockLogEntrySize(layout) <= p.size());
    std::tm now{};
    now.tm_year = 126;
    now.tm_mday = 1;
    if (layout == ShockLogLayout::Plain)
        FormatPlainShockLog(log, now);
    else
        FormatShockLogSection(level, log, 3600);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    CDetectorQ2& d = *Detector();
    const std::span<const uint8_t> p(data + 1, size - 1);
    switch (data[0] % 6) {
    case 0: {
        d.DecodeDeviceInfo(p);
        BatteryInfoRecord battery;
        if (DecodeBatteryInfo(p, battery)) FormatBatteryReport(battery);
        break;
    }
    case 1: Feed(d, Frame(true, 0x30, p)); break;
    case 2:
    case 3: {
        const uint8_t cmd = data[0] % 6 == 2 ? 0x78 : 0x79;
        d.Link().ResetAckState();
        Feed(d, Frame(false, cmd, p));
        uint32_t result = 0;
        d.GetAck(cmd, result);
        break;
    }
    case 4: CheckShockLog(p, ShockLogLayout::Plain, 0); break;
    case 5: CheckShockLog(p.empty() ? p : p.subspan(1), ShockLogLayout::ByLevel, p.empty() ? 0 : p[0]); break;
    }
    return 0;
}
