// The simulated Corvo panel's model and what it answers to a request: the
// user and factory configuration blocks (512 bytes each), the Wi-Fi
// settings block (718 bytes), and the answer to each command the model
// knows. Written from the blocks' byte tables, apart from the driver's
// codecs, so that a layout error on either side shows against the other.
//
// Plain data and functions: not thread-safe (the panel's lock guards the
// model it keeps; see SimCorvoPanel.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/corvomodel/SimCorvoPanelState.h"

namespace simcorvo {

inline constexpr size_t kBlockSize = 512;
inline constexpr size_t kWifiBlockSize = 718;
using ConfigBlock = std::array<uint8_t, kBlockSize>;
using WifiBlock = std::array<uint8_t, kWifiBlockSize>;

// Where the named fields sit in a configuration block.
inline constexpr size_t kOffProductNo = 0;        ///< uint16 LE
inline constexpr size_t kOffBinningMode = 50;
inline constexpr size_t kOffTriggerMode = 58;
inline constexpr size_t kOffExpWindowTime = 75;   ///< uint16 LE
inline constexpr size_t kOffPrepCapMode = 90;
inline constexpr size_t kOffSelfCapEnable = 91;
inline constexpr size_t kOffHwOffsetType = 125;
inline constexpr size_t kOffZoomMode = 129;
inline constexpr size_t kOffFreesyncSubFlow = 148;
inline constexpr size_t kOffSerial = 243;         ///< 13 characters, last character first
inline constexpr size_t kSerialLength = 13;
inline constexpr size_t kOffOffsetBase = 281;     ///< uint16 LE
/// The Wi-Fi block's country code: two ASCII letters.
inline constexpr size_t kOffWifiCountry = 2;

/// The commands the model answers.
inline constexpr uint8_t kCmdSyncOrRelease = 0x00;
inline constexpr uint8_t kCmdStop = 0x04;
inline constexpr uint8_t kCmdWriteUser = 0x74;      ///< 116
inline constexpr uint8_t kCmdReadUser = 0x75;       ///< 117
inline constexpr uint8_t kCmdWriteUserRom = 0x76;   ///< 118
inline constexpr uint8_t kCmdReadFactory = 0x7E;    ///< 126, addressed by serial
inline constexpr uint8_t kCmdWriteFactory = 0x7F;   ///< 127, addressed by serial
inline constexpr uint8_t kCmdQueryState = 0x09;
inline constexpr uint8_t kCmdClock = 0x0D;
inline constexpr uint8_t kCmdShockThreshold = 0x15;
inline constexpr uint8_t kCmdOrphanCheck = 0x69;    ///< 105
inline constexpr uint8_t kCmdTemperature = 0x78;    ///< 120
inline constexpr uint8_t kCmdHumidity = 0x79;       ///< 121
inline constexpr uint8_t kCmdManageFile = 0xE6;     ///< 230
/// The notice of a command the panel finished on its own (byte 0 names it).
inline constexpr uint8_t kNoticeFinished = 0xEB;    ///< 235
inline constexpr uint8_t kCmdReplenish = 0x07;      ///< packets first..last of the held frame
inline constexpr uint8_t kCmdReplenishFrame = 0x24; ///< 36: a whole frame by its number
inline constexpr uint8_t kModelCommands[] = {kCmdSyncOrRelease, kCmdStop,         kCmdWriteUser,      kCmdReadUser,
                                             kCmdWriteUserRom,  kCmdReadFactory,  kCmdWriteFactory,   kCmdQueryState,
                                             kCmdClock,         kCmdShockThreshold, kCmdOrphanCheck,  kCmdTemperature,
                                             kCmdHumidity,      kCmdManageFile};

/// Payload lengths of command 0: the synchronisation, the control release.
inline constexpr size_t kSyncPayload = 7;
inline constexpr size_t kReleasePayload = 2;

inline constexpr uint8_t kResultOk = 0x80;
inline constexpr uint8_t kResultParameterError = 0xC2;

/// The named fields written into `block` (the serial only when it has 13 characters).
void WriteFields(ConfigBlock& block, const SimCorvoFields& fields);
SimCorvoFields ReadFields(const ConfigBlock& block);
/// True for fields SetFields accepts.
bool ValidFields(const SimCorvoFields& fields);

/// The out-of-panel exposure's state on the panel (SimCorvoOutExposure.cpp).
struct SimCorvoOutExposureState {
    bool userExposureOn = false;
    bool selfCaptureOn = false;
    bool armed = false;          ///< an Acq2 request waits for its exposure
    int32_t lockValue = -1;      ///< the value of the last lock taken, -1 none or unlocked
};

struct SimCorvoModel {
    /// A new panel: SimCorvoFields{} in both blocks (the rest zero), a
    /// Wi-Fi block of zeros with the country "US".
    SimCorvoModel();

    ConfigBlock user{};
    ConfigBlock factory{};
    WifiBlock wifi{};
    SimCorvoReadings readings;
    SimCorvoAcquisition acquisition;
    SimCorvoOutExposureState outExposure;
};

/// What the panel does with one executed request.
struct SimCorvoReply {
    enum class Control : int32_t { None, Synchronised, Released };

