// The acquisitions. Each answers as the driver's flow counts its answers,
// streams its frames and ends with the finish push its flow waits for:
//   0x02 SINGLE: 0x80 with the delay d (BE16); d ticks later a preview and a
//        full frame of one image id; then 0xEB [0x02, 0x80].
//   The answer with the delay tells the driver of two images, so the
//   exposures below send the preview whatever the panel's preview setting.
//   0x05 PREP: [A5 00] (exposure prohibited), then [5A 00] (enabled).
//   0x06 PREP_SINGLE_TIME (BE16 d), 0x26 ACQ2 (BE16 d), 0x29 ACQ2_PREEXP
//        (BE16 d): [A5 00], then [5A 00] with sub-status 1, then d ticks
//        later the final answer [d], the preview and the full frame (after
//        the panel's `readoutMs`), and 0xEB [command, 0x80].
//   0x03 SEQUENCE (BE16 n): 0x80; after the panel's `sequenceStartMs` n
//        full frames at the configured interval (block bytes 55-56; n = 0:
//        until stopped); then 0xEB [0x04, 0x80]. A continuous special
//        product (61, 123, 166, 167) in the continuous exposure mode (block
//        byte 134 = 0x81) exposes until stopped, whatever n says.
//   0x04 STOP ends a running acquisition without its finish; 0x80.
//   0x12 EXPOSURE_WINDOW_CLOSE: [00] (the pending exposure is dropped) or,
//        when set to fail, [01].
// The prohibit-to-enable time is the panel's `exposureReadyMs`. In the
// stitching flow SINGLE, PREP and PREP_SINGLE_TIME are stitching exposures
// (StitchingHandlers.cpp).
#include "framework/util/ByteOrder.h"
#include "sim/q2panel/SimQ2ConfigBlock.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"
#include "sim/q2panel/handlers/ExposureFrames.h"
#include "sim/q2panel/handlers/StitchingExposure.h"

