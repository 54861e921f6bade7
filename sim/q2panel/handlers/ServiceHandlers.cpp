// The panel's service commands: the recovery of its user ROM (0x72,
// followed by the self-initialisation notices like a configuration write),
// the temperature (0x78: two signed big-endian readings in hundredths) and
// humidity (0x79: one unsigned big-endian reading in hundredths) readings,
// and the panel's own pre-offset template generation (0x31 with payload
// [1]: answered at once, ended by the busy-end push 0xEB [0xEC, 0] with the
// set outcome byte after it, when one is set).
#include "framework/util/ByteOrder.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

namespace {

using namespace simq2;

constexpr uint8_t kCmdUpdateTemplate = 0x31;
constexpr uint8_t kCmdResetRom = 0x72;
constexpr uint8_t kCmdTemperature = 0x78;
constexpr uint8_t kCmdHumidity = 0x79;
constexpr uint8_t kBusyReport = 0xEC;
constexpr uint8_t kBusyEnd = 0x00;

void HandleResetRom(CSimQ2Exchange& exchange)
{
    CSimQ2Panel& panel = exchange.Panel();
    const std::vector<uint8_t>& request = exchange.Request().payload;
    if (request != std::vector<uint8_t>(kMinRequestPayload, 0)) panel.AddViolation("RESET_ROM with a payload");
    panel.BlockRef(SimQ2Block::Ram) = panel.BlockRef(SimQ2Block::UserRom);
    exchange.Answer(kResultOk);
    const uint32_t busyMs = panel.CurrentSettings().busyAfterWriteMs;
    if (busyMs == 0) return;
    exchange.Push(kCmdInitialisation, {kInitialising});
    exchange.Push(kCmdInitialisation, {kInitialised}, busyMs);
}

void HandleTemperature(CSimQ2Exchange& exchange)
{
    const SimQ2Settings& settings = exchange.Panel().CurrentSettings();
    std::vector<uint8_t> payload;
    AppendBe16(payload, static_cast<uint16_t>(settings.temperature1));
    AppendBe16(payload, static_cast<uint16_t>(settings.temperature2));
    exchange.Answer(kResultOk, payload);
}

void HandleHumidity(CSimQ2Exchange& exchange)
{
    std::vector<uint8_t> payload;
    AppendBe16(payload, exchange.Panel().CurrentSettings().humidity);
    exchange.Answer(kResultOk, payload);
}

void HandleUpdateTemplate(CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& request = exchange.Request().payload;
    // [1], padded to the shortest payload with a zero.
    if (request.size() != kMinRequestPayload || request[0] != 1 || request[1] != 0) {
        exchange.Panel().AddViolation("UPDATE_TEMPLATE payload of " + std::to_string(request.size()) + " bytes");
        exchange.Answer(kResultParameterError);
        return;
    }
    const SimQ2Settings& settings = exchange.Panel().CurrentSettings();
    exchange.Answer(kResultOk);
    std::vector<uint8_t> done = {kBusyReport, kBusyEnd};
    if (settings.preOffsetOutcome != 0) done.push_back(settings.preOffsetOutcome);
    exchange.Push(kCmdAsyncFinish, done, settings.preOffsetTemplateMs);
}

const SimQ2HandlerRegistration kResetRom(kCmdResetRom, &HandleResetRom);
const SimQ2HandlerRegistration kTemperature(kCmdTemperature, &HandleTemperature);
const SimQ2HandlerRegistration kHumidity(kCmdHumidity, &HandleHumidity);
const SimQ2HandlerRegistration kUpdateTemplate(kCmdUpdateTemplate, &HandleUpdateTemplate);

} // namespace

} // namespace simq2