    bool answered = true;      ///< false: the request was for another panel; nothing goes back
    uint8_t result = kResultOk;
    std::vector<uint8_t> payload;
    Control control = Control::None;
    bool stopAcquisition = false;
    std::string violation;     ///< a rule the request broke, empty when none
    /// What follows the answer: further answers of the request, or pushes,
    /// each `afterMs` after the request's base.
    struct FollowUp {
        bool push = false;
        uint8_t command = 0; ///< a push's command
        uint8_t result = kResultOk;
        std::vector<uint8_t> payload;
        uint32_t afterMs = 0;
    };
    std::vector<FollowUp> followUps;
};

/// Replies as the answer tables build them: a refusal (0xC2) that names the
/// rule the request broke; an answer 0x80 with `payload`; a push of
/// `command` `afterMs` after the request.
inline SimCorvoReply RefusedRequest(std::string violation)
{
    SimCorvoReply reply;
    reply.result = kResultParameterError;
    reply.violation = std::move(violation);
    return reply;
}
inline SimCorvoReply AnswerWith(std::vector<uint8_t> payload = {})
{
    SimCorvoReply reply;
    reply.payload = std::move(payload);
    return reply;
}
inline SimCorvoReply::FollowUp PushAfter(uint8_t command, std::vector<uint8_t> payload, uint32_t afterMs)
{
    SimCorvoReply::FollowUp push;
    push.push = true;
    push.command = command;
    push.payload = std::move(payload);
    push.afterMs = afterMs;
    return push;
}

/// A re-request's payload (kCmdReplenish: first and last packet, big-endian;
/// kCmdReplenishFrame: two bytes, the frame number big-endian, then four
/// more) read into `out` (command, first, last or frame number); false, with
/// the rule it broke in `why`, for a payload too short or packets asked for
/// backwards. The panel's own reading, apart from the driver's requests.
bool ReadReRequest(uint8_t command, const std::vector<uint8_t>& payload, SimCorvoReRequest& out, std::string& why);
/// The power, shock-log, read-out and scan-list commands the model answers
/// (SimCorvoStatusModel.cpp).
inline constexpr uint8_t kCmdSleep = 0x0A;
inline constexpr uint8_t kCmdWakeup = 0x0B;
inline constexpr uint8_t kCmdReadShockLog = 0x0E;
inline constexpr uint8_t kCmdClearShockLog = 0x0F;
inline constexpr uint8_t kCmdSetShockThreshold = 0x13;
inline constexpr uint8_t kCmdWriteWifi = 0x62;      ///< 98
inline constexpr uint8_t kCmdDeviceInfo = 0x65;     ///< 101
inline constexpr uint8_t kCmdWifiScanList = 0x66;   ///< 102
inline constexpr uint8_t kCmdRecover = 0x72;        ///< 114
inline constexpr uint8_t kStatusCommands[] = {kCmdSleep,      kCmdWakeup,     kCmdReadShockLog,  kCmdClearShockLog,
                                              kCmdSetShockThreshold, kCmdWriteWifi, kCmdDeviceInfo, kCmdWifiScanList,
                                              kCmdRecover};
/// Pushes of these answers.
inline constexpr uint8_t kPushInitialization = 0x51; ///< 81 [0x1A] busy, [0xA1] done
inline constexpr uint8_t kPushAsyncFinish = 0xEB;    ///< 235
inline constexpr uint8_t kPanelBusyBegins = 0x1A;
inline constexpr uint8_t kPanelDone = 0xA1;

/// The answer to one of kStatusCommands.
SimCorvoReply AnswerStatusRequest(SimCorvoModel& model, uint8_t command, const std::vector<uint8_t>& payload);
/// A configuration write's reply with the busy period that may follow it.
SimCorvoReply AfterConfigWrite(const SimCorvoReadings& readings, SimCorvoReply reply);

/// The reset (command 1) and the start-up notice that follows it
/// (SimCorvoResetModel.cpp).
inline constexpr uint8_t kCmdReset = 0x01;
SimCorvoReply AnswerReset(const SimCorvoReadings& readings);
/// The sync-box, stored-image and pre-offset template commands, the auto
/// sleep switch and the template list (SimCorvoServiceModel.cpp).
inline constexpr uint8_t kCmdAutoSleep = 0x08;       ///< sub-function 3 of 8
inline constexpr uint8_t kCmdPeripheral = 0x27;      ///< 39
inline constexpr uint8_t kCmdPreOffsetTemplate = 0x31; ///< 49
inline constexpr uint8_t kCmdPowerOff = 0x19;        ///< 25
inline constexpr uint8_t kCmdStoredImages = 0xEA;    ///< 234
inline constexpr uint8_t kServiceCommands[] = {kCmdPeripheral, kCmdPreOffsetTemplate, kCmdStoredImages};
/// The answer to one of kServiceCommands, or to the auto sleep switch.
SimCorvoReply AnswerServiceRequest(SimCorvoModel& model, uint8_t command, const std::vector<uint8_t>& payload);
/// Command 8 with sub-function 3 (the auto sleep), as its second byte says.
bool IsAutoSleepSwitch(const std::vector<uint8_t>& payload);
/// Command 230 [1, kind, 0]: the files of `kind` [1, kind, in use, selected
/// index, count, per file 32 bytes of its date text and its index].
SimCorvoReply TemplateList(const SimCorvoReadings& readings, uint8_t kind);

/// The answer to `command` with `payload`, changing `model` as a write
/// does. Commands the model does not know are answered 0x80 with no data.
SimCorvoReply AnswerRequest(SimCorvoModel& model, uint8_t command, const std::vector<uint8_t>& payload);

} // namespace simcorvo
