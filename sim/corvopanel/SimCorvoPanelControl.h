// Test-only control of the simulated Corvo panels that SimConnection.so
// carries under the kind "corvo" (the connection parameter Cfg_USBConnStr =
// corvo, or corvo:<unit> for another panel). Not part of any plug-in
// contract; only tests include this header.
//
// The panel is a protocol peer of the Corvo driver on the simulated Q2
// panel's core (sim/q2panel/SimQ2Panel.h, family "corvo"): it parses every
// frame the driver sends on the command and broadcast channels, checks it
// (sequence numbers in strict mode, frame layout always), answers the
// commands it knows from its model (the user and factory configuration
// blocks of 512 bytes and the 718-byte Wi-Fi block) and any other command
// 0x80 with an empty payload, and fails as its fault plan says.
//
// Numbering in strict mode: each request carries its predecessor's
// successor (2 after 255); command 0 with 7 payload bytes (the sequence
// synchronisation) restarts the count at its own number; the control
// release (command 0 with two zero bytes) is taken whatever its number and
// leaves the count as it was; after an 0x85 answer the panel wants 2, after
// an 0x86 answer the number that answer carries in byte 7, after the answer
// to a reset 1. Lenient mode takes any number.
//
// Answers: 0 one 0x80 (the synchronisation, and the release, which marks
// the control released); 4 0x80, ending a running acquisition; 9, 13, 21,
// 105, 120, 121 and 230 from the read-outs (SimCorvoReadings: 13 with seven
// zero bytes reads the clock [0xFF, year, month, day, hour, minute, second],
// with a date sets it [0x80, 0]; 230 operation 1 lists a kind's files [1,
// kind, enable, index, count], 3 selects and 4 turns on [op, kind, 0x80, 0xB2
// for no such file or 0xC4 for files not ready, index]); 117 the user
// block; 116 and 118 store their 512-byte block as the user block; 126
// (addressed by serial: the 13 bytes 243-255 of the factory block as stored,
// or 13 zero bytes for any panel) the factory block; 127 (the same 13 bytes,
// then the block) stores the factory block. A request addressed to another
// serial gets no answer; a block of the wrong size is answered 0xC2 and
// recorded as a violation.
//
// Service answers: 39, 8 with sub-function 3, 234, 49 and 25 as the
// service fields of SimCorvoReadings say.
//
// Images: the panel streams frames on the image channel as the core does
// (SimQ2PanelControl.h): a begin control frame of 34 bytes, the packets, an
// end control frame; kinds 0x11 (the preview, 1/8 of products 45 and 51, the
// whole image of 52, else 1/2 of the product in the user block), 0x21, 0x22,
// 0x23, 0x33, 0xCD, and 0x66 (control frames only); pixels
// SimQ2PreviewPixel / SimQ2FullPixel of the frame number (FramePixels); the
// core's knobs per frame and a random loss of packets (lossRate, lossSeed).
// A begin reaching a driver in Ready starts a panel-started exposure there.
// The panel holds the last frame it began until the driver acknowledges its
// end with byte 24 = 0 or the next frame begins, and re-sends from it:
// request 7 [first BE16, last BE16] is answered 0x80, then packets
// first..last go (lost again at the loss rate) and an end control frame of
// the same number and kind; request 36 [0, 0, frame BE16, 0, 0, 0, 0] is
// answered 0x80 and the whole frame of that number goes again (the held
// frame's kind). HoldFrame makes the panel hold a frame (one kept from before
// a break, found by the orphan check at connect) and may delay the re-sends
// after their answer. Nothing is re-sent while no frame is held; every
// acknowledgement and re-request is recorded. Ack pacing: each frame of a
// StreamFrames run waits for the end acknowledgement of the last one with
// byte 24 = 0 (an incomplete one waits for its re-sends), or ackTimeoutMs.
//
// Acquisitions (SimCorvoAcquisition sets the delay, frame counts, kinds
// and answer bytes): 2 answers 0x80 with the delay, then the frame(s) (a
// preview first when asked); 5 answers 0x80 [A5 00] (exposure prohibited),
// then 0x80 [5A 00] (enabled); 6, 38 and 41 answer three times: [A5 00],
// [5A 00] with detail byte 1, the delay; then their frames; 38 and 41 then
// push 235 [command, 0, status]; 3 answers 0x80 and streams 0x22 frames at
// the sequence interval (its count, or until 4), then pushes 235 [4]; 4
// ends a running sequence (235 [4] follows); 18 answers one byte, 8 one
// byte by its function (out-of-panel exposure, below: also 50 and 51); 32
// answers [5A 00], then the delay, then streams the post-offset frame
// (0x22). The fault plan applies to each answer and to the frames
// (NoFrames); the notices of an exposure (80, 240, 254) go by Push.
//
// Reaching it: SimConnection.so exports SimCorvoPanelControl (the panel at
// "corvo") and SimCorvoPanelControlOf (the panel at an address). The same
// lifetime and thread rules as the Q2 panel's control (SimQ2PanelControl.h):
// one panel per address and loaded library, its state kept across links;
// Reset() at the start of each test; every operation from any thread; what
// it sends goes at ticks of the process tick.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/common/SimFault.h"
#include "sim/common/SimLog.h"
#include "sim/common/SimPanel.h"
#include "sim/q2panel/SimQ2PanelControl.h"

