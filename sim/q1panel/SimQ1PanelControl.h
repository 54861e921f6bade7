// Test-only control of the simulated Q1 panels that SimConnection.so carries
// under the kind "q1" (the connection parameter Cfg_USBConnStr = q1, or
// q1:<unit> for another panel). Not part of any plug-in contract; only tests
// include this header.
//
// The panel is a protocol peer of a Q1 driver: it parses every frame the
// driver sends on the command and broadcast channels, checks it (frame
// layout always, sequence numbers in strict mode), answers it as a Q1 panel
// does, and can be told to fail in each way a driver must handle. It sends
// the images of its product as image packets (SimQ1ImagePlan: timings and
// faults; pixels SimQ1ExpectedPixel, the shared function of
// sim/common/SimPixels.h) and sends the packets a retransfer request (0x24)
// names again from the frames it keeps. It keeps
// two 256-byte configuration blocks: the user block (read with 0x75,
// written with 0x74 and 0x76) and the factory block (read with 0x7E,
// written with 0x7F, whose 13 serial bytes must name this panel). It takes
// a firmware download (0xE0, then 0xE1 packets numbered without gaps) and
// keeps the image with its type (SimQ1FirmwarePlan, SimQ1Firmware).
//
// Reaching it: SimConnection.so exports SimQ1PanelControl
// (kSimQ1PanelControlExport: the panel at "q1") and SimQ1PanelControlOf
// (kSimQ1PanelControlOfExport: the panel at an address, e.g. "q1:left").
// Look them up in the library the driver loaded.
//
// Ownership and lifetime: one simulated panel per address and loaded
// SimConnection.so, made the first time a connection or an export reaches
// the address and destroyed when the library is unloaded. Its state
// (blocks, sequence expectation, settings, faults, log) outlives every
// link: a driver that connects again finds the panel as it left it. Call
// Reset() at the start of each test.
//
// Threads: every operation may be called from any thread. What the panel
// sends reaches the driver's sink on the connection's receive thread, in
// the order the panel sent it, sent by the panel's own thread at ticks of
// the process tick (platform::GetTickCount): under platform::FakeClock a
// latency or a delay passes only when the test advances the fake tick.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/common/SimFault.h"
#include "sim/common/SimLog.h"
#include "sim/common/SimPanel.h"
#include "sim/common/SimPixels.h"

