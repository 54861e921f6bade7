// What the simulated Corvo panel answers to the sync box's control (39),
// the auto sleep switch (8, sub-function 3), the list of the images it
// stored (234 [1]), its own pre-offset template run (49, with the busy
// notices that follow it) and the list of its hardware template files (230
// [1]). From the panel's own readings (SimCorvoReadings); written from the
// byte tables, apart from the driver.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/corvomodel/SimCorvoModel.h"

namespace simcorvo {

namespace {

constexpr size_t kPeripheralPayload = 9;
constexpr size_t kSwitchPayload = 6;
constexpr uint8_t kAutoSleepFunction = 3;
/// The read-out byte that shows the auto sleep.
constexpr size_t kAutoSleepReadout = 3;
constexpr uint8_t kListImages = 1;
constexpr uint8_t kUploadStop = 3;
/// The notice 235's command of the panel's pre-offset template run, and its
/// phases.
constexpr uint8_t kPanelTemplateRun = 236;
constexpr uint8_t kRunBusy = 1;
constexpr uint8_t kRunFinished = 0;
constexpr size_t kDateBytes = 32;

bool ZerosFrom(const std::vector<uint8_t>& payload, size_t from)
{
    return std::all_of(payload.begin() + static_cast<std::ptrdiff_t>(from), payload.end(),
                       [](uint8_t b) { return b == 0; });
}

void AppendLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

SimCorvoReply Peripheral(const SimCorvoReadings& r, const std::vector<uint8_t>& payload)
{
    if (payload.size() != kPeripheralPayload || payload[0] > 1 || !ZerosFrom(payload, 1))
        return RefusedRequest("sync box request of " + std::to_string(payload.size()) + " bytes");
    return AnswerWith({r.syncboxAnswer});
}

SimCorvoReply AutoSleep(SimCorvoReadings& r, const std::vector<uint8_t>& payload)
{
    if (payload.size() != kSwitchPayload || payload[0] > 1 || !ZerosFrom(payload, 2))
        return RefusedRequest("auto sleep switch of " + std::to_string(payload.size()) + " bytes");
    if (r.statusReadout.size() > kAutoSleepReadout) r.statusReadout[kAutoSleepReadout] = payload[0];
    return AnswerWith({0});
}

SimCorvoReply StoredImages(const SimCorvoReadings& r, const std::vector<uint8_t>& payload)
{
    if (payload.empty() || payload[0] < kListImages || payload[0] > kUploadStop)
        return RefusedRequest("stored-image operation " + std::to_string(payload.empty() ? -1 : payload[0]));
    // The upload's start and stop are answered without data.
    if (payload[0] != kListImages) return AnswerWith();
    std::vector<uint8_t> out{kListImages};
    AppendLe(out, static_cast<uint32_t>(r.storedImages.size()), 2);
    for (const SimCorvoReadings::StoredImage& image : r.storedImages) {
        AppendLe(out, image.fileNumber, 4);
        AppendLe(out, image.delayMs, 2);
        out.push_back(image.attribute);
    }
    return AnswerWith(std::move(out));
}

SimCorvoReply PreOffsetTemplate(const SimCorvoReadings& r, const std::vector<uint8_t>& payload)
{
    if (payload.size() != 2 || payload[0] != 1 || payload[1] != 0)
        return RefusedRequest("pre-offset template request of " + std::to_string(payload.size()) + " bytes");
    SimCorvoReply reply = AnswerWith();
    if (!r.preOffsetPushes) return reply;
    reply.followUps.push_back(PushAfter(kPushAsyncFinish, {kPanelTemplateRun, kRunBusy}, 0));
    if (r.preOffsetDoneAfterMs >= 0) {
        std::vector<uint8_t> done{kPanelTemplateRun, kRunFinished};
        if (r.preOffsetOutcome != 0) done.push_back(r.preOffsetOutcome);
        reply.followUps.push_back(
            PushAfter(kPushAsyncFinish, std::move(done), static_cast<uint32_t>(r.preOffsetDoneAfterMs)));
    }
    return reply;
}

} // namespace

bool IsAutoSleepSwitch(const std::vector<uint8_t>& payload)
{
    return payload.size() >= 2 && payload[1] == kAutoSleepFunction;
}

SimCorvoReply TemplateList(const SimCorvoReadings& readings, uint8_t kind)
{
    const SimCorvoTemplates* files = kind == 2 ? &readings.gain : (kind == 4 ? &readings.defect : nullptr);
    if (files == nullptr) return AnswerWith({1, kind, 0, 0, 0});
    std::vector<uint8_t> out{1, kind, files->enable, files->validIndex, files->fileCount};
    for (uint8_t index = 0; index < files->fileCount; ++index) {
        char date[kDateBytes + 1] = {};
        std::snprintf(date, sizeof date, "2025-06-%02d 12:00:00", index % 28 + 1);
        out.insert(out.end(), date, date + kDateBytes);
        out.push_back(index);
    }
    return AnswerWith(std::move(out));
}

SimCorvoReply AnswerServiceRequest(SimCorvoModel& model, uint8_t command, const std::vector<uint8_t>& payload)
{
    switch (command) {
    case kCmdPeripheral: return Peripheral(model.readings, payload);
    case kCmdAutoSleep: return AutoSleep(model.readings, payload);
    case kCmdStoredImages: return StoredImages(model.readings, payload);
    case kCmdPreOffsetTemplate: return PreOffsetTemplate(model.readings, payload);
    default: return SimCorvoReply{};
    }
}

} // namespace simcorvo
