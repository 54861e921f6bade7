// What the simulated Q1 panel does for each command it knows: one table of
// command codes and handlers. The connection and configuration commands:
// the handshake, the process on/off reset, the user block (read 0x75, write
// to RAM 0x74 and to ROM 0x76) and the factory block (read 0x7E, write 0x7F
// with the panel's serial bytes in front).
#include <algorithm>
#include <iterator>

#include "sim/q1panel/SimQ1ConfigBlock.h"
#include "sim/q1panel/SimQ1Exchange.h"
#include "sim/q1panel/SimQ1Panel.h"
#include "sim/q1panel/SimQ1Wire.h"

namespace simq1 {

namespace {

std::vector<uint8_t> Copy(const ConfigBlock& block) { return std::vector<uint8_t>(block.begin(), block.end()); }

void HandleHandshake(CSimQ1Exchange& exchange) { exchange.Answer(kAckOk); }

void HandleProcessOnOff(CSimQ1Exchange& exchange) { exchange.Answer(kAckOk); }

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

struct HandlerRow {
    uint8_t command;
    SimQ1Handler handler;
};

constexpr HandlerRow kHandlers[] = {
    {kCmdHandshake, &HandleHandshake},
    {kCmdProcessOnOff, &HandleProcessOnOff},
    {kCmdWriteUserRam, &HandleWriteUser},
    {kCmdReadUser, &HandleReadUser},
    {kCmdWriteUserRom, &HandleWriteUser},
    {kCmdReadFactory, &HandleReadFactory},
    {kCmdWriteFactory, &HandleWriteFactory},
};

} // namespace

SimQ1Handler FindSimQ1Handler(uint8_t command)
{
    const auto row = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                  [command](const HandlerRow& r) { return r.command == command; });
    return row != std::end(kHandlers) ? row->handler : nullptr;
}

} // namespace simq1
