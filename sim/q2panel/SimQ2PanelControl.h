// Test-only control of the simulated Q2 panels that SimConnection.so carries
// under the kind "q2" (the connection parameter Cfg_USBConnStr = q2, or
// q2:<unit> for another panel). Not part of any plug-in contract; only
// tests include this header.
//
// The panel is a protocol peer of a Q2 driver: it parses every frame the
// driver sends on the command, broadcast and image channels, checks it
// (sequence numbers in strict mode, frame layout always), answers it as a
// panel does, and can be told to fail in each way a driver must handle.
// What it does for each command is a handler registered by command code
// (SimQ2Handlers.h); this control sets the panel's state and faults and
// shows what happened.
//
// Reaching it: SimConnection.so exports the C functions SimQ2PanelControl
// (kSimQ2PanelControlExport: the panel at "q2", the one every work directory
// with Cfg_USBConnStr = q2 reaches) and SimQ2PanelControlOf
// (kSimQ2PanelControlOfExport: the panel at an address, e.g. "q2:left", the
// one a detector whose Cfg_USBConnStr holds that address reaches). Each
// handler group's control has the same two exports (SimQ2OfflineControl.h,
// SimQ2StatusControl.h, SimQ2PowerControl.h, SimQ2StitchingControl.h,
// SimQ2TransferControl.h), and SimConnectionControlOf finds the connection
// linked to a panel by its address. Look them up in the library the driver
// loaded (a sysutil::sysdll of your own on "SimConnection.so" from the same
// folder is the same loaded instance).
//
// Ownership and lifetime: one simulated panel per address and loaded
// SimConnection.so, made the first time a connection or an export reaches
// the address and destroyed when the library is unloaded. Its state
// (identity, configuration blocks, sequence expectation, settings, faults,
// records, its handler groups) outlives every link: a Connect attaches the
// panel to that connection, a Close detaches it, and a driver that connects
// again finds the panel as it left it. Keep the library loaded (hold your
// own handle) while you use the pointer, and call Reset() at the start of
// each test: the state otherwise carries over from the last one.
//
// Threads: every operation may be called from any thread. What the panel
// sends reaches the driver's sink on the connection's receive thread, in the
// order the panel sent it. Answers, pushes and images are sent by the
// panel's own scheduler thread at ticks of the process tick
// (platform::GetTickCount): under platform::FakeClock a latency or a delay
// passes only when the test advances the fake tick; what is due "now" is
// sent without the tick moving.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/common/SimFault.h"
#include "sim/common/SimLog.h"
#include "sim/common/SimPanel.h"

