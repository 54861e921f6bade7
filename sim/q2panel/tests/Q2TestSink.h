// The driver's side of a Q2 link for the simulator's tests: cuts the
// panel's byte stream into frames by the frame kinds' length rules (its own
// small splitter, written for these tests), records every frame and channel
// report, and lets a test wait for them. A hook may answer from inside a
// frame callback, as a driver does (e.g. echoing control frames).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "fpd/IFpdConnDataSink.h"

namespace simq2 {

class Q2TestSink final : public IFpdConnDataSink {
public:
    using Bytes = std::vector<uint8_t>;

    bool CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength) override
    {
        *complete = false;
        if (length < 2) return true;
        const uint16_t word = static_cast<uint16_t>(data[0] | (data[1] << 8));
        int64_t total = 0;
        switch (word) {
        case 0xAB55:
        case 0x0000:
            if (length < 12) return true;
            if (data[4] != 0x55) return false;
            total = ((data[5] << 8) | data[6]) + 9;
            break;
        case 0xABBA:
            if (length < 12) return true;
            total = std::max<int64_t>(data[4] | (data[5] << 8), 34);
            break;
        case 0xAB11:
        case 0xAB12:
            if (imageOverhead != 18) {
                total = bytesPerPacket + imageOverhead;
                break;
            }
            total = ((bytesPerPacket / divisor) & ~1) + 18;
            break;
        case 0xAB21: case 0xAB22: case 0xAB23: case 0xAB33: case 0xABAB: case 0xABCD:
            total = bytesPerPacket + imageOverhead;
            break;
        default:
            return false;
        }
        if (length >= total) {
            *complete = true;
            *packetLength = static_cast<int32_t>(total);
        }
        return true;
    }

    void OnPacket(const uint8_t* data, int32_t length, int32_t) override
    {
        Bytes frame(data, data + length);
        {
            std::lock_guard<std::mutex> lock(mutex);
            const uint16_t word = static_cast<uint16_t>(data[0] | (length > 1 ? data[1] << 8 : 0));
            if (word == 0xAB55 || word == 0xABBA || !keepOnlyControl) frames.push_back(frame);
            else ++otherFrames;
            cond.notify_all();
        }
        if (onFrame) onFrame(frame);
    }
    void OnImage(const uint16_t* pixels, int32_t count, int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        grabberFrames.emplace_back(pixels, pixels + count);
        cond.notify_all();
    }
    void OnCommandChannelState(bool connected, int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        commandChannel.push_back(connected);
        cond.notify_all();
    }
    void OnConnectionState(int32_t state, int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        imageChannel.push_back(state);
        cond.notify_all();
    }

    /// Waits (real time, bounded) until `done` holds; runs under the lock.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(20), done);
    }
    std::vector<Bytes> Frames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
        otherFrames = 0;
        grabberFrames.clear();
        commandChannel.clear();
        imageChannel.clear();
    }

    /// Whole frames of the frame-grabber path.
    std::vector<std::vector<uint16_t>> grabberFrames;
    // The values the splitter needs, as a driver reads them from its product.
    int32_t bytesPerPacket = 512;
    int32_t divisor = 2;
    /// The bytes of an image packet around its pixels: 18 in the Q2 layout,
    /// 12 in the Q1 layout (whose preview packets are full packets too).
    int32_t imageOverhead = 18;
    /// Keep only command and control frames (count the image packets).
    bool keepOnlyControl = false;
    /// Runs on the connection's receive thread after each frame is recorded.
    std::function<void(const Bytes&)> onFrame;

    std::mutex mutex;
    std::condition_variable cond;
    std::vector<Bytes> frames;
    size_t otherFrames = 0;
    std::vector<bool> commandChannel;
    std::vector<int32_t> imageChannel;
};

} // namespace simq2
