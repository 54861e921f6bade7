// What the simulated Q1 panel does for each command it knows: one table of
// command codes and handlers. The connection and configuration commands:
// the handshake, the process on/off reset, the user block (read 0x75, write
// to RAM 0x74 and to ROM 0x76) and the factory block (read 0x7E, write 0x7F
// with the panel's serial bytes in front). The acquisitions: single 0x02,
// prepare-and-acquire 0x06, the two-frame 0x26, clear 0x05 (with the inner
// trigger an acquisition), continuous 0x03 until 0x04, the stops 0x04 and
// 0x12, the end-of-image handshake 0x11 and the retransfer request 0x24.
// The upkeep: reset 0x01 and recover 0x72 with the restart that follows,
// the outer exposure switch (0x08) and the sensors 0x78 and 0x79.
// The firmware download, 0xE0 and 0xE1, is SimQ1Firmware.cpp's.
#include <algorithm>
#include <iterator>

#include "sim/q1panel/SimQ1ConfigBlock.h"
#include "sim/q1panel/SimQ1Exchange.h"
#include "sim/q1panel/SimQ1FirmwareState.h"
#include "sim/q1panel/SimQ1Panel.h"
#include "sim/q1panel/SimQ1Wire.h"

namespace simq1 {

namespace {

std::vector<uint8_t> Copy(const ConfigBlock& block) { return std::vector<uint8_t>(block.begin(), block.end()); }

void HandleHandshake(CSimQ1Exchange& exchange) { exchange.Answer(kAckOk); }

// 0x08 carries the process on/off reset (02 00 00 00 00 00) or the outer
// exposure switch (00 02 ... prohibits, 01 02 ... enables), which the panel
// keeps.
void HandleProcessOnOff(CSimQ1Exchange& exchange)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() >= 2 && payload[1] == 0x02 && payload[0] <= 1)
        exchange.Panel().SetOuterExposure(payload[0] == 1);
    exchange.Answer(kAckOk);
}

// 0x01 and 0x72: answered, then the panel restarts (also when a fault kept
// the answer back: the panel did as it was told).
void HandleRestart(CSimQ1Exchange& exchange)
{
    exchange.Answer(kAckOk);
    exchange.Panel().BeginRestart(exchange.Base());
}

void HandleSensor(CSimQ1Exchange& exchange)
{
    exchange.Answer(kAckOk, exchange.Panel().SensorAnswer(exchange.Request().command));
}

void HandleReadUser(CSimQ1Exchange& exchange) { exchange.Answer(kAckOk, Copy(exchange.Panel().BlockRef(SimQ1Block::User))); }

// 0x74 and 0x76: the payload is the whole user block. A payload of another
// size changes nothing and is refused.
void HandleWriteUser(CSimQ1Exchange& exchange)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() != kBlockSize) {
        exchange.Violation("user block of " + std::to_string(payload.size()) + " bytes, not 256");
        exchange.Answer(kAckRefused);
        return;
    }
    ConfigBlock& block = exchange.Panel().BlockRef(SimQ1Block::User);
    std::copy(payload.begin(), payload.end(), block.begin());
    exchange.Answer(kAckOk);
}

void HandleReadFactory(CSimQ1Exchange& exchange)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() != kReadFactoryPayload || std::any_of(payload.begin(), payload.end(), [](uint8_t b) { return b != 0; }))
        exchange.Violation("factory read payload is not 13 zero bytes");
    exchange.Answer(kAckOk, Copy(exchange.Panel().BlockRef(SimQ1Block::Factory)));
}

// 0x7F: 13 serial bytes, then the factory block. The serial bytes must name
// this panel as its factory block stores its serial (last character first);
// otherwise, or with a payload of another size, nothing changes and the
// write is refused.
void HandleWriteFactory(CSimQ1Exchange& exchange)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() != kSerialKeyLength + kBlockSize) {
        exchange.Violation("factory write of " + std::to_string(payload.size()) + " bytes, not 269");
        exchange.Answer(kAckRefused);
        return;
    }
    ConfigBlock& block = exchange.Panel().BlockRef(SimQ1Block::Factory);
    if (!std::equal(payload.begin(), payload.begin() + kSerialKeyLength, block.begin() + kOffSerial)) {
        exchange.Violation("factory write names another serial number");
        exchange.Answer(kAckRefused);
        return;
    }
    std::copy(payload.begin() + kSerialKeyLength, payload.end(), block.begin());
    exchange.Answer(kAckOk);
}