namespace simq2 {

/// The log of the panel: where a frame went, what the panel made of it,
/// and one entry per frame (sim/common/SimLog.h). Image-channel frames carry
/// their kind word in `command` and their first bytes (up to 64) in
/// `payload`; image packets are not logged one by one (see SimQ2StreamedFrame).
using SimQ2Direction = simcore::SimDirection;
using SimQ2Verdict = simcore::SimVerdict;
using SimQ2LogEntry = simcore::SimLogEntry;

/// One acknowledgement the driver sent for an image control frame.
struct SimQ2Ack {
    uint32_t tick = 0;
    uint8_t controlType = 0;   ///< byte 16: 1 begin, 2 end
    uint8_t imageKind = 0;     ///< byte 19
    uint16_t frameNo = 0;      ///< bytes 20-21
    uint8_t byte23 = 0;        ///< 1 in every acknowledgement
    uint8_t byte24 = 0;        ///< 1: the driver got the frame incomplete
    int32_t length = 0;        ///< bytes in the acknowledgement
};

/// The two image streams: full frames, and preview frames (kind 0x11).
enum class SimQ2Stream : int32_t {
    Main = 0,
    Preview = 1,
};

/// One image frame the panel put on the link.
struct SimQ2StreamedFrame {
    uint32_t tick = 0;
    SimQ2Stream stream = SimQ2Stream::Main;
    uint8_t imageKind = 0;
    uint16_t frameNo = 0;
    uint32_t imageId = 0;
    int32_t packetsSent = 0;   ///< packets put on the wire, duplicates included
    int32_t packetsLost = 0;   ///< packets the random loss kept back
    bool intact = false;       ///< begin, every packet once in place, end, and no knob used
};

/// The frame the panel holds for re-sends: the last one it began, held
/// until the driver acknowledges its end complete (byte 24 = 0) or the next
/// frame begins; number, kind and id stay after that.
struct SimQ2HeldFrame {
    bool held = false;
    bool any = false;          ///< a frame has begun since Reset
    uint8_t imageKind = 0;
    uint16_t frameNo = 0;
    uint32_t imageId = 0;
    uint16_t exposureLine = 0;
};

/// How one image frame is streamed (SimQ2PanelControl::StreamFrame, and the
/// acquisition handlers with the default job). The knobs name packets by
/// their index 0 .. packet count - 1.
struct SimQ2FrameJob {
    /// 0x11 goes on the preview stream; 0x21, 0x22, 0x23, 0x33, 0xAB and
    /// 0xCD on the main stream; 0x66 (no image) is its control frames only.
    uint8_t imageKind = 0x22;
    int32_t frameNo = -1;           ///< -1: the stream's next number (then it counts on from this one)
    int64_t imageId = -1;           ///< -1: a new image id
    uint16_t exposureLine = 0;
    bool sendBegin = true;          ///< the begin control frame
    bool sendEnd = true;            ///< the end control frame
    uint16_t controlLength = 34;    ///< bytes (and length field) of both control frames; more than 34 makes them oversized
    std::vector<int32_t> drop;      ///< packets not sent
    std::vector<int32_t> duplicate; ///< packets sent twice in a row
    std::vector<int32_t> early;     ///< packets sent before the begin control frame
    std::vector<int32_t> late;      ///< packets sent after the end control frame
    std::vector<std::pair<int32_t, int32_t>> swap;          ///< each pair sent in the other's place
    std::vector<std::pair<int32_t, uint16_t>> rowCode;      ///< packet -> row code put on the wire
    std::vector<std::pair<int32_t, uint16_t>> packetNo;     ///< packet -> packet number put on the wire
    std::vector<std::pair<int32_t, int32_t>> lengthDelta;   ///< packet -> data bytes added (negative: removed)
    /// Only packets firstPacket .. firstPacket + packetCount - 1 go (-1: to
    /// the frame's last packet), as a re-send of part of a frame does.
    int32_t firstPacket = 0;
    int32_t packetCount = -1;
};

/// The image geometry of the panel's product (from the product catalogue).
struct SimQ2Geometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 0;
    int32_t driveMode = 0;          ///< 1: dual (odd row codes from the bottom, mirrored and reversed)
    int32_t bytesPerPacket = 0;     ///< data bytes of a full-frame packet
    int32_t packetCount = 0;
    int32_t pixelsPerPacket = 0;
    int32_t previewDivisor = 0;
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
    int32_t previewBytesPerPacket = 0;
    int32_t previewPacketCount = 0;
    int32_t previewPixelsPerPacket = 0; ///< pixels placed per preview packet (even)
};

/// The panel's identity; SetIdentity writes it into all three blocks.
struct SimQ2Identity {
    int32_t productNo = 12;
    std::string serial = "SIMQ2PANEL001";              ///< 13 or 19 characters
    std::string productConfigCode = "SIMQ2CONFIGCODE1"; ///< 16 characters
};

/// The panel's three configuration blocks of 512 bytes (bit set: All = all three).
enum class SimQ2Block : int32_t {
    Ram = 1,
    UserRom = 2,
    FactoryRom = 4,
    All = 7,
};

/// The faults of the plan (sim/common/SimFault.h): each applies to the next
/// `requests` requests of its command that the panel executes, and per
/// answer to the answers `firstAnswer` .. `lastAnswer` of each.
using SimQ2FaultKind = simcore::SimFaultKind;
using SimQ2Fault = simcore::SimFault;

