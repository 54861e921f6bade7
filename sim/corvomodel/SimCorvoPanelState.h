// What the simulated Corvo panel keeps and measures, as its model answers
// from it and its test control (sim/corvopanel/SimCorvoPanelControl.h) sets
// and reads it: the named fields of a configuration block, the read-outs,
// the acquisition plan and the re-requests of lost image data. Plain data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simcorvo {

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
    /// startUpPushAfterMs after the answer (-1: never) the restarted panel
    /// pushes 235 [1]. Either way the panel then wants sequence number 1.
    /// A real panel is back within seconds, long before a driver's reset
    /// time (90 s by default) runs out.
    static constexpr int32_t kStartUpPushAfterMs = 2000;
    int32_t startUpPushAfterMs = kStartUpPushAfterMs;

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
    int32_t sleepPushAfterMs = -1;
    int32_t wakePushAfterMs = -1;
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

/// What the panel does when it is told to acquire (see "Acquisitions" in
/// SimCorvoPanelControl.h).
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

} // namespace simcorvo