namespace simcorvo {

using SimCorvoDirection = simcore::SimDirection;
using SimCorvoVerdict = simcore::SimVerdict;
using SimCorvoLogEntry = simcore::SimLogEntry;
using SimCorvoFaultKind = simcore::SimFaultKind;
using SimCorvoFault = simcore::SimFault;
/// One image frame to stream: kind, number (-1 the next), id, and the knobs.
using SimCorvoFrameJob = simq2::SimQ2FrameJob;
using SimCorvoStream = simq2::SimQ2Stream;
using SimCorvoStreamedFrame = simq2::SimQ2StreamedFrame;
using SimCorvoAck = simq2::SimQ2Ack;
using SimCorvoHeldFrame = simq2::SimQ2HeldFrame;

/// A re-request of lost image data the driver sent.
struct SimCorvoReRequest {
    uint32_t tick = 0;
    uint8_t command = 0;       ///< 7: packets first..last of the held frame; 36: a whole frame
    uint16_t first = 0;        ///< 7 only
    uint16_t last = 0;         ///< 7 only
    uint16_t frameNo = 0;      ///< 36: the frame asked for; 7: the held frame's
    bool resent = false;       ///< the panel sent data back (it held a frame)
};

/// The panel's two configuration blocks (bit set: Both = the two).
enum class SimCorvoBlock : int32_t {
    User = 1,
    Factory = 2,
    Both = 3,
};

/// The fields of a configuration block that the model knows by name (the
/// rest of the block is carried as bytes). Numbers are little-endian in the
/// block; the serial is stored last character first.
struct SimCorvoFields {
    int32_t productNo = 12;             ///< bytes 0-1
    std::string serial = "SIMCORVOPNL01"; ///< bytes 243-255, 13 characters, reversed
    uint8_t binningMode = 0;            ///< byte 50
    uint8_t triggerMode = 2;            ///< byte 58
    uint16_t expWindowMs = 1000;        ///< bytes 75-76
    uint8_t prepCapMode = 0;            ///< byte 90
    uint8_t selfCapEnable = 0;          ///< byte 91
    uint8_t hwOffsetType = 0;           ///< byte 125
    uint8_t zoomMode = 0;               ///< byte 129
    uint8_t freesyncSubFlow = 1;        ///< byte 148
    uint16_t offsetBase = 0;            ///< bytes 281-282
};

/// One hardware template kind's files on the panel (gain or defect).
struct SimCorvoTemplates {
    uint8_t enable = 0;        ///< the correction is on
    uint8_t validIndex = 0;    ///< the file in use
    uint8_t fileCount = 2;     ///< files 0 .. fileCount - 1 exist
    bool ready = true;         ///< false: selecting or turning on answers 0xC4
};

/// What the panel measures and keeps, as its read-outs answer it.
struct SimCorvoReadings {
    /// Command 9 (the hardware-function read-out): [1, 1, these 64 bytes].
    std::vector<uint8_t> statusReadout = std::vector<uint8_t>(64, 0);
    /// Command 13: the panel clock runs this many seconds ahead of the
    /// computer's local time; a clock set moves it.
    int64_t clockAheadSeconds = 0;
    /// When 7 bytes (year big-endian, month, day, hour, minute, second):
    /// the clock reads exactly these, whatever they are (cleared by a set).
    std::vector<uint8_t> clockFixed;
    /// The clock answers 0xB2 in its first byte (read and set).
    bool clockFails = false;
    /// Command 21: eight big-endian words (the fourth the user height
    /// threshold, the fifth the warranty one) and the G-sensor enable.
    std::array<uint16_t, 8> shockWords{0, 0, 0, 100, 200, 0, 0, 0};
    uint8_t gSensorEnable = 1;
    /// Command 120: two temperatures in hundredths of a degree.
    int16_t temperature1 = 2512;
    int16_t temperature2 = -150;
    /// Command 121: the humidity sensor's word.
    uint16_t humidity = 4000;
    /// Command 230: the gain (kind 2) and defect (kind 4) template files.
    SimCorvoTemplates gain;
    SimCorvoTemplates defect;
    /// Command 105: the frames the panel still holds.
    uint8_t heldFrames = 0;
    /// Command 1 (the reset) is answered 0x80 with no data;
    /// startUpNoticeAfterMs after the answer (-1: never) the restarted panel
    /// pushes 235 [1]. Either way the panel then wants sequence number 1.
    int32_t startUpNoticeAfterMs = -1;