/// The panel's behaviour settings (Settings / SetSettings).
struct SimQ2Settings {
    /// Strict: a request must carry its predecessor's successor, else it is
    /// answered 0x85 unexecuted; every broken rule is a violation. Lenient:
    /// any number is taken; only layout rules are violations.
    bool strict = true;
    /// Ticks between a request's arrival and its first answer (and the time
    /// base of everything the request causes).
    uint32_t latencyMs = 0;
    /// The image channel's state reported at connect and at a restored link
    /// (after the command channel is reported up).
    int32_t imageChannelState = 4;
    /// After a configuration write is acknowledged: 0 sends nothing more;
    /// otherwise the panel pushes 0x51 [0x1A] (busy initialising) and this
    /// many ticks later 0x51 [0xA1].
    uint32_t busyAfterWriteMs = 0;
    /// Period of the heartbeat push 0x30 with the power record (item 0x63); 0: none.
    uint32_t heartbeatMs = 0;
    /// The power record of the heartbeat: charge (0xFF no battery), charging,
    /// two warning flags, sleep (replaced by the panel's sleep state), external power.
    std::array<uint8_t, 6> powerRecord{{100, 0, 0, 0, 0, 1}};
    /// Ticks between the two answers ([0x1A], then [0xA1]) of SLEEP and WAKEUP.
    uint32_t sleepTransitionMs = 0;
    /// Ticks between the answer to READ_WIFI_SCAN_LIST (0x66) and its
    /// finish push with the scan list.
    uint32_t wifiScanMs = 0;
    /// Stream the next frame of a request only after the driver acknowledged
    /// the end of the last one (or after `ackTimeoutMs`).
    bool ackPaced = false;
    uint32_t ackTimeoutMs = 5000;
    /// Exposures whose answers tell the driver of no image (the pre-offset
    /// dark capture) send a preview frame before the full frame. Those whose
    /// final answer tells it of two (SINGLE, PREP_SINGLE_TIME, ACQ2,
    /// ACQ2_PREEXP) send their preview whatever this says; a sequence's
    /// frames have none.
    bool sendPreview = true;
    /// Image kind of the acquisitions' full frames (0x22; 0x21, 0x23, 0xCD on request).
    uint8_t fullImageKind = 0x22;
    /// Preview divisor; 0: by product (4 or 8 for some products, else 2).
    int32_t previewDivisor = 0;
    /// Share of the packets of every frame streamed (re-sends included) that
    /// is lost at random, 0 to 1; the draws follow `lossSeed` from Reset or
    /// from a settings change of either.
    double lossRate = 0.0;
    uint32_t lossSeed = 1;
    /// Packets (by index) lost on every send of every frame, re-sends included.
    std::vector<int32_t> lostAlways;
    /// Shares of the packets of every frame streamed (re-sends included),
    /// drawn at random from the loss's seed like the loss: sent twice in a
    /// row; sent after the packet that follows them (a pair swapped on the
    /// way); cut short, half their data bytes missing (a packet the link
    /// truncated). 0 to 1 each.
    double duplicateRate = 0.0;
    double reorderRate = 0.0;
    double truncateRate = 0.0;
    /// The link breaks in the middle of the next full frame streamed: its
    /// begin and the first half of its packets go, then the link breaks as
    /// LoseLink breaks it (until RestoreLink). Used once: it reads false
    /// again once the break happened.
    bool loseLinkMidFrame = false;
    /// The delay d of the SINGLE answer; the frames follow d ticks later.
    uint16_t exposureDelayMs = 100;
    /// Ticks between the SEQUENCE answer and the sequence's first frame: the
    /// first exposure and its read-out, which a panel cannot skip.
    uint32_t sequenceStartMs = 100;
    /// Ticks between the "exposure prohibited" and "exposure enabled"
    /// answers of PREP, PREP_SINGLE_TIME, ACQ2 and ACQ2_PREEXP.
    uint32_t exposureReadyMs = 0;
    /// The exposure-window close answers [0x01] (failed) instead of [0x00].
    bool windowCloseFails = false;
    /// Ticks between the final answer of PREP_SINGLE_TIME, ACQ2, ACQ2_PREEXP
    /// or PREOFFSET_TEMP_CAP and its first frame: the dark frame's read-out.
    uint32_t readoutMs = 0;
    /// The self-test items (item, outcome) of the 0xC9 answer.
    std::vector<std::pair<uint8_t, uint8_t>> selfTestItems{{1, 0x80}, {2, 0x80}, {3, 0x80}};
    /// The log keeps this many entries (the oldest go first).
    size_t maxLogEntries = 100000;
    /// Ticks between an answered RESET and the push 0xEB [0x01] of the
    /// restarted panel; 0: the panel never reports it.
    uint32_t resetRestartMs = 5000;
    /// Ticks between the answer to UPDATE_TEMPLATE (0x31) and the busy-end
    /// push 0xEB [0xEC, 0] that ends the pre-offset template generation, and
    /// the outcome byte that push carries after them (0: none, else e.g.
    /// 0xC4 or 0xB2).
    uint32_t preOffsetTemplateMs = 2000;
    uint8_t preOffsetOutcome = 0;
    /// The TEMPERATURE (0x78) readings and the HUMIDITY (0x79) reading, in
    /// hundredths (big-endian in the answers).
    int16_t temperature1 = 2512;
    int16_t temperature2 = -150;
    uint16_t humidity = 4550;
};

