/*
 * Decides what the panel answers from its memory alone and sends nothing itself. AnswerRequest
 * picks the case for a command, reads or changes one of the model's blocks, and hands back a reply
 * whose fields tell the caller what to do: answer or stay silent, record a violation, change the
 * control state, stop an acquisition. WriteFields and ReadFields translate between named fields
 * and byte offsets of a configuration block, so a change to one needs the same change in the
 * other. No lock is taken here; whoever passes the model in must hold the panel's.
 */
#include "sim/corvopanel/SimCorvoModel.h"

#include <algorithm>

#include "framework/util/ByteOrder.h"

namespace simcorvo {

namespace {

std::vector<uint8_t> ToBytes(const ConfigBlock& block) { return std::vector<uint8_t>(block.begin(), block.end()); }

// The 13 bytes that name this panel in the serial-addressed requests, as
// the factory block stores them; 13 zero bytes name any panel where
// `anyPanel` allows it.
bool AddressesThisPanel(const SimCorvoModel& model, const std::vector<uint8_t>& payload, bool anyPanel)
{
    // Checked first, because the iterators below would otherwise run past the end of a short
    // payload.
    if (payload.size() < kSerialLength) return false;
    const auto first = payload.begin();
    const auto last = payload.begin() + static_cast<std::ptrdiff_t>(kSerialLength);
    if (std::equal(first, last, model.factory.begin() + static_cast<std::ptrdiff_t>(kOffSerial))) return true;
    return anyPanel && std::all_of(first, last, [](uint8_t b) { return b == 0; });
}

// The violation text is what makes the handler record the refusal; the answer itself carries only
// the result code.
SimCorvoReply Refuse(std::string violation)
{
    SimCorvoReply reply;
    reply.result = kResultParameterError;
    reply.violation = std::move(violation);
    return reply;
}

SimCorvoReply SyncOrRelease(const std::vector<uint8_t>& payload)
{
    SimCorvoReply reply;
    // The synchronisation is known by its length alone, while the release must also hold two zero
    // bytes.
    if (payload.size() == kSyncPayload) {
        reply.control = SimCorvoReply::Control::Synchronised;
        return reply;
    }
    if (payload.size() == kReleasePayload && payload[0] == 0 && payload[1] == 0) {
        reply.control = SimCorvoReply::Control::Released;
        return reply;
    }
    return Refuse("command 0 with " + std::to_string(payload.size()) + " payload bytes");
}

SimCorvoReply StoreBlock(ConfigBlock& block, const std::vector<uint8_t>& payload, size_t from, const char* what)
{
    // The size must match exactly: 512 bytes for a user block (`from` 0), 525 for a factory write,
    // where the 13 serial bytes come first. A refused write leaves the block as it was.
    if (payload.size() != from + kBlockSize)
        return Refuse(std::string(what) + " of " + std::to_string(payload.size()) + " bytes");
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(from), kBlockSize, block.begin());
    return SimCorvoReply{};
}

} // namespace

void WriteFields(ConfigBlock& block, const SimCorvoFields& fields)
{
    // The cast keeps only the low 16 bits, so 65536 would be stored as 0; ValidFields is the check
    // that keeps such numbers out.
    WriteLe16(&block[kOffProductNo], static_cast<uint16_t>(fields.productNo));
    block[kOffBinningMode] = fields.binningMode;
    block[kOffTriggerMode] = fields.triggerMode;
    WriteLe16(&block[kOffExpWindowTime], fields.expWindowMs);
    block[kOffPrepCapMode] = fields.prepCapMode;
    block[kOffSelfCapEnable] = fields.selfCapEnable;
    block[kOffHwOffsetType] = fields.hwOffsetType;
    block[kOffZoomMode] = fields.zoomMode;
    block[kOffFreesyncSubFlow] = fields.freesyncSubFlow;
    WriteLe16(&block[kOffOffsetBase], fields.offsetBase);
    // The serial is stored back to front: character 0 goes to kOffSerial + 12 and character 12 to
    // kOffSerial. A serial of another length leaves the stored bytes alone.
    if (fields.serial.size() == kSerialLength)
        for (size_t i = 0; i < kSerialLength; ++i)
            block[kOffSerial + kSerialLength - 1 - i] = static_cast<uint8_t>(fields.serial[i]);
}

SimCorvoFields ReadFields(const ConfigBlock& block)
{
    SimCorvoFields fields;
    fields.productNo = ReadLe16(&block[kOffProductNo]);
    fields.binningMode = block[kOffBinningMode];
    fields.triggerMode = block[kOffTriggerMode];
    fields.expWindowMs = ReadLe16(&block[kOffExpWindowTime]);
    fields.prepCapMode = block[kOffPrepCapMode];
    fields.selfCapEnable = block[kOffSelfCapEnable];
    fields.hwOffsetType = block[kOffHwOffsetType];
    fields.zoomMode = block[kOffZoomMode];
    fields.freesyncSubFlow = block[kOffFreesyncSubFlow];
    fields.offsetBase = ReadLe16(&block[kOffOffsetBase]);
    fields.serial.clear();
    // Walks down from the last stored byte, which undoes the reversal of WriteFields and gives 13
    // characters whatever the bytes are.
    for (size_t i = 0; i < kSerialLength; ++i)
        fields.serial.push_back(static_cast<char>(block[kOffSerial + kSerialLength - 1 - i]));
    return fields;
}

bool ValidFields(const SimCorvoFields& fields)
{
    return fields.serial.size() == kSerialLength && fields.productNo >= 0 && fields.productNo <= 0xFFFF;
}

SimCorvoModel::SimCorvoModel()
{
    const SimCorvoFields fields;
    WriteFields(user, fields);
    WriteFields(factory, fields);
    wifi[kOffWifiCountry] = 'U';
    wifi[kOffWifiCountry + 1] = 'S';
}

SimCorvoReply AnswerRequest(SimCorvoModel& model, uint8_t command, const std::vector<uint8_t>& payload)
{
    switch (command) {
    case kCmdSyncOrRelease: return SyncOrRelease(payload);
    case kCmdStop: {
        SimCorvoReply reply;
        // Only a flag: the handler stops the acquisition, and pushes the finished notice after the
        // answer if one was running.
        reply.stopAcquisition = true;
        return reply;
    }
    case kCmdReadUser: {
        SimCorvoReply reply;
        reply.payload = ToBytes(model.user);
        return reply;
    }
    case kCmdWriteUser:
    // Both write commands land in the same user block, so a later read cannot tell which of them
    // stored it.
    case kCmdWriteUserRom: return StoreBlock(model.user, payload, 0, "configuration write");
    case kCmdReadFactory: {
        SimCorvoReply reply;
        // A read may use the all-zero address. A request for another serial is dropped silently,
        // with neither an answer nor a violation.
        if (!AddressesThisPanel(model, payload, true)) {
            reply.answered = false;
            return reply;
        }
        reply.payload = ToBytes(model.factory);
        return reply;
    }
    case kCmdWriteFactory: {
        // Here the zero address is not accepted as a wildcard: a write must name the stored
        // serial.
        if (!AddressesThisPanel(model, payload, false)) {
            SimCorvoReply reply;
            reply.answered = false;
            return reply;
        }
        // The new block brings its own serial bytes, so later addressed requests must name that
        // serial, not the one used here.
        return StoreBlock(model.factory, payload, kSerialLength, "factory write");
    }
    // A command without a case of its own leaves the model untouched and gets the default reply.
    default: return SimCorvoReply{};
    }
}

} // namespace simcorvo
