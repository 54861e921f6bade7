// A connection plug-in object for the link tests: connected or not, it
// takes at most `takePerCall` bytes of each offer and records what it took.
// One thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fpd/IFpdConnection.h"

namespace q2 {

struct SentFrame {
    std::vector<uint8_t> bytes;
    uint8_t flag = 0;
    bool broadcast = false;
};

class FakeConnection final : public IFpdConnection {
public:
    int32_t Connect(const FpdConnParams*, IFpdConnDataSink*) override { return 0; }
    bool IsConnected() override { return connected; }
    void Close() override {}
    bool SetImageParam(int32_t, int32_t, int32_t, int32_t) override { return true; }
    bool HasAcquireControl() override { return true; }
    int32_t GetState() override { return 0; }
    bool StartAcquire(int32_t) override { return true; }
    void AbortAcquire() override {}
    int32_t Send(const uint8_t* data, uint16_t length, uint8_t flag) override { return Take(data, length, flag, false); }
    int32_t Broadcast(const uint8_t* data, uint16_t length) override { return Take(data, length, 0, true); }
    int32_t SendImageChannel(const uint8_t*, uint16_t) override { return -1; }
    int32_t ResetRecvBuffer() override { return 0; }
    int32_t SetLogLevel(int32_t) override { return 0; }
    int32_t Scan(FpdScanEntry*, int32_t*) override { return 0; }

    bool connected = true;
    int32_t takePerCall = 0x10000;
    std::vector<SentFrame> frames;

private:
    int32_t Take(const uint8_t* data, uint16_t length, uint8_t flag, bool broadcast)
    {
        const int32_t taken = std::min<int32_t>(length, takePerCall);
        if (taken > 0) frames.push_back({std::vector<uint8_t>(data, data + taken), flag, broadcast});
        return taken;
    }
};

} // namespace q2
