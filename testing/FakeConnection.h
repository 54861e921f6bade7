// A connection plug-in object for the drivers' link and task tests, behind
// their link seam (no plug-in loading): connected or not, with or without
// acquisition control. Each offer is answered with the next scripted count
// (returned as given, even negative or above the offer: the plug-in's count
// is outside input) or else with at most `takePerCall` bytes; the image
// channel answers -1 unless `imageChannel` is set. It records every offer
// (channel, flag, first byte) and every piece taken (bytes, channel, flag,
// tick), the parameters of the last Connect and the mirrored acquisition
// calls. Any thread: its own lock guards the records; read them through the
// accessors while driver threads run.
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

namespace fpdtest {

/// Which operation an offer came through.
enum class SendChannel : uint8_t {
    Command,   ///< Send
    Broadcast, ///< Broadcast
    Image,     ///< SendImageChannel
};

/// One offer, taken or not.
struct SendOffer {
    SendChannel channel = SendChannel::Command;
    uint8_t flag = 0;      ///< Send's flag (0 on the other channels)
    uint8_t firstByte = 0; ///< the offer's first byte
};

/// The bytes one offer gave up.
struct SentPiece {
    std::vector<uint8_t> bytes;
    SendChannel channel = SendChannel::Command;
    uint8_t flag = 0;
    uint32_t tick = 0;
};

class FakeConnection final : public IFpdConnection {
public:
    int32_t Connect(const FpdConnParams* params, IFpdConnDataSink* dataSink) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++connects;
        lastParams.clear();
        if (params != nullptr)
            for (int32_t i = 0; i < params->count; ++i) lastParams.push_back(params->entries[i]);
        sink = dataSink;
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
    int32_t Send(const uint8_t* data, uint16_t length, uint8_t flag) override
    {
        return Take(data, length, SendChannel::Command, flag);
    }
    int32_t Broadcast(const uint8_t* data, uint16_t length) override
    {
        return Take(data, length, SendChannel::Broadcast, 0);
    }
    int32_t SendImageChannel(const uint8_t* data, uint16_t length) override
    {
        return Take(data, length, SendChannel::Image, 0);
    }
    int32_t ResetRecvBuffer() override { return 0; }
    int32_t SetLogLevel(int32_t) override { return 0; }
    int32_t Scan(FpdScanEntry*, int32_t*) override { return 0; }

    /// Every offer so far, in order.
    std::vector<SendOffer> Offers()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_offers;
    }
    /// The number of offers on `channel`.
    size_t OfferCount(SendChannel channel)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<size_t>(
            std::count_if(m_offers.begin(), m_offers.end(), [&](const SendOffer& o) { return o.channel == channel; }));
    }
    /// Every piece taken so far, all channels, in order.
    std::vector<SentPiece> Pieces()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pieces;
    }
    /// The bytes taken on `channel`, joined.
    std::vector<uint8_t> Stream(SendChannel channel = SendChannel::Command)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<uint8_t> stream;
        for (const SentPiece& p : m_pieces)
            if (p.channel == channel) stream.insert(stream.end(), p.bytes.begin(), p.bytes.end());
        return stream;
    }
    /// The whole command frames taken on `channel`: the joined stream cut at
    /// each frame's big-endian length field (bytes 5-6) + 9, the framing of
    /// the Q1 and Q2 panels.
    std::vector<std::vector<uint8_t>> Frames(SendChannel channel = SendChannel::Command)
    {
        const std::vector<uint8_t> stream = Stream(channel);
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

    // Set before the driver runs (or under no concurrent send).
    bool connected = true;
    bool acquireControl = false;
    bool imageChannel = false; ///< false: SendImageChannel answers -1
    int32_t connectResult = 0;
    int32_t takePerCall = 0x10000;
    std::deque<int32_t> counts; ///< answers of the next offers, before takePerCall
    /// Called after an offer taken whole, outside the lock (a panel's
    /// answer); the offer's bytes and channel.
    std::function<void(const std::vector<uint8_t>&, SendChannel)> onFrame;

    // What Connect, Close and the acquisition calls saw.
    IFpdConnDataSink* sink = nullptr;
    std::atomic<int> connects{0};
    std::atomic<int> closes{0};
    std::vector<FpdAttrEntry> lastParams;
    std::vector<std::string> mirrored;

private:
    int32_t Take(const uint8_t* data, uint16_t length, SendChannel channel, uint8_t flag)
    {
        int32_t answer = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_offers.push_back({channel, flag, length > 0 ? data[0] : uint8_t{0}});
            if (channel == SendChannel::Image && !imageChannel) return -1;
            if (!counts.empty()) {
                answer = counts.front();
                counts.pop_front();
            } else {
                answer = std::min<int32_t>(length, takePerCall);
            }
            const int32_t taken = std::clamp<int32_t>(answer, 0, length);
            if (taken > 0)
                m_pieces.push_back({std::vector<uint8_t>(data, data + taken), channel, flag, platform::GetTickCount()});
        }
        if (answer == length && onFrame) onFrame(std::vector<uint8_t>(data, data + length), channel);
        return answer;
    }

    std::mutex m_lock;
    std::vector<SendOffer> m_offers;
    std::vector<SentPiece> m_pieces;
};

} // namespace fpdtest
