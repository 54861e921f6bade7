// A connection plug-in object for the Q1 link and task tests: connected or
// not, with or without acquisition control; it takes at most `takePerCall`
// bytes of each offer (or the scripted counts first) and records every piece
// it took, the tick of each offer, the parameters of the last Connect and
// the mirrored acquisition calls. Any thread (its own lock).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fpd/FpdConnParams.h"
#include "fpd/IFpdConnection.h"
#include "platform/clock/TickClock.h"

namespace q1::q1test {

struct TakenPiece {
    std::vector<uint8_t> bytes;
    bool broadcast = false;
    uint32_t tick = 0;
};

class ScriptedConnection final : public IFpdConnection {
public:
    int32_t Connect(const FpdConnParams* params, IFpdConnDataSink* sink) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++connects;
        lastParams.clear();
        if (params != nullptr)
            for (int32_t i = 0; i < params->count; ++i) lastParams.push_back(params->entries[i]);
        this->sink = sink;
        if (connectResult == 0) connected = true;
        return connectResult;
    }
    bool IsConnected() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return connected;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++closes;
        connected = false;
    }
    bool SetImageParam(int32_t, int32_t, int32_t, int32_t) override { return true; }
    bool HasAcquireControl() override { return acquireControl; }
    int32_t GetState() override { return 0; }
    bool StartAcquire(int32_t value) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        mirrored.push_back("start " + std::to_string(value));
        return true;
    }
    void AbortAcquire() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        mirrored.push_back("abort");
    }
    int32_t Send(const uint8_t* data, uint16_t length, uint8_t) override { return Take(data, length, false); }
    int32_t Broadcast(const uint8_t* data, uint16_t length) override { return Take(data, length, true); }
    int32_t SendImageChannel(const uint8_t*, uint16_t) override { return -1; }
    int32_t ResetRecvBuffer() override { return 0; }
    int32_t SetLogLevel(int32_t) override { return 0; }
    int32_t Scan(FpdScanEntry*, int32_t*) override { return 0; }

    /// The whole frames taken so far (pieces joined, then cut at each
    /// frame's length field + 9), command and broadcast apart.
    std::vector<std::vector<uint8_t>> Frames(bool broadcast = false)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<uint8_t> stream;
        for (const TakenPiece& p : pieces)
            if (p.broadcast == broadcast) stream.insert(stream.end(), p.bytes.begin(), p.bytes.end());
        std::vector<std::vector<uint8_t>> frames;
        size_t at = 0;
        while (at + 7 <= stream.size()) {
            const size_t length = ((stream[at + 5] << 8) | stream[at + 6]) + 9u;
            if (at + length > stream.size()) break;
            frames.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + length));
            at += length;
        }
        return frames;
    }

    std::vector<TakenPiece> Pieces()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return pieces;
    }

    bool connected = true;
    bool acquireControl = false;
    int32_t connectResult = 0;
    int32_t takePerCall = 0x10000;
    std::deque<int32_t> counts; ///< answers of the next offers, before takePerCall
    /// Called after each whole frame taken, outside the lock (a panel's
    /// answer); the frame's bytes.
    std::function<void(const std::vector<uint8_t>&, bool broadcast)> onFrame;
    IFpdConnDataSink* sink = nullptr;
    std::atomic<int> connects{0};
    std::atomic<int> closes{0};
    std::vector<FpdAttrEntry> lastParams;
    std::vector<std::string> mirrored;
    std::vector<TakenPiece> pieces;

private:
    int32_t Take(const uint8_t* data, uint16_t length, bool broadcast)
    {
        int32_t taken = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!counts.empty()) {
                taken = std::min<int32_t>(counts.front(), length);
                counts.pop_front();
            } else {
                taken = std::min<int32_t>(length, takePerCall);
            }
            if (taken > 0)
                pieces.push_back({std::vector<uint8_t>(data, data + taken), broadcast, platform::GetTickCount()});
        }
        if (taken == length && onFrame && length >= 12) onFrame(std::vector<uint8_t>(data, data + length), broadcast);
        return taken;
    }

    std::mutex m_lock;
};

} // namespace q1::q1test