    // --- Power, shock log, device read-outs, Wi-Fi scan list ---------------
    /// After answering 116 or 118 the panel reports itself busy (notice 81
    /// [0x1A]) and, busyEndsAfterMs after that (-1: never), done (81 [0xA1]).
    bool busyAfterWrite = false;
    int32_t busyEndsAfterMs = 0;
    /// Command 10 is answered this many times (0x80, no payload), the
    /// answers sleepAnswerGapMs apart.
    int32_t sleepAnswers = 1;
    uint32_t sleepAnswerGapMs = 0;
    /// Command 11: an answer with no payload, then, wakeDoneAfterMs later
    /// (-1: never), its second answer [0xA1].
    int32_t wakeDoneAfterMs = 0;
    /// The notices 10 [0xA1] and 11 [0xA1], this long after the request's
    /// first answer (-1: not sent).
    int32_t sleepNoticeAfterMs = -1;
    int32_t wakeNoticeAfterMs = -1;
    /// Command 14: [count, records of 14 bytes: year (BE16), month, day,
    /// hour, minute, second, six zero bytes, height in cm]; the count is the
    /// records' unless shockLogAnnounced is 0 or more. Command 15 clears them.
    struct ShockRecord {
        uint16_t year = 2023;
        uint8_t month = 1;
        uint8_t day = 1;
        uint8_t hour = 0;
        uint8_t minute = 0;
        uint8_t second = 0;
        uint8_t heightCm = 0;
    };
    std::vector<ShockRecord> shockLog;
    int32_t shockLogAnnounced = -1;
    /// Command 101 [1, key]: [1, key, item]. 0x61 these bytes as they are;
    /// 0x62 the Wi-Fi block (which 98 replaces); 0x63 p0-p5; 0x65 six zero
    /// bytes, then the seconds since power-on (LE32).
    std::vector<uint8_t> wifiStatus = std::vector<uint8_t>(42, 0);
    std::array<uint8_t, 6> power{100, 0, 0, 0, 0, 1};
    uint32_t livingSeconds = 0;
    /// Command 102: after its answer, scanListAfterMs later (-1: never), the
    /// push 235 [102, 0, network count (LE32), per network 32 SSID bytes,
    /// its level and three zero bytes].
    struct ScanEntry {
        std::string ssid;
        uint8_t level = 0;
    };
    std::vector<ScanEntry> scanList;
    int32_t scanListAfterMs = 0;