/// What the panel is doing now.
struct SimQ2Status {
    bool linked = false;           ///< a connection is attached
    bool linkLost = false;         ///< LoseLink without RestoreLink
    bool asleep = false;
    bool controlReleased = false;  ///< the driver released control since the last synchronisation
    bool acquiring = false;        ///< an acquisition or sequence is streaming
    int32_t links = 0;             ///< connects attached since Reset
    int32_t expectedSeqNo = -1;    ///< the number wanted next, -1 before the first frame
};

/// One network of the Wi-Fi scan list (READ_WIFI_SCAN_LIST, 0x66).
struct SimQ2WifiNetwork {
    std::string ssid;   ///< up to 32 bytes go on the wire, with no zero after 32
    uint8_t level = 0;  ///< signal level 0 .. 255
};

/// One entry of a hardware template list (0xE6 answers).
struct SimQ2TemplateEntry {
    std::string name;  ///< up to 32 characters
    uint8_t index = 0;
};

class ISimQ2PanelControl {
public:
    // --- The whole panel -------------------------------------------------

    /// The panel's address on the bench ("q2", "q2:<unit>").
    virtual std::string Address() const = 0;
    /// Back to the state of a new panel: default identity, blocks, records,
    /// settings; no faults; empty log, records and violations; no sequence
    /// expectation; pending answers and streams dropped. An attached link
    /// stays attached.
    virtual void Reset() = 0;
    virtual SimQ2Settings Settings() const = 0;
    virtual void SetSettings(const SimQ2Settings& settings) = 0;
    virtual SimQ2Identity Identity() const = 0;
    /// Sets the identity and writes product number (bytes 0-1), serial
    /// (243-255, 284-289, length flag 216) and product config code (314-329)
    /// into all three blocks. False, with nothing changed, for a serial that
    /// is not 13 or 19 characters or a code longer than 16.
    virtual bool SetIdentity(const SimQ2Identity& identity) = 0;
    /// The image geometry of the current product.
    virtual SimQ2Geometry Geometry() const = 0;
    virtual SimQ2Status Status() const = 0;
    /// True once everything due by now has been sent, waiting up to
    /// `realTimeoutMs` ms of real time. Combine with the connection's
    /// WaitDelivered to know the driver has it.
    virtual bool WaitIdle(uint32_t realTimeoutMs) = 0;

    // --- Configuration blocks and device records --------------------------

    /// A copy of one block (Ram, UserRom or FactoryRom).
    virtual std::vector<uint8_t> Block(SimQ2Block block) const = 0;
    /// Writes `bytes` at `offset` into the block(s); false, with nothing
    /// written, when they reach past byte 511.
    virtual bool SetBlockBytes(SimQ2Block block, size_t offset, const std::vector<uint8_t>& bytes) = 0;
    /// The record that READ_DEV_INFO (0x65) of `kind` answers after [byte 0, kind]
    /// (default: 0x62 Wi-Fi settings, 718 zero bytes; 0x63 the power record;
    /// 0x65 the living time, computed; others empty).
    virtual void SetDeviceInfo(uint8_t kind, const std::vector<uint8_t>& record) = 0;
    /// The hardware template list of `kind` (2 gain, 4 defect) that
    /// 0xE6 [1, kind, 0] answers: [1, kind, enable, valid index, count, entries].
    virtual void SetHwTemplates(uint8_t kind, uint8_t enable, uint8_t validIndex,
                                const std::vector<SimQ2TemplateEntry>& entries) = 0;
    /// The networks that READ_WIFI_SCAN_LIST (0x66) finds (default none).
    /// Its finish push is 0xEB [0x66, 0x80, n (32-bit little-endian), then
    /// per network 32 SSID bytes (zero-padded), the level and 3 zero bytes];
    /// `declaredCount` >= 0 puts that n on the wire instead of the list's
    /// size (a count the payload does not hold).
    virtual void SetWifiScanList(const std::vector<SimQ2WifiNetwork>& networks, int32_t declaredCount = -1) = 0;
    /// The scan list's finish push, now and unasked.
    virtual void PushWifiScanList() = 0;