/// The answer with the delay word at `afterMs`; the image `imageAfterMs`
/// later unless the plan's acknowledgement says the exposure failed or a
/// fault kept the answer back (a panel that does not answer does not
/// expose).
void DelayAnswerAndImage(CSimQ1Exchange& exchange, uint32_t afterMs, uint16_t prefix, uint8_t subFrame)
{
    CSimQ1Panel& panel = exchange.Panel();
    const SimQ1ImagePlan& plan = panel.ImagePlan();
    if (exchange.Answer(plan.delayAnswerAck, WordBytes(plan.delayWord), afterMs) && plan.delayAnswerAck == kAckOk)
        panel.QueueImage(exchange.Base() + afterMs + plan.imageAfterMs, prefix, subFrame);
}

void HandleSingleAcq(CSimQ1Exchange& exchange) { DelayAnswerAndImage(exchange, 0, Enm_SimQ1Prefix22, 0); }

void HandlePrepAcq(CSimQ1Exchange& exchange)
{
    if (exchange.Request().payload.size() != 2) exchange.Violation("0x06 without its 2-byte delay");
    exchange.Answer(kAckOk, WordBytes(kWindowOpen));
    exchange.Answer(kAckOk, WordBytes(kWindowClosed), 1);
    DelayAnswerAndImage(exchange, 2, Enm_SimQ1Prefix22, 0);
}

void HandleAcqAcq(CSimQ1Exchange& exchange)
{
    if (exchange.Request().payload.size() != 2) exchange.Violation("0x26 without its 2-byte delay");
    CSimQ1Panel& panel = exchange.Panel();
    const SimQ1ImagePlan& plan = panel.ImagePlan();
    exchange.Answer(kAckOk, WordBytes(kWindowOpen));
    if (!exchange.Answer(plan.delayAnswerAck, WordBytes(plan.delayWord), 1) || plan.delayAnswerAck != kAckOk) return;
    panel.QueueImage(exchange.Base() + 1 + plan.imageAfterMs, Enm_SimQ1Prefix21, 0);
    panel.QueueImage(exchange.Base() + 1 + 2 * plan.imageAfterMs, Enm_SimQ1Prefix22, 1);
}

void HandleClear(CSimQ1Exchange& exchange)
{
    exchange.Answer(kAckOk, WordBytes(kWindowOpen));
    exchange.Answer(kAckOk, WordBytes(kWindowClosed), 1);
    if (exchange.Panel().TriggerMode() == kTriggerInner) DelayAnswerAndImage(exchange, 2, Enm_SimQ1Prefix22, 0);
}

void HandleContinuous(CSimQ1Exchange& exchange)
{
    exchange.Answer(kAckOk);
    exchange.Panel().StartContinuous(exchange.Base() + exchange.Panel().ImagePlan().imageAfterMs);
}

void HandleStop(CSimQ1Exchange& exchange)
{
    exchange.Panel().StopContinuous();
    exchange.Answer(kAckOk);
}

void HandleReplenish(CSimQ1Exchange& exchange)
{
    const std::vector<uint8_t>& p = exchange.Request().payload;
    if (p.size() != kReplenishPayload) {
        exchange.Violation("retransfer request of " + std::to_string(p.size()) + " bytes, not 8");
        exchange.Answer(kAckRefused);
        return;
    }
    exchange.Answer(kAckOk);
    exchange.Panel().Resend(static_cast<uint16_t>(p[2] << 8 | p[3]), p[4] << 8 | p[5], p[6] << 8 | p[7]);
}

struct HandlerRow {
    uint8_t command;
    SimQ1Handler handler;
};

constexpr HandlerRow kHandlers[] = {
    {kCmdHandshake, &HandleHandshake},
    {kCmdSingleAcq, &HandleSingleAcq},
    {kCmdContinuous, &HandleContinuous},
    {kCmdStopAcq, &HandleStop},
    {kCmdClear, &HandleClear},
    {kCmdPrepAcq, &HandlePrepAcq},
    {kCmdStopInner, &HandleStop},
    {kCmdReplenish, &HandleReplenish},
    {kCmdAcqAcq, &HandleAcqAcq},
    {kCmdProcessOnOff, &HandleProcessOnOff},
    {kCmdReset, &HandleRestart},
    {kCmdRecover, &HandleRestart},
    {kCmdReadTemperature, &HandleSensor},
    {kCmdReadHumidity, &HandleSensor},
    {kCmdWriteUserRam, &HandleWriteUser},
    {kCmdReadUser, &HandleReadUser},
    {kCmdWriteUserRom, &HandleWriteUser},
    {kCmdReadFactory, &HandleReadFactory},
    {kCmdWriteFactory, &HandleWriteFactory},
    {kCmdEnterUpgrade, &HandleEnterUpgrade},
    {kCmdFirmwareData, &HandleFirmwareData},
};

} // namespace

SimQ1Handler FindSimQ1Handler(uint8_t command)
{
    const auto row = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                  [command](const HandlerRow& r) { return r.command == command; });
    return row != std::end(kHandlers) ? row->handler : nullptr;
}

} // namespace simq1