namespace simq1 {

/// The log: one entry per frame taken from the driver or sent to it, with
/// its verdict (sim/common/SimLog.h). Q1 answers carry their
/// acknowledgement in `result` and the command answered in `command`; the
/// panel's notices are answers of command 0xFE.
using SimQ1Direction = simcore::SimDirection;
using SimQ1Verdict = simcore::SimVerdict;
using SimQ1LogEntry = simcore::SimLogEntry;

/// The faults of the plan (sim/common/SimFault.h), each for the next
/// `requests` requests of its command that the panel takes in sequence:
/// no answer (Silent), a late one (Late), another acknowledgement byte
/// (ResultByte: 0x81, 0x86 with a number, 0x87, 0x88, 0x89; the request is
/// not executed), 0x85 n times (OutOfSequenceAnswers), a duplicate, a
/// truncated payload or frame, another command echoed (EchoOther).
using SimQ1FaultKind = simcore::SimFaultKind;
using SimQ1Fault = simcore::SimFault;

/// A busy answer (0x86) to the next request of `command` whose byte 7 is
/// `seqNo`: the number the driver then goes on with.
inline SimQ1Fault BusyAnswer(uint8_t command, uint8_t seqNo)
{
    SimQ1Fault fault = SimQ1Fault::ResultByte(command, 0x86);
    fault.seqNo = seqNo;
    return fault;
}

/// A factory answer (0x7E) whose length field is `lengthField` (below 261:
/// a block cut short).
inline SimQ1Fault ShortFactoryAnswer(uint32_t lengthField)
{
    return SimQ1Fault::TruncatePayload(0x7E, lengthField >= 5 ? lengthField - 5 : 0);
}

/// The two configuration blocks of 256 bytes.
enum class SimQ1Block : int32_t {
    User = 1,
    Factory = 2,
    Both = 3,
};

/// The panel's identity as its blocks hold it.
struct SimQ1Identity {
    int32_t productNo = 12;               ///< bytes 0-1, little-endian
    std::string serial = "SIMQ1PANEL001"; ///< 13 characters, bytes 243-255 last character first
};

/// The panel's behaviour settings.
struct SimQ1Settings {
    /// Strict: a request must carry its predecessor's successor (255 then
    /// 2; 0x00 restarts the count at 0), else it is answered 0x85 and not
    /// executed. Lenient: any number is taken.
    bool strict = true;
    /// Ticks between a request's arrival and its answer.
    uint32_t latencyMs = 0;
    /// The connection state reported at connect and at a restored link
    /// (after the command channel is reported up).
    int32_t connectionState = 4;
    /// The log keeps this many entries (the oldest go first).
    size_t maxLogEntries = 100000;
    /// After a reset (0x01) or recover (0x72) it executed, the panel
    /// restarts for this many ticks: it answers no request then (or each
    /// with 0x86 when `busyWhileRestarting`), and wants number 1 from then on.
    uint32_t restartMs = 0;
    bool busyWhileRestarting = false;
};

/// How the panel sends its images: timings, the words of its answers and
/// the faults of its image packets. Packet numbers count from 0 within a
/// frame.
struct SimQ1ImagePlan {
    /// The delay word of the start answers (0x02, 0x06, 0x26, the inner
    /// trigger's 0x05), and the acknowledgement of that answer: 0x87 or 0x89
    /// say the exposure failed, and no image follows.
    uint16_t delayWord = 100;
    uint8_t delayAnswerAck = 0x80;
    /// Ticks from a start answer to its image, between the images of a
    /// continuous acquisition, and from an exposure's notice to its 0x02
    /// answer.
    uint32_t imageAfterMs = 20;
    uint32_t sequenceIntervalMs = 100;
    uint32_t exposureAnswerAfterMs = 30;
    /// Packets dropped on the first sending of every frame; on every
    /// sending, resends included; and at random (seeded) on every sending.
    std::vector<int32_t> dropFirst;
    std::vector<int32_t> dropAlways;
    double lossRate = 0.0;
    uint32_t seed = 1;
    /// Packets sent twice; pairs sent swapped (1 before 0, 3 before 2, ...).
    std::vector<int32_t> duplicate;
    bool reorder = false;
    /// Share of the packets (every sending, resends included, drawn at
    /// random from `seed` after the loss) that go cut short, the first half
    /// of their bytes only, as a link that truncated them delivers them.
    double truncateRate = 0.0;
    /// From this packet on the frame number is one higher (-1: never).
    int32_t switchFrameAt = -1;
    /// Every image is followed by one more frame that nobody asked for.
    bool extraFrame = false;
    /// Packets of prefix 0xABCD before each frame; a packet numbered past
    /// the frame and one of a wrong length before each frame.
    int32_t abcdPackets = 0;
    bool badPackets = false;
    /// The link is lost just before this packet of the first frame (-1: never).
    int32_t loseLinkAt = -1;
    /// Whole frames through the connection's frame-grabber path instead of
    /// packets.
    bool frameGrabber = false;
};

/// What the panel sent of its images since Reset.
struct SimQ1ImageCounts {
    int32_t frames = 0;          ///< frames begun (extra frames included)
    int32_t packetsSent = 0;     ///< first sendings
    int32_t packetsDropped = 0;  ///< by the plan, first sendings and resends
    int32_t retransferRequests = 0; ///< 0x24 taken
    int32_t packetsResent = 0;
    int32_t packetsTruncated = 0; ///< sent cut short (truncateRate)
    uint16_t lastFrameNo = 0;
    /// The most frames the panel began while one command from the driver
    /// waited to be taken (at most 1: a command goes before the next frame).
    int32_t mostFramesBegunWhileCommandWaited = 0;
};

/// The geometry of a product's frames on the wire.
struct SimQ1Geometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 16;
    int32_t driveMode = 0;
    int32_t bytesPerPacket = 0;
    int32_t packetCount = 0;
    int32_t pixelsPerPacket = 0;
};

