// A firmware host without a detector, for the controller's tests and its
// fuzz target: it keeps each frame the controller sends (its command and
// payload), can refuse to send, and holds the progress attribute.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/q1/firmware/Q1FwUpgradeController.h"

namespace q1 {

/// Records the frames as they would go out, and the progress attribute.
class FakeFirmwareHost final : public IQ1FirmwareHost {
public:
    bool SendFirmwareRequest(CQ1Request& request) override
    {
        request.Finalize();
        const uint8_t* packet = request.Packet();
        commands.push_back(request.Cmd());
        payloads.emplace_back(packet + 10, packet + 10 + request.PayloadLength());
        return sends;
    }
    int32_t FirmwareProgress() override { return progress; }
    void SetFirmwareProgress(int32_t percent) override
    {
        progress = percent;
        progressSet.push_back(percent);
    }
    CLog* FirmwareLog() override { return nullptr; }

    bool sends = true;
    int32_t progress = -1;
    std::vector<int32_t> progressSet;
    std::vector<uint8_t> commands;
    std::vector<std::vector<uint8_t>> payloads;
};

} // namespace q1
