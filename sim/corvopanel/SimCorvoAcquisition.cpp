// The simulated Corvo panel's acquisitions: the answers of the exposure
// commands (2, 5, 6, 38, 41, 3, 18 and 32) and the frames they stream,
// as SimCorvoAcquisition sets them (see SimCorvoPanelControl.h). Each answer
// goes through the exchange, so that the fault plan shapes it.
#include <cstdint>
#include <vector>

#include "sim/corvomodel/SimCorvoModel.h"
#include "sim/corvopanel/SimCorvoPanel.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"

namespace simcorvo {

namespace {

constexpr uint8_t kCmdSingle = 0x02;
constexpr uint8_t kCmdSequence = 0x03;
constexpr uint8_t kCmdPrep = 0x05;
constexpr uint8_t kCmdPrepSingleTime = 0x06;
constexpr uint8_t kCmdCloseWindow = 0x12;
constexpr uint8_t kCmdHardwarePost = 0x20;
constexpr uint8_t kCmdAcq2 = 0x26;
constexpr uint8_t kCmdAcq2PreExp = 0x29;

constexpr uint8_t kKindPreview = 0x11;
constexpr uint8_t kKindDark = 0x21;
constexpr uint8_t kKindLight = 0x22;
constexpr uint8_t kKindThird = 0x23;

/// The exposure words of the answers: prohibited, enabled.
const std::vector<uint8_t> kProhibited{0xA5, 0x00};
const std::vector<uint8_t> kEnabled{0x5A, 0x00};
constexpr uint8_t kDetailEnabled = 1;

std::vector<uint8_t> Be16(uint16_t value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
}

const SimCorvoAcquisition& Plan(simq2::CSimQ2Exchange& exchange)
{
    return CSimCorvoPanel::Model(exchange.Panel()).acquisition;
}

SimCorvoFrameJob Job(uint8_t kind)
{
    SimCorvoFrameJob job;
    job.imageKind = kind;
    return job;
}

/// The frames of 6, 38 and 41 when the plan names none: by the user block.
std::vector<uint8_t> KindsByMode(simq2::CSimQ2Exchange& exchange)
{
    const SimCorvoFields user = ReadFields(CSimCorvoPanel::Model(exchange.Panel()).user);
    if (user.hwOffsetType != 0) return {kKindLight};
    if (user.triggerMode == 5) return {kKindDark, kKindLight, kKindThird};
    const bool acq2 = (user.prepCapMode == 1 && user.triggerMode == 3) ||
                      (user.triggerMode == 1 && (user.productNo == 51 || user.productNo == 52));
    if (acq2) return {kKindDark, kKindLight};
    return {kKindLight};
}

/// Streams `jobs` `frameGapMs` after the base, then runs `then`.
void FramesAfterAnswers(simq2::CSimQ2Exchange& exchange, std::vector<SimCorvoFrameJob> jobs,
                        simq2::CSimQ2Exchange::Step then = {})
{
    const uint32_t gap = Plan(exchange).frameGapMs;
    exchange.After(gap, [jobs = std::move(jobs), gap, then = std::move(then)](simq2::CSimQ2Exchange& step) mutable {
        step.Stream(std::move(jobs), gap, std::move(then));
    });
}

// 2: the delay, then the frame(s).
void HandleSingle(simq2::CSimQ2Exchange& exchange)
{
    const SimCorvoAcquisition& plan = Plan(exchange);
    exchange.Answer(kResultOk, Be16(plan.delayMs));
    std::vector<SimCorvoFrameJob> jobs;
    for (uint32_t n = 0; n < plan.frames; ++n) {
        if (plan.previewFirst) jobs.push_back(Job(kKindPreview));
        jobs.push_back(Job(kKindLight));
    }
    FramesAfterAnswers(exchange, std::move(jobs));
}

// 5: prohibited, then enabled; the exposure comes from outside.
void HandlePrep(simq2::CSimQ2Exchange& exchange)
{
    exchange.Answer(kResultOk, kProhibited);
    exchange.Answer(kResultOk, kEnabled, kDetailEnabled, Plan(exchange).frameGapMs);
}

// 6, 38, 41: prohibited, enabled, the delay; then the frames; 38 and 41
// report their end.
void HandleThreeAnswers(simq2::CSimQ2Exchange& exchange)
{
    const SimCorvoAcquisition& plan = Plan(exchange);
    const uint32_t gap = plan.frameGapMs;
    const uint8_t command = exchange.Request().command;
    const SimCorvoExposureHold hold = command == kCmdAcq2 ? HoldForOutExposure(exchange) : SimCorvoExposureHold{};
    exchange.Answer(kResultOk, kProhibited);
    exchange.Answer(kResultOk, kEnabled, kDetailEnabled, gap);
    if (hold.never) return;
    const uint32_t third = 2 * gap + hold.ms;
    exchange.Answer(kResultOk, Be16(plan.delayMs), 0, third);
    std::vector<SimCorvoFrameJob> jobs;
    for (uint8_t kind : plan.kinds.empty() ? KindsByMode(exchange) : plan.kinds) jobs.push_back(Job(kind));
    simq2::CSimQ2Exchange::Step then;
    if (command != kCmdPrepSingleTime) {
        const uint8_t status = plan.acq2Status;
        then = [command, status](simq2::CSimQ2Exchange& end) {
            EndOutExposureAcquisition(end);
            end.Push(kNoticeFinished, {command, 0, status});
        };
    }
    exchange.After(third, [jobs = std::move(jobs), then = std::move(then)](simq2::CSimQ2Exchange& step) mutable {
        FramesAfterAnswers(step, std::move(jobs), std::move(then));
    });
}

// 3: the sequence of its count (0: until 4), then 235 [4].
void HandleSequence(simq2::CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    const uint32_t count = payload.size() >= 2 ? static_cast<uint32_t>((payload[0] << 8) | payload[1]) : 0;
    exchange.Answer(kResultOk);
    exchange.Panel().SetActiveAcquisition(exchange.shared_from_this());
    // The first exposure comes one interval after the answer.
    const uint32_t interval = Plan(exchange).sequenceIntervalMs;
    exchange.After(interval, [count, interval](simq2::CSimQ2Exchange& step) {
        step.StreamRepeated(Job(kKindLight), count, interval,
                            [](simq2::CSimQ2Exchange& end) { end.Push(kNoticeFinished, {kCmdStop}); });
    });
}

// 18: one byte (8 is the out-of-panel exposure's, SimCorvoOutExposure.cpp).
void HandleCloseWindow(simq2::CSimQ2Exchange& exchange)
{
    exchange.Answer(kResultOk, {Plan(exchange).windowAnswer});
}

// 32: enabled, the delay, then the post-offset frame.
void HandleHardwarePost(simq2::CSimQ2Exchange& exchange)
{
    const SimCorvoAcquisition& plan = Plan(exchange);
    exchange.Answer(kResultOk, kEnabled);
    exchange.Answer(kResultOk, Be16(plan.delayMs), 0, plan.frameGapMs);
    exchange.After(plan.frameGapMs, [](simq2::CSimQ2Exchange& step) { FramesAfterAnswers(step, {Job(kKindLight)}); });
}

const simq2::SimQ2HandlerRegistration kSingle(kSimCorvoPanelName, kCmdSingle, &HandleSingle);
const simq2::SimQ2HandlerRegistration kPrep(kSimCorvoPanelName, kCmdPrep, &HandlePrep);
const simq2::SimQ2HandlerRegistration kClearAcq(kSimCorvoPanelName, kCmdPrepSingleTime, &HandleThreeAnswers);
const simq2::SimQ2HandlerRegistration kAcq2(kSimCorvoPanelName, kCmdAcq2, &HandleThreeAnswers);
const simq2::SimQ2HandlerRegistration kAcq2PreExp(kSimCorvoPanelName, kCmdAcq2PreExp, &HandleThreeAnswers);
const simq2::SimQ2HandlerRegistration kSequence(kSimCorvoPanelName, kCmdSequence, &HandleSequence);
const simq2::SimQ2HandlerRegistration kCloseWindow(kSimCorvoPanelName, kCmdCloseWindow, &HandleCloseWindow);
const simq2::SimQ2HandlerRegistration kHardwarePost(kSimCorvoPanelName, kCmdHardwarePost, &HandleHardwarePost);

} // namespace

} // namespace simcorvo