/// How the panel takes a firmware download (0xE0, then the packets 0xE1
/// numbered 0, 1, ...). Packet numbers are the indexes the packets carry;
/// -1: never.
struct SimQ1FirmwarePlan {
    /// This packet is answered `refuseAck` and not taken.
    int32_t refuseAt = -1;
    uint8_t refuseAck = 0x81;
    /// This packet is neither answered nor taken.
    int32_t silentAt = -1;
    /// The first sending of this packet is answered 0x85 and not taken.
    int32_t outOfSequenceAt = -1;
    /// The answer to this packet goes `lateMs` later.
    int32_t lateAt = -1;
    uint32_t lateMs = 0;
    /// The link is lost when this packet arrives; it is not answered.
    int32_t loseLinkAt = -1;
};

/// What the panel took of firmware downloads since Reset. An announcement
/// (0xE0) starts a new image; each packet it accepts is appended, so the
/// image is what the packets carried, in the order the panel took them.
struct SimQ1Firmware {
    int32_t announcements = 0;  ///< 0xE0 taken
    int32_t type = -1;          ///< the type byte of the last 0xE0
    uint32_t length = 0;        ///< the image length of the last 0xE0
    std::vector<uint8_t> image; ///< the bytes of the accepted packets
    int32_t packetsReceived = 0; ///< 0xE1 frames that reached a handler
    int32_t packetsTaken = 0;   ///< packets accepted (answered 0x80)
    /// Every announced byte arrived, in packets numbered 0 to C - 1.
    bool Complete() const { return announcements > 0 && image.size() == length; }
};

/// What the panel is doing now.
struct SimQ1Status {
    bool linked = false;         ///< a connection is attached
    bool linkLost = false;       ///< LoseLink without RestoreLink
    int32_t links = 0;           ///< connects attached since Reset
    int32_t expectedSeqNo = -1;  ///< the number wanted next, -1 before the first frame
    bool restarting = false;     ///< within the restart after a reset or recover
    /// The outer exposure input as the last exposure switch (0x08 with
    /// 0x02 at payload byte 1) set it: 1 enabled, 0 prohibited, -1 none since Reset.
    int32_t outerExposure = -1;
};

class ISimQ1PanelControl {
public:
    /// The panel's address on the bench ("q1", "q1:<unit>").
    virtual std::string Address() const = 0;
    /// Back to a new panel: default blocks and settings, no faults, empty
    /// log, no sequence expectation, pending answers dropped. An attached
    /// link stays attached.
    virtual void Reset() = 0;
    virtual SimQ1Settings Settings() const = 0;
    virtual void SetSettings(const SimQ1Settings& settings) = 0;
    /// Product number and serial number as the user block holds them.
    virtual SimQ1Identity Identity() const = 0;
    /// Writes product number and serial number into both blocks; false, with
    /// nothing changed, for a serial number that is not 13 characters.
    virtual bool SetIdentity(const SimQ1Identity& identity) = 0;
    virtual SimQ1Status Status() const = 0;
    /// True once everything due by now has been sent, waiting up to
    /// `realTimeoutMs` ms of real time.
    virtual bool WaitIdle(uint32_t realTimeoutMs) = 0;

