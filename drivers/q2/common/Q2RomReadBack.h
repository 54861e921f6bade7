// The panel's factory configuration as a Q2 driver reads it back: the first
// 512 payload bytes of a read answer go to the driver, which keeps the block
// and decodes it into its factory record and that record's edit copy by its
// own mapping of the block.
//
// A driver gives what it needs through IQ2RomHost.
// Threads: the thread that decodes the answer (the driver's state machine's).
#pragma once

#include <cstdint>
#include <span>

#include <string>

#include "drivers/q2/proto/DeviceConfigBlock.h"

class CLog;

namespace q2 {

class CQ2Response;

class IQ2RomHost {
public:
    /// Keeps the 512-byte factory block and decodes it into the factory
    /// record and its edit copy, under the lock the driver's records are
    /// read with.
    virtual void TakeFactoryBlock(std::span<const uint8_t> block) = 0;
    virtual CLog* RomLog() = 0;

protected:
    ~IQ2RomHost() = default;
};

/// The payload bytes an answer carries: no further than its length field
/// says, and none past the delivered bytes.
std::span<const uint8_t> Q2AnswerPayload(const CQ2Response& answer);
/// The serial number a raw configuration block holds at bytes 243-255, last
/// character first: read from byte 255 down to the first zero. The
/// serial-addressed requests write it back in the block's order.
std::string Q2BlockSerial(const DeviceConfigBlock& block);

/// The first 512 payload bytes, or an empty span for a shorter answer.
std::span<const uint8_t> Q2ConfigBlockOf(const CQ2Response& answer);

/// The factory block of `response` handed to the host, with the debug line
/// "CDetectorQ2::AfterReadRom: return rom config data"; true (an answer too
/// short for a block changes nothing).
bool AfterReadRom(IQ2RomHost& host, const CQ2Response& response);

} // namespace q2
