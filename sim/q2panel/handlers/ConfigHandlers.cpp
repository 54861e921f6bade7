// The configuration block commands: 0x75 reads the RAM block; 0x74 writes
// the RAM block, 0x76 the user ROM and the RAM; 0x7E reads and 0x7F writes
// the factory ROM, addressed by the panel's serial (13 bytes, the block's
// bytes 243-255 as stored) or, for the read, 13 zero bytes. A serial of
// another panel gets no answer at all: that panel is not this one.
#include <algorithm>

#include "sim/q2panel/SimQ2ConfigBlock.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

namespace {

using namespace simq2;

constexpr uint8_t kCmdWriteRam = 0x74;
constexpr uint8_t kCmdReadRam = 0x75;
constexpr uint8_t kCmdWriteRom = 0x76;
constexpr uint8_t kCmdReadFactory = 0x7E;
constexpr uint8_t kCmdWriteFactory = 0x7F;

std::vector<uint8_t> ToBytes(const ConfigBlock& block) { return std::vector<uint8_t>(block.begin(), block.end()); }

// The busy notices that follow an acknowledged write, when the panel is set to send them.
void AnnounceSelfInitialisation(CSimQ2Exchange& exchange)
{
    const uint32_t busyMs = exchange.Panel().CurrentSettings().busyAfterWriteMs;
    if (busyMs == 0) return;
    exchange.Push(kCmdInitialisation, {kInitialising});
    exchange.Push(kCmdInitialisation, {kInitialised}, busyMs);
}

void Store(ConfigBlock& block, const std::vector<uint8_t>& payload, size_t from)
{
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(from), kBlockSize, block.begin());
}

void HandleReadRam(CSimQ2Exchange& exchange)
{
    exchange.Answer(kResultOk, ToBytes(exchange.Panel().BlockRef(SimQ2Block::Ram)));
}

void HandleWrite(CSimQ2Exchange& exchange, bool alsoUserRom)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() != kBlockSize) {
        exchange.Panel().AddViolation("configuration write of " + std::to_string(payload.size()) + " bytes");
        exchange.Answer(kResultParameterError);
        return;
    }
    Store(exchange.Panel().BlockRef(SimQ2Block::Ram), payload, 0);
    if (alsoUserRom) Store(exchange.Panel().BlockRef(SimQ2Block::UserRom), payload, 0);
    exchange.Answer(kResultOk);
    AnnounceSelfInitialisation(exchange);
}

void HandleWriteRam(CSimQ2Exchange& exchange) { HandleWrite(exchange, false); }
void HandleWriteRom(CSimQ2Exchange& exchange) { HandleWrite(exchange, true); }

// True when the first 13 payload bytes name this panel (or, with `anyPanel`,
// are all zero).
bool AddressesThisPanel(CSimQ2Exchange& exchange, bool anyPanel)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() < kSerialTailLength) return false;
    const auto key = SerialKey(exchange.Panel().BlockRef(SimQ2Block::FactoryRom));
    const auto first = payload.begin();
    const auto last = payload.begin() + static_cast<std::ptrdiff_t>(kSerialTailLength);
    if (std::equal(first, last, key.begin())) return true;
    return anyPanel && std::all_of(first, last, [](uint8_t b) { return b == 0; });
}

void HandleReadFactory(CSimQ2Exchange& exchange)
{
    if (!AddressesThisPanel(exchange, true)) return;
    exchange.Answer(kResultOk, ToBytes(exchange.Panel().BlockRef(SimQ2Block::FactoryRom)));
}

void HandleWriteFactory(CSimQ2Exchange& exchange)
{
    if (!AddressesThisPanel(exchange, false)) return;
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() != kSerialTailLength + kBlockSize) {
        exchange.Panel().AddViolation("factory write of " + std::to_string(payload.size()) + " bytes");
        exchange.Answer(kResultParameterError);
        return;
    }
    Store(exchange.Panel().BlockRef(SimQ2Block::FactoryRom), payload, kSerialTailLength);
    exchange.Answer(kResultOk);
}

const SimQ2HandlerRegistration kReadRam(kCmdReadRam, &HandleReadRam);
const SimQ2HandlerRegistration kWriteRam(kCmdWriteRam, &HandleWriteRam);
const SimQ2HandlerRegistration kWriteRom(kCmdWriteRom, &HandleWriteRom);
const SimQ2HandlerRegistration kReadFactory(kCmdReadFactory, &HandleReadFactory);
const SimQ2HandlerRegistration kWriteFactory(kCmdWriteFactory, &HandleWriteFactory);

} // namespace

} // namespace simq2
