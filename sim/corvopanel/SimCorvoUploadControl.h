// Test-only control of how a simulated Corvo panel uploads the images it
// stored while it worked alone. Only tests include this header.
//
// 234 [2, first LE16, last LE16, user 32, password 32, host 4, port BE16]:
// the panel checks the range (1 <= first <= last <= 200), that the user ends
// in "-UP" and was registered with the file-transfer service's stand-in
// (sim/transferservice) with that password, and the port 52 08. It answers
// as startAnswer says; once answered 0x80 it pushes, per image of the range,
// 234 [4, error, file number LE16] intervalMs apart (outcomes: the error
// byte of each image in turn, 0 clean, -1 no notice at all; images past the
// list are clean; every image fails with 1, FTP login, when a check failed),
// then 235 [234] intervalMs after the last when reportEnd. 234 [3] is
// answered 0x80. Other operations go to the panel's model.
//
// Reaching it: SimConnection.so exports SimCorvoUploadControl (the panel at
// "corvo"). One state per panel address, kept until Reset; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace simcorvo {

enum class SimCorvoUploadAnswer : int32_t {
    Ok = 0,      ///< 0x80
    Refused = 1, ///< the result byte `refusal`
    Silent = 2,  ///< no answer, no notices
};

struct SimCorvoUploadPlan {
    SimCorvoUploadAnswer startAnswer = SimCorvoUploadAnswer::Ok;
    uint8_t refusal = 0xC2;
    uint32_t intervalMs = 1000;
    std::vector<int32_t> outcomes;
    uint16_t firstFileNumber = 100; ///< the file number of the range's first image
    bool reportEnd = true;
};

/// One 234 [2, ...] or [3] the panel took.
struct SimCorvoUploadRequest {
    uint8_t operation = 0;
    uint16_t first = 0;
    uint16_t last = 0;
    std::string user;
    std::string password;
    std::array<uint8_t, 4> host{};
    uint16_t port = 0;
    std::vector<std::string> problems; ///< broken rules
};

class ISimCorvoUploadControl {
public:
    virtual void Reset() = 0;
    virtual void SetPlan(const SimCorvoUploadPlan& plan) = 0;
    virtual std::vector<SimCorvoUploadRequest> Requests() const = 0;

protected:
    ~ISimCorvoUploadControl() = default;
};

extern "C" {
typedef ISimCorvoUploadControl* (*SimCorvoUploadControlFn)();
}
constexpr const char* kSimCorvoUploadControlExport = "SimCorvoUploadControl";

} // namespace simcorvo