namespace simq2 {

namespace {

using namespace simq2;

constexpr uint8_t kCmdSingle = 0x02;
constexpr uint8_t kCmdSequence = 0x03;
constexpr uint8_t kCmdStop = 0x04;
constexpr uint8_t kCmdPrep = 0x05;
constexpr uint8_t kCmdPrepSingleTime = 0x06;
constexpr uint8_t kCmdWindowClose = 0x12;
constexpr uint8_t kCmdAcq2 = 0x26;
constexpr uint8_t kCmdAcq2PreExp = 0x29;
constexpr uint8_t kFinished = 0x80;
const std::vector<uint8_t> kProhibit = {0xA5, 0x00};
const std::vector<uint8_t> kEnable = {0x5A, 0x00};
constexpr uint8_t kEnableSubStatus = 1;

std::vector<uint8_t> Be16(uint16_t value)
{
    std::vector<uint8_t> bytes;
    AppendBe16(bytes, value);
    return bytes;
}

/// The block byte of the exposure mode, and its continuous mode.
constexpr size_t kOffExpMode = 134;
constexpr uint8_t kExpModeContinuous = 0x81;

bool ExposesUntilStopped(CSimQ2Panel& panel)
{
    const ConfigBlock& block = panel.BlockRef(SimQ2Block::Ram);
    const uint16_t product = ReadLe16(&block[kOffProductNo]);
    return block[kOffExpMode] == kExpModeContinuous &&
           (product == 61 || product == 123 || product == 166 || product == 167);
}

uint16_t RequestedTime(const CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    return payload.size() >= 2 ? ReadBe16(payload.data()) : 0;
}

// The frames of one exposure, which its final answer told the driver of: a
// preview and the full frame, sharing an image id; then the finish push of
// `command`.
void StreamExposure(CSimQ2Exchange& exchange, uint8_t command)
{
    CSimQ2Panel& panel = exchange.Panel();
    std::vector<SimQ2FrameJob> frames = SimQ2ExposureFrames(panel, SimQ2Announced::PreviewAndFull);
    exchange.Stream(std::move(frames), 0, [command](CSimQ2Exchange& done) { done.Push(kCmdAsyncFinish, {command, kFinished}); });
}

void Begin(CSimQ2Exchange& exchange) { exchange.Panel().SetActiveAcquisition(exchange.shared_from_this()); }

void HandleSingle(CSimQ2Exchange& exchange)
{
    if (SimQ2StitchingExposure(exchange)) return;
    Begin(exchange);
    const uint16_t delay = exchange.Panel().CurrentSettings().exposureDelayMs;
    exchange.Answer(kResultOk, Be16(delay));
    exchange.After(delay, [](CSimQ2Exchange& later) { StreamExposure(later, kCmdSingle); });
}

void HandlePrep(CSimQ2Exchange& exchange)
{
    if (SimQ2StitchingExposure(exchange)) return;
    exchange.Answer(kResultOk, kProhibit);
    exchange.Answer(kResultOk, kEnable, 0, exchange.Panel().CurrentSettings().exposureReadyMs);
}

// PREP_SINGLE_TIME, ACQ2 and ACQ2_PREEXP.
void HandleTimed(CSimQ2Exchange& exchange)
{
    if (SimQ2StitchingExposure(exchange)) return;
    Begin(exchange);
    const uint8_t command = exchange.Request().command;
    const uint16_t delay = RequestedTime(exchange);
    const uint32_t ready = exchange.Panel().CurrentSettings().exposureReadyMs;
    exchange.Answer(kResultOk, kProhibit);
    exchange.Answer(kResultOk, kEnable, kEnableSubStatus, ready);
    const uint32_t readout = exchange.Panel().CurrentSettings().readoutMs;
    exchange.After(ready + delay, [command, delay, readout](CSimQ2Exchange& later) {
        later.Answer(kResultOk, Be16(delay));
        if (readout == 0)
            StreamExposure(later, command);
        else
            later.After(readout, [command](CSimQ2Exchange& read) { StreamExposure(read, command); });
    });
}

void HandleSequence(CSimQ2Exchange& exchange)
{
    Begin(exchange);
    CSimQ2Panel& panel = exchange.Panel();
    const uint16_t count = ExposesUntilStopped(panel) ? 0 : RequestedTime(exchange);
    const uint16_t interval = ReadLe16(&panel.BlockRef(SimQ2Block::Ram)[kOffSequenceInterval]);
    exchange.Answer(kResultOk);
    SimQ2FrameJob frame;
    frame.imageKind = panel.CurrentSettings().fullImageKind;
    exchange.After(panel.CurrentSettings().sequenceStartMs, [frame, count, interval](CSimQ2Exchange& later) {
        later.StreamRepeated(frame, count, interval,
                             [](CSimQ2Exchange& done) { done.Push(kCmdAsyncFinish, {kCmdStop, kFinished}); });
    });
}

void HandleStop(CSimQ2Exchange& exchange)
{
    exchange.Panel().StopActiveAcquisition();
    exchange.Answer(kResultOk);
}

void HandleWindowClose(CSimQ2Exchange& exchange)
{
    if (exchange.Panel().CurrentSettings().windowCloseFails) {
        exchange.Answer(kResultOk, {0x01});
        return;
    }
    exchange.Panel().StopActiveAcquisition();
    exchange.Answer(kResultOk, {0x00});
}

const SimQ2HandlerRegistration kSingle(kCmdSingle, &HandleSingle);
const SimQ2HandlerRegistration kSequence(kCmdSequence, &HandleSequence);
const SimQ2HandlerRegistration kStop(kCmdStop, &HandleStop);
const SimQ2HandlerRegistration kPrep(kCmdPrep, &HandlePrep);
const SimQ2HandlerRegistration kPrepSingleTime(kCmdPrepSingleTime, &HandleTimed);
const SimQ2HandlerRegistration kWindowClose(kCmdWindowClose, &HandleWindowClose);
const SimQ2HandlerRegistration kAcq2(kCmdAcq2, &HandleTimed);
const SimQ2HandlerRegistration kAcq2PreExp(kCmdAcq2PreExp, &HandleTimed);

} // namespace

} // namespace simq2