    // --- Faults -----------------------------------------------------------

    virtual void AddFault(const SimQ2Fault& fault) = 0;
    virtual void ClearFaults() = 0;

    // --- Traffic the driver did not ask for -------------------------------

    /// A push (prefix 0xA5). Image announcements are pushes too, e.g.
    /// 0x26 with a big-endian delay.
    virtual void Push(uint8_t command, const std::vector<uint8_t>& payload) = 0;
    /// An unasked response; `seqNo` -1 takes the last request's number. The
    /// orphan-image answer is one: PushResponse(0x69, 0x80, {b, c}).
    virtual void PushResponse(uint8_t command, uint8_t result, const std::vector<uint8_t>& payload,
                              uint8_t subStatus = 0, int32_t seqNo = -1) = 0;
    /// Bytes as they are, on the driver's receive stream.
    virtual void PushRaw(const std::vector<uint8_t>& bytes) = 0;
    /// The panel's own sleep notice, push 0x0A [0x1A]; with `withAnswers`
    /// then the two answers of its sleep, responses 0x0A [0x1A] and [0xA1].
    virtual void PushSleepNotice(bool withAnswers) = 0;
    /// A heartbeat push 0x30 with the power record item 0x63.
    virtual void PushPowerRecord(const std::array<uint8_t, 6>& record) = 0;
    /// The link breaks: the command channel reported down, the image channel
    /// 1 (hardware break); the connection takes no bytes and the panel sends
    /// nothing until RestoreLink.
    virtual void LoseLink() = 0;
    /// The link is back: the image channel at the set state, then the command channel up.
    virtual void RestoreLink() = 0;

    // --- Images -----------------------------------------------------------

    /// Streams one frame now (after what is already queued). Ack pacing
    /// applies between frames of one call only.
    virtual void StreamFrame(const SimQ2FrameJob& job) = 0;
    /// The image the driver should compose from frame `frameNo` of a stream
    /// (row by row; the preview samples the full image every divisor pixels).
    /// See SimQ2Pixels.h for the pixel function.
    virtual std::vector<uint16_t> FramePixels(SimQ2Stream stream, uint16_t frameNo) const = 0;
    virtual void SetNextFrameNumber(SimQ2Stream stream, uint16_t frameNo) = 0;
    virtual void SetNextImageId(uint32_t imageId) = 0;
    virtual std::vector<SimQ2StreamedFrame> StreamedFrames() const = 0;
    virtual std::vector<SimQ2Ack> Acks() const = 0;
    /// CPU time of the panel's own thread (its answers, pushes and the frames
    /// it builds and sends), in seconds since the thread started: what a
    /// measurement of the driver leaves out.
    virtual double ThreadCpuSeconds() const = 0;

    // --- Records ----------------------------------------------------------

    virtual std::vector<SimQ2LogEntry> Log() const = 0;
    /// The rules the driver broke, in order (sequence rules in strict mode only).
    virtual std::vector<std::string> Violations() const = 0;
    /// Empties the log, the acknowledgements, the streamed frames and the violations.
    virtual void ClearLog() = 0;

protected:
    ~ISimQ2PanelControl() = default;
};

extern "C" {
/// The simulated Q2 panel at "q2" of this library (made on first call).
typedef ISimQ2PanelControl* (*SimQ2PanelControlFn)();
/// The simulated Q2 panel at `address` ("q2" or "q2:<unit>"; made on first
/// call), or null for an address of another kind.
typedef ISimQ2PanelControl* (*SimQ2PanelControlOfFn)(const char* address);
}

/// Names of the test-only control exports of SimConnection.so.
constexpr const char* kSimQ2PanelControlExport = "SimQ2PanelControl";
constexpr const char* kSimQ2PanelControlOfExport = "SimQ2PanelControlOf";
/// The kind of the Q2 panels, and the address of the default one (text of
/// the connection parameter Cfg_USBConnStr).
constexpr const char* kSimQ2PanelName = "q2";

} // namespace simq2