    /// A copy of one block (User or Factory).
    virtual std::vector<uint8_t> Block(SimQ1Block block) const = 0;
    /// Writes `bytes` at `offset` into the block(s); false, with nothing
    /// written, when they reach past byte 255. The user block's fields the
    /// kit reads: product 0-1, trigger mode 58, acquisition-2 flow 90, self
    /// capture 91, panel address 95-98 and port 93, destination port 105,
    /// destination address 107-110 (dotted text highest offset first),
    /// serial 243-255.
    virtual bool SetBlockBytes(SimQ1Block block, size_t offset, const std::vector<uint8_t>& bytes) = 0;

    virtual void AddFault(const SimQ1Fault& fault) = 0;
    virtual void ClearFaults() = 0;

    /// A notice of the panel's own: a response of command 0xFE carrying
    /// `data` (e.g. 0xA5 0x00, the exposure window open); byte 7 the last
    /// request's number.
    virtual void PushNotice(const std::vector<uint8_t>& data) = 0;
    /// An unasked response; `seqNo` -1 takes the last request's number.
    virtual void PushResponse(uint8_t command, uint8_t ack, const std::vector<uint8_t>& data,
                              int32_t seqNo = -1) = 0;
    /// Bytes as they are, on the driver's receive stream.
    virtual void PushRaw(const std::vector<uint8_t>& bytes) = 0;
    /// The link breaks: the command channel reported down, the connection
    /// state 1 (hardware break); nothing goes until RestoreLink.
    virtual void LoseLink() = 0;
    /// The link is back: the connection state as set, then the command channel up.
    virtual void RestoreLink() = 0;

    /// Image sending: the plan (replacing the old one, the random loss
    /// restarted from its seed) and the counts.
    virtual void SetImagePlan(const SimQ1ImagePlan& plan) = 0;
    virtual SimQ1ImageCounts ImageCounts() const = 0;
    /// An exposure the panel starts by itself (outer or PREP trigger): the
    /// notice 0xA5 0x00, the answer of 0x02 with the delay word, then the
    /// image.
    virtual void Expose() = 0;

    /// The five words of the sensor answers (big-endian on the wire):
    /// `command` 0x78 (temperatures) or 0x79 (humidity); false, with
    /// nothing changed, for another command. Zeros since Reset.
    virtual bool SetSensorWords(uint8_t command, const std::array<uint16_t, 5>& words) = 0;
    /// Firmware downloads: how the panel takes them (replacing the old plan)
    /// and what it took.
    virtual void SetFirmwarePlan(const SimQ1FirmwarePlan& plan) = 0;
    virtual SimQ1Firmware Firmware() const = 0;

    virtual std::vector<SimQ1LogEntry> Log() const = 0;
    /// The rules the driver broke, in order.
    virtual std::vector<std::string> Violations() const = 0;
    /// Empties the log and the violations.
    virtual void ClearLog() = 0;

    /// CPU time the panel's own thread (building and sending what it
    /// sends) has used, in seconds: lets a benchmark leave the panel's
    /// work out of the driver's.
    virtual double ThreadCpuSeconds() const = 0;

protected:
    ~ISimQ1PanelControl() = default;
};

/// The pixel (x, y) of frame `frame` as the panel sends it.
inline uint16_t SimQ1ExpectedPixel(uint32_t x, uint32_t y, uint32_t frame, int32_t bitDepth = 16)
{
    return simcore::SimFullPixel(x, y, frame, bitDepth);
}

extern "C" {
/// The simulated Q1 panel at "q1" of this library (made on first call).
typedef ISimQ1PanelControl* (*SimQ1PanelControlFn)();
/// The simulated Q1 panel at `address` ("q1" or "q1:<unit>"), or null for
/// an address of another kind.
typedef ISimQ1PanelControl* (*SimQ1PanelControlOfFn)(const char* address);
}

constexpr const char* kSimQ1PanelControlExport = "SimQ1PanelControl";
constexpr const char* kSimQ1PanelControlOfExport = "SimQ1PanelControlOf";
/// The kind of the Q1 panels, and the address of the default one.
constexpr const char* kSimQ1PanelName = "q1";

} // namespace simq1