    // --- Sync box, auto sleep, stored images, pre-offset template, power ---
    /// Command 39 [0 request / 1 release, eight zeros]: [this byte] (1: the
    /// sync box is held by another host).
    uint8_t syncboxAnswer = 0;
    /// Command 8 [on, 3, 0, 0, 0, 0] (auto sleep) answers [0] and sets byte 3
    /// of statusReadout to `on`.
    /// Command 234 [1, ...]: [1, count (LE16), per image its file number
    /// (LE32), delay (LE16) and attribute]. 234 [2, ...] and [3] are
    /// answered 0x80 without data; other operations 0xC2.
    struct StoredImage {
        uint32_t fileNumber = 0;
        uint16_t delayMs = 0;
        uint8_t attribute = 0;
    };
    std::vector<StoredImage> storedImages;
    /// Command 49: after its answer the push 235 [236, 1], then
    /// preOffsetDoneAfterMs later (-1: never) 235 [236, 0], with
    /// preOffsetOutcome as a third byte when it is not 0 (0xC4, 0xB2).
    /// preOffsetPushes false: nothing is pushed.
    bool preOffsetPushes = true;
    int32_t preOffsetDoneAfterMs = 1000;
    uint8_t preOffsetOutcome = 0;
    /// Command 25: answered; then the panel falls silent (ends what it
    /// streams, answers nothing more until Reset) unless powerOffStays.
    bool powerOffStays = false;
};

/// What the panel does when it is told to acquire (see the header's
/// "Acquisitions").
struct SimCorvoAcquisition {
    /// The exposure delay the answers carry: command 2's answer, the third
    /// answer of 6, 38 and 41, the second of 32.
    uint16_t delayMs = 100;
    /// Command 2: a preview frame (0x11) before each full frame.
    bool previewFirst = false;
    /// Command 2: full frames (0x22) per acquisition, each the next number.
    uint32_t frames = 1;
    /// Commands 6, 38 and 41: the kinds of the frames, in order; empty: by
    /// the user block (free-sync trigger without the panel's offset 0x21,
    /// 0x22, 0x23; the Acq2 flow without it 0x21, 0x22; else 0x22).
    std::vector<uint8_t> kinds;
    /// Ticks from the last answer to the first frame, and between frames.
    uint32_t frameGapMs = 50;
    /// Command 3: ticks between the frames of a sequence.
    uint32_t sequenceIntervalMs = 100;
    /// Command 18's payload byte, command 8's payload byte.
    uint8_t windowAnswer = 0;
    uint8_t selfCaptureAnswer = 0;
    /// Byte 2 of notice 235 after the frames of 38 and 41.
    uint8_t acq2Status = 0x80;

