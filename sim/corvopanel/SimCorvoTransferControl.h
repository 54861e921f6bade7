// Test-only control of how a simulated Corvo panel performs file transfers
// through the file-transfer service's stand-in (sim/transferservice). Only
// tests include this header.
//
// 224 and 226 (the enter requests) are answered 0x80, 0xC3 [ftpError] or not
// at all (enterAnswer). On 225 and 227 the panel reads the request (FF FF FF,
// path 256, user 32, password 32, host 4, port BE16), checks that the user
// was registered with the stand-in before, with that password, that the port
// is 52 08 and that the path lies inside the registered folder (225: the name
// of a file in it), and keeps what it fetched; it answers as downloadAnswer
// says, but 0xC3 [1] (FTP login failed) when a check fails. After 225 it
// pushes 225 [0, done LE32, total LE32] at half and at the whole image, then
// [firmwareOutcome], 200 ticks apart (with firmwareOutcomeFirst: only
// [firmwareOutcome], 50 ticks ahead of the answer). On 231 (type, sub, 1, the server part)
// it answers 0x80, checks the "-UP" account the same way, writes its file
// (uploadContent) under the registered folder as
// SERIAL/corrections/correction.gn, .dft, .lag or SERIAL/logs/
// ARMLog.INFO.tar.bz2 (unless writeUpload is false) and pushes 235 [231,
// uploadCode] (unless reportUpload is false); when a check fails it writes
// nothing and reports [231, 1].
//
// Reaching it: SimConnection.so exports SimCorvoTransferControl (the panel
// at "corvo"). One state per panel address, kept until Reset of this
// control; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace simcorvo {

enum class SimCorvoTransferAnswer : int32_t {
    Ok = 0,       ///< 0x80
    FtpError = 1, ///< 0xC3 [ftpError]
    Silent = 2,   ///< no answer
};

struct SimCorvoTransferPlan {
    SimCorvoTransferAnswer enterAnswer = SimCorvoTransferAnswer::Ok;
    SimCorvoTransferAnswer downloadAnswer = SimCorvoTransferAnswer::Ok;
    uint8_t ftpError = 1;
    uint8_t firmwareOutcome = 1; ///< 1 stored, 2 failed
    bool firmwareOutcomeFirst = false; ///< the final notice goes before the answer to 225
    bool writeUpload = true;
    bool reportUpload = true;
    uint8_t uploadCode = 0;
    std::vector<uint8_t> uploadContent = std::vector<uint8_t>(64, 0x5A);
};

/// One transfer request the panel took (224 to 227, 231).
struct SimCorvoTransferRequest {
    uint8_t command = 0;
    std::vector<uint8_t> payload;
    std::string path;
    std::string user;
    std::string password;
    std::array<uint8_t, 4> host{};
    uint16_t port = 0;
    std::vector<std::string> problems; ///< broken rules (225, 227, 231)
    std::vector<uint8_t> fetched;      ///< 225, 227: the file read through the account
    std::string written;               ///< 231: the file the panel wrote
};

class ISimCorvoTransferControl {
public:
    virtual void Reset() = 0;
    virtual void SetPlan(const SimCorvoTransferPlan& plan) = 0;
    virtual std::vector<SimCorvoTransferRequest> Requests() const = 0;

protected:
    ~ISimCorvoTransferControl() = default;
};

extern "C" {
typedef ISimCorvoTransferControl* (*SimCorvoTransferControlFn)();
}
constexpr const char* kSimCorvoTransferControlExport = "SimCorvoTransferControl";

} // namespace simcorvo
