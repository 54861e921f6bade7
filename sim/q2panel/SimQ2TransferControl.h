// Test-only control of the simulated Q2 panel's file transfer, exported by
// SimConnection.so as "SimQ2TransferControl": how the panel answers the
// commands that announce a transfer (0xE0-0xE3, 0xE7), how it plays the
// in-band peer as receiver (start and end answers, the completion report,
// the firmware status pushes) and as sender (start request, packets in any
// order or malformed, end or abort), and what it received. Any thread; the
// plan applies to the transfers that begin after it is set. Panel::Reset
// does not clear it: Clear does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace simq2 {

/// The answer to one announcing command; `silent`: none.
struct SimQ2TransferAnswer {
    bool silent = false;
    uint8_t result = 0x80;
    std::vector<uint8_t> payload;
};

struct SimQ2TransferPlan {
    /// By command (0xE0-0xE3, 0xE7); absent: 0x80 with no payload.
    std::map<uint8_t, SimQ2TransferAnswer> answers;
    /// The host address and port every server record must carry.
    std::string expectedHost;
    uint16_t expectedPort = 21000;
    // --- Receiving (a download) --------------------------------------------
    /// Result of the start and end responses; -1: no response.
    int32_t startResult = 0;
    int32_t endResult = 0;
    /// Code of the completion report of a correction file (0xEB, 0xE3);
    /// -1: none.
    int32_t reportCode = 0;
    /// Firmware status pushes (0xE1) after the end response: progress
    /// (done, total) pairs, then status 1 or 2 (-1: none).
    std::vector<std::pair<uint32_t, uint32_t>> firmwareProgress;
    int32_t firmwareStatus = 1;
    /// The image channel is reported down (state 1) after this many packets
    /// of a download (-1: never); the command channel stays.
    int32_t dropAfterPackets = -1;
    // --- Sending (an upload, after 0xE7 was answered 0x80) ------------------
    /// File type of the start request (0: the requested type) and its name.
    uint16_t uploadType = 0;
    std::string uploadName;
    std::vector<uint8_t> uploadFile;
    /// Packet numbers in sending order (empty: 0, 1, ... once each).
    std::vector<uint32_t> packetOrder;
    /// Before the packets: one packet with a count of 32,769 and one with a
    /// length field of 100, both numbered 0.
    bool malformedPackets = false;
    /// After the packets: 0 end request, 1 abort request, -1 nothing.
    int32_t uploadEnd = 0;
    /// Code of the completion report (0xEB, 0xE7) after the host's end
    /// response; -1: none.
    int32_t uploadReport = 0;
};

/// What the panel saw of the transfers since Clear.
struct SimQ2TransferRecord {
    std::vector<uint8_t> file;       ///< the last file received whole
    uint16_t fileType = 0;           ///< of the last start request
    std::string name;                ///< of the last start request
    uint32_t announcedSize = 0;
    uint32_t packets = 0;            ///< packets taken
    uint32_t startRequests = 0;
    uint32_t endRequests = 0;
    std::vector<std::pair<uint16_t, uint16_t>> responses; ///< host responses (step, result)
    std::vector<std::string> users;  ///< user of every server record, in order
    std::vector<std::string> problems; ///< every rule a frame of the driver broke
};

class ISimQ2TransferControl {
public:
    virtual void SetPlan(const SimQ2TransferPlan& plan) = 0;
    virtual SimQ2TransferRecord Record() const = 0;
    /// Default plan, empty record, no transfer in progress.
    virtual void Clear() = 0;
    /// Reports the image channel's state to the driver (4: up again).
    virtual void ReportImageChannel(int32_t state) = 0;

protected:
    ~ISimQ2TransferControl() = default;
};

/// The control of the panel at "q2", and of the panel at an address.
using SimQ2TransferControlFn = ISimQ2TransferControl* (*)();
using SimQ2TransferControlOfFn = ISimQ2TransferControl* (*)(const char* address);
constexpr const char* kSimQ2TransferControlExport = "SimQ2TransferControl";
constexpr const char* kSimQ2TransferControlOfExport = "SimQ2TransferControlOf";

} // namespace simq2
