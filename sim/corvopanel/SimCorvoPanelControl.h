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
#include "sim/corvomodel/SimCorvoPanelState.h"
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
