// What a driver asks while it connects, besides the synchronisation and the
// configuration read: the self-test (0xC9), device information (0x65, by
// kind: Wi-Fi settings 0x62, power 0x63, living time 0x65, the clock 0x0D,
// or a record set by the test) and the hardware templates (0xE6: the lists,
// the selection of a file, the corrections switched on or off).
#include <algorithm>

#include "framework/util/ByteOrder.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"
#include "sim/q2panel/handlers/StatusHandlers.h"
#include "sim/common/SimStatusItems.h"

namespace simq2 {

namespace {

using namespace simq2;

constexpr uint8_t kCmdSelfTest = 0xC9;
constexpr uint8_t kCmdDeviceInfo = 0x65;
constexpr uint8_t kCmdManageFile = 0xE6;
constexpr uint8_t kKindClock = 0x0D;
constexpr uint8_t kOpFileList = 1;
constexpr uint8_t kOpSelect = 3;
constexpr uint8_t kOpTurnOn = 4;
constexpr uint8_t kTemplateOk = 0x80;
constexpr uint8_t kNoSuchTemplate = 0xB2;
// The living time of a new panel: running hours before this power-on, and
// the power-on and power-off counts.
constexpr uint32_t kEarlierRunningSeconds = 36000;
constexpr uint32_t kPowerOnCount = 12;
constexpr uint32_t kPowerOffCount = 11;

void HandleSelfTest(CSimQ2Exchange& exchange)
{
    const auto& items = exchange.Panel().CurrentSettings().selfTestItems;
    std::vector<uint8_t> payload = {static_cast<uint8_t>(std::min<size_t>(items.size(), 255))};
    for (size_t i = 0; i < items.size() && i < 255; ++i) {
        payload.push_back(items[i].first);
        payload.push_back(items[i].second);
    }
    exchange.Answer(kResultOk, payload);
}

std::vector<uint8_t> LivingTime(const CSimQ2Panel& panel)
{
    const uint32_t seconds = panel.UpTimeMs() / 1000;
    std::vector<uint8_t> record;
    AppendLe32(record, seconds);
    AppendLe32(record, kEarlierRunningSeconds + seconds);
    AppendLe32(record, kPowerOnCount);
    AppendLe32(record, kPowerOffCount);
    return record;
}

void HandleDeviceInfo(CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& request = exchange.Request().payload;
    if (request.size() < 2) {
        exchange.Answer(kResultParameterError);
        return;
    }
    CSimQ2Panel& panel = exchange.Panel();
    const uint8_t kind = request[1];
    std::vector<uint8_t> payload = {request[0], kind};
    std::vector<uint8_t> record;
    if (const std::vector<uint8_t>* stored = panel.DeviceInfo(kind)) {
        record = *stored;
    } else if (kind == simcommon::kItemLivingTime) {
        record = LivingTime(panel);
    } else if (kind == kKindClock) {
        record = SimQ2ClockRecord(panel);
    } else if (kind == simcommon::kItemPower) {
        const auto& power = panel.CurrentSettings().powerRecord;
        record.assign(power.begin(), power.end());
        record[4] = panel.Asleep() ? 1 : 0;
    }
    payload.insert(payload.end(), record.begin(), record.end());
    exchange.Answer(kResultOk, payload);
}

void HandleManageFile(CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& request = exchange.Request().payload;
    if (request.size() < 3) {
        exchange.Answer(kResultParameterError);
        return;
    }
    const uint8_t op = request[0];
    const uint8_t kind = request[1];
    if (op == kOpFileList) {
        exchange.Answer(kResultOk, exchange.Panel().HwTemplateList(kind));
        return;
    }
    if (op == kOpTurnOn) {
        const uint8_t active = exchange.Panel().SwitchHwTemplate(kind, request[2] != 0 ? 1 : 0);
        exchange.Answer(kResultOk, {op, kind, kTemplateOk, active});
        return;
    }
    if (op == kOpSelect) {
        const bool found = exchange.Panel().SelectHwTemplate(kind, request[2]);
        exchange.Answer(kResultOk, {op, kind, found ? kTemplateOk : kNoSuchTemplate, request[2]});
        return;
    }
    exchange.Answer(kResultOk, {op, kind, request[2]});
}

const SimQ2HandlerRegistration kSelfTest(kCmdSelfTest, &HandleSelfTest);
const SimQ2HandlerRegistration kDeviceInfo(kCmdDeviceInfo, &HandleDeviceInfo);
const SimQ2HandlerRegistration kManageFile(kCmdManageFile, &HandleManageFile);

} // namespace

} // namespace simq2
