// A detector side for the connection tests. Its packets are a length byte
// followed by that many bytes; a packet cannot begin with 0. It records
// every call with the thread it came on, and lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fpd/IFpdConnDataSink.h"

class FakeSink final : public IFpdConnDataSink {
public:
    using Bytes = std::vector<uint8_t>;

    bool CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength) override
    {
        Record([] {});
        *complete = false;
        if (length < 1) return true;
        if (data[0] == 0) return false;
        if (length >= 1 + data[0]) {
            *complete = true;
            *packetLength = 1 + data[0];
        }
        return true;
    }
    void OnPacket(const uint8_t* data, int32_t length, int32_t reserved) override
    {
        Record([&] {
            packets.emplace_back(data, data + length);
            reserveds.push_back(reserved);
        });
        if (onPacket) onPacket(Bytes(data, data + length));
    }
    void OnImage(const uint16_t* pixels, int32_t pixelCount, int32_t bytesPerPixel) override
    {
        Record([&] {
            images.emplace_back(pixels, pixels + pixelCount);
            imageBytesPerPixel = bytesPerPixel;
        });
    }
    void OnCommandChannelState(bool connected, int32_t) override
    {
        Record([&] { commandChannel.push_back(connected); });
    }
    void OnConnectionState(int32_t state, int32_t) override
    {
        Record([&] { states.push_back(state); });
    }

    /// Waits (real time, bounded) until `done` holds; `done` runs under the
    /// sink's lock.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(10), done);
    }

    std::mutex mutex;
    std::vector<Bytes> packets;
    std::vector<int32_t> reserveds;
    std::vector<std::vector<uint16_t>> images;
    int32_t imageBytesPerPixel = 0;
    std::vector<bool> commandChannel;
    std::vector<int32_t> states;
    std::vector<std::thread::id> threads; // of every call
    /// Runs after each packet is recorded, on the connection's thread.
    std::function<void(const Bytes&)> onPacket;

private:
    template <class F>
    void Record(F change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        threads.push_back(std::this_thread::get_id());
        cond.notify_all();
    }

    std::condition_variable cond;
};
