// CorvoCommandParams: what the command gate copies out of a client command
// for the task it starts (the firmware device, the calibration file's type
// and index, the shock threshold, the clock difference, the historical-image
// range and the transfer paths), and the gate's record of the message it
// posted last.
//
// Ownership: one per detector object (CDetectorQ2::Params). Threads: the gate
// writes on the client's thread, the tasks read on the machine's thread: the
// numbers are relaxed atomics, the texts and the post record are kept under
// their own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <string>

namespace corvo {

/// A message the gate posted for a command, and where it stood in the
/// machine's queue (the machine's posted count right after the post).
struct CorvoGatePost {
    uint32_t message = 0;
    int32_t command = 0;
    uint64_t queuePosition = 0;
};

class CorvoCommandParams {
public:
    std::atomic<int32_t> firmwareDevice{0};
    std::atomic<int32_t> caliFileType{0};
    std::atomic<int32_t> caliFileIndex{0};
    std::atomic<uint16_t> shockThreshold{0};
    std::atomic<int32_t> timeDiffSeconds{0};
    std::atomic<int32_t> historicalUploadCounter{0};
    std::atomic<int32_t> historicalRangeStart{0};
    std::atomic<int32_t> historicalRangeEnd{0};

    void SetTransferPath(std::string path)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_transferPath = std::move(path);
    }
    void SetTransferPath2(std::string path)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_transferPath2 = std::move(path);
    }
    std::string TransferPath() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_transferPath;
    }
    std::string TransferPath2() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_transferPath2;
    }

    /// Runs `post`, which posts `message` and answers the machine's posted
    /// count right after, and records it; under the lock TakeGatePost takes,
    /// so the machine, which may take the message at once, finds the record.
    template <class Post>
    void PostAndRecord(uint32_t message, int32_t command, Post post)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_gatePost = CorvoGatePost{message, command, post()};
    }
    /// Takes the record when it is `message`'s at `queuePosition`: the
    /// command it was posted for, else 0 (and the record stays).
    int32_t TakeGatePost(uint32_t message, uint64_t queuePosition)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_gatePost.command == 0 || m_gatePost.message != message || m_gatePost.queuePosition != queuePosition)
            return 0;
        const int32_t command = m_gatePost.command;
        m_gatePost = CorvoGatePost{};
        return command;
    }

private:
    mutable std::mutex m_lock;
    std::string m_transferPath;
    std::string m_transferPath2;
    CorvoGatePost m_gatePost;
};

} // namespace corvo