    // --- Out-of-panel exposure (commands 8, 50, 51 and 38) --------------------
    /// Command 8 [on, function, 0, 0, 0, 0] by its function: 2 the user
    /// exposure, 5 the self-capture (any other is answered [0]). The 0x80
    /// answer carries userExposureAnswer or selfCaptureAnswer; 0 means done,
    /// and the function is then on or off as asked. A result byte other than
    /// 0x80 is answered instead (no payload, nothing switched); silent: no
    /// answer. A switch-off while the panel is armed is answered 0x86 (busy).
    uint8_t userExposureAnswer = 0;
    uint8_t userExposureResult = 0x80;
    uint8_t selfCaptureResult = 0x80;
    bool userExposureSilent = false;
    bool selfCaptureSilent = false;
    /// Command 50 [value BE16, 0, 0] (the preemption lock) is answered
    /// twice, the second answer this long after the first; 51 (the unlock)
    /// once. The fault plan shapes both.
    uint32_t lockSecondAnswerMs = 100;
    /// Command 38 while the user exposure or the self-capture is on: the two
    /// first answers arm the panel; the exposure comes this long after the
    /// second (-1: none comes), and with it the third answer (0x80, the
    /// delay), the frames and 235 [38, 0, acq2Status], which disarms it.
    int32_t outExposureAfterMs = 0;
};

/// The panel's behaviour settings.
struct SimCorvoSettings {
    /// Strict: numbers are checked (see above) and a request out of
    /// sequence is answered 0x85 unexecuted. Lenient: any number is taken.
    bool strict = true;
    /// Ticks between a request's arrival and its answer.
    uint32_t latencyMs = 0;
    /// Frames of one StreamFrames run wait for the last one's complete end
    /// acknowledgement, or this many ticks.
    bool ackPaced = false;
    uint32_t ackTimeoutMs = 5000;
    /// Share of the packets lost at random (0 to 1), drawn from `lossSeed`.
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
    /// The image channel's state reported at connect and at a restored link.
    int32_t imageChannelState = 4;
    /// The log keeps this many entries (the oldest go first).
    size_t maxLogEntries = 100000;
};

/// What the panel is doing now.
struct SimCorvoStatus {
    bool linked = false;           ///< a connection is attached
    bool linkLost = false;         ///< LoseLink without RestoreLink
    bool controlReleased = false;  ///< the driver released control since the last synchronisation
    int32_t links = 0;             ///< connects attached since Reset
    int32_t expectedSeqNo = -1;    ///< the number wanted next, -1 before the first frame
};

class ISimCorvoPanelControl {
public:
    /// The panel's address on the bench ("corvo", "corvo:<unit>").
    virtual std::string Address() const = 0;
    /// Back to a new panel: default blocks (SimCorvoFields{} in both, the
    /// rest zero), a Wi-Fi block of zeros with the country "US", default
    /// settings; no faults, no records, no sequence expectation; what was
    /// queued is dropped. An attached link stays attached.
    virtual void Reset() = 0;
    virtual SimCorvoSettings Settings() const = 0;
    virtual void SetSettings(const SimCorvoSettings& settings) = 0;
    virtual SimCorvoStatus Status() const = 0;
    /// True once everything due by now has been sent, waiting up to
    /// `realTimeoutMs` ms of real time.
    virtual bool WaitIdle(uint32_t realTimeoutMs) = 0;

    /// The named fields of one block (User or Factory).
    virtual SimCorvoFields Fields(SimCorvoBlock block) const = 0;
    /// Writes the named fields into the block(s); false, with nothing
    /// written, for a serial that is not 13 characters.
    virtual bool SetFields(SimCorvoBlock block, const SimCorvoFields& fields) = 0;
    /// A copy of one block (User or Factory), 512 bytes.
    virtual std::vector<uint8_t> Block(SimCorvoBlock block) const = 0;
    /// Writes `bytes` at `offset` into the block(s); false, with nothing
    /// written, when they reach past byte 511.
    virtual bool SetBlockBytes(SimCorvoBlock block, size_t offset, const std::vector<uint8_t>& bytes) = 0;
    /// The Wi-Fi settings block, 718 bytes.
    virtual std::vector<uint8_t> WifiBlock() const = 0;
    /// False, with nothing changed, unless `bytes` holds 718 bytes.
    virtual bool SetWifiBlock(const std::vector<uint8_t>& bytes) = 0;

    /// The read-outs' values (see SimCorvoReadings); Reset restores the defaults.
    virtual SimCorvoReadings Readings() const = 0;
    virtual void SetReadings(const SimCorvoReadings& readings) = 0;
    /// How the panel acquires (SimCorvoAcquisition); Reset restores the defaults.
    virtual SimCorvoAcquisition Acquisition() const = 0;
    virtual void SetAcquisition(const SimCorvoAcquisition& acquisition) = 0;

    virtual void AddFault(const SimCorvoFault& fault) = 0;
    virtual void ClearFaults() = 0;

    /// A notice (prefix 0xA5) with `command` and `payload`.
    virtual void Push(uint8_t command, const std::vector<uint8_t>& payload) = 0;
    /// An unasked response; `seqNo` -1 takes the last request's number.
    virtual void PushResponse(uint8_t command, uint8_t result, const std::vector<uint8_t>& payload,
                              uint8_t subStatus = 0, int32_t seqNo = -1) = 0;
    /// Bytes as they are, on the driver's receive stream.
    virtual void PushRaw(const std::vector<uint8_t>& bytes) = 0;
    /// The link breaks (command channel down, image channel 1) until RestoreLink.
    virtual void LoseLink() = 0;
    virtual void RestoreLink() = 0;
    /// Reports the image channel's state (Enm_ConnectionState: 1 broken, 2
    /// not connected, 4 connected) to the driver, the command channel as it
    /// is; returns once the report has been delivered.
    virtual void ReportImageChannel(int32_t state) = 0;
    /// Reports the command channel's state to the driver, the image channel
    /// as it is; returns once the report has been delivered.
    virtual void ReportCommandChannel(bool connected) = 0;

    // --- Images (see above) --------------------------------------------------
    /// Streams one frame after what is already queued.
    virtual void StreamFrame(const SimCorvoFrameJob& job) = 0;
    /// Streams `count` frames of `job` (each with the next number and a new
    /// id unless the job fixes them), `intervalMs` apart and ack-paced when set.
    virtual void StreamFrames(const SimCorvoFrameJob& job, uint32_t count, uint32_t intervalMs) = 0;
    /// The image a driver composes from frame `frameNo` of the stream.
    virtual std::vector<uint16_t> FramePixels(SimCorvoStream stream, uint16_t frameNo) const = 0;
    /// Width and height of the stream's frames.
    virtual std::pair<int32_t, int32_t> FrameSize(SimCorvoStream stream) const = 0;
    virtual void SetNextFrameNumber(SimCorvoStream stream, uint16_t frameNo) = 0;
    virtual std::vector<SimCorvoStreamedFrame> StreamedFrames() const = 0;
    virtual std::vector<SimCorvoAck> Acks() const = 0;
    virtual std::vector<SimCorvoReRequest> ReRequests() const = 0;
    virtual SimCorvoHeldFrame HeldFrame() const = 0;
    /// The panel holds `held` (kept by a connect; Reset forgets it); the
    /// re-sends of requests 7 and 36 go `resendDelayMs` after their answer.
    virtual void HoldFrame(const SimCorvoHeldFrame& held, uint32_t resendDelayMs) = 0;
    /// CPU seconds of the panel's own thread (what it streams is built there).
    virtual double ThreadCpuSeconds() const = 0;

    virtual std::vector<SimCorvoLogEntry> Log() const = 0;
    /// The rules the driver broke, in order.
    virtual std::vector<std::string> Violations() const = 0;
    /// Empties the log, acknowledgements, streamed frames, re-requests and violations.
    virtual void ClearLog() = 0;

protected:
    ~ISimCorvoPanelControl() = default;
};

extern "C" {
/// The simulated Corvo panel at "corvo" of this library (made on first call).
typedef ISimCorvoPanelControl* (*SimCorvoPanelControlFn)();
/// The simulated Corvo panel at `address` ("corvo" or "corvo:<unit>"; made
/// on first call), or null for an address of another kind.
typedef ISimCorvoPanelControl* (*SimCorvoPanelControlOfFn)(const char* address);
}

/// Names of the test-only control exports of SimConnection.so.
constexpr const char* kSimCorvoPanelControlExport = "SimCorvoPanelControl";
constexpr const char* kSimCorvoPanelControlOfExport = "SimCorvoPanelControlOf";
/// The kind of the Corvo panels, and the address of the default one.
constexpr const char* kSimCorvoPanelName = "corvo";

} // namespace simcorvo
