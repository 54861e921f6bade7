// FileTransferContext: the host's side of one in-band file transfer over the
// image channel, one per detector object. A download (host to panel) sends a
// start request step, the file packets and an end request; an upload (panel
// to host) answers the panel's start and end requests and writes its packets
// to a file of the upload tree.
//
// Threads: the Q2_FSM thread sends requests, responses and packets and
// resets; the connection's receive thread hands over the panel's steps and
// packets and resets when the image channel drops. One lock serialises the
// context's state; it is never held while packets of a download are sent,
// so the receive thread is not held up: a reset during the send marks the
// send as stopped and leaves the file it reads to the send, which closes it.
// The packet buffer is allocated once; nothing is allocated per packet.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "drivers/q2/common/transfer/Q2TransferTrees.h"
#include "drivers/q2/flows/transfer/Q2TransferWire.h"

class CLog;

namespace q2 {

/// What the context needs of its detector; every member may be called on
/// either thread.
struct FileTransferPort {
    /// IFpdConnection::SendImageChannel: bytes taken, below 1 on failure.
    std::function<int32_t(const uint8_t* data, uint16_t length)> send;
    /// Attr_ConnState_ImgCh.
    std::function<int32_t()> channelState;
    /// The transfer trees of the running task (work directory and serial).
    std::function<Q2TransferTrees()> trees;
    /// The driver's log, or null.
    std::function<CLog*()> log;
};

class FileTransferContext {
public:
    /// Internal codes (they reach only the logs).
    static constexpr int32_t kUnexpectedStep = 1;
    static constexpr int32_t kOutOfOrder = 2;
    static constexpr int32_t kFileNotOpen = 3;
    static constexpr int32_t kWriteFailed = 4;
    static constexpr int32_t kSendFailed = 10;
    static constexpr int32_t kWrongStep = 12;
    static constexpr int32_t kTimeLimit = 13;
    static constexpr int32_t kMalformed = 16;

    /// Bounds of a step frame's partial sends.
    static constexpr uint32_t kStepSendBudgetMs = 100000;

    /// Where the transfer stands (Info::step; logged as its number).
    enum Step : uint16_t {
        kIdle = 0,               ///< no transfer
        kDownloadStartSent = 1,  ///< download: the start request is out; the packets go next
        kDownloadSending = 2,    ///< download: the packets are going out; the end request goes next
        kDownloadEndSent = 3,    ///< download: the end request is out; the panel's response ends it
        kUploadStarted = 4,      ///< upload: the panel's start came; the host's response goes next
        kUploadReceiving = 5,    ///< upload: the start answered; packets and the panel's end come
        kUploadEndAnswered = 6,  ///< upload: the end answered; the context resets at once
    };

    struct DownloadRecord {
        std::string panelName; ///< last component of the local path
        std::string localPath;
        uint16_t fileType = 0;
    };

    struct Info {
        uint16_t step = 0;
        uint16_t fileType = 0;
        uint32_t fileSize = 0;
        uint32_t packetCount = 0;
        uint32_t nextPacket = 0;
        uint32_t msPerMiB = 1000;
        int32_t sendLimitMs = 0;
        std::string localPath;
        std::string panelName;
    };

    explicit FileTransferContext(FileTransferPort port);
    ~FileTransferContext();
    FileTransferContext(const FileTransferContext&) = delete;
    FileTransferContext& operator=(const FileTransferContext&) = delete;

    /// Back to idle, the packet buffer's fixed words set, 1000 ms per MiB.
    void Init();

    // --- Q2_FSM thread -------------------------------------------------------
    /// kIdle: opens the local file and sends the start request (3 when it
    /// does not open). kDownloadSending: sends the end request. Any other
    /// step: 12; a failed send resets and returns its code.
    int32_t SendRequest(const DownloadRecord& record, uint32_t msPerMiB);
    /// Sends the file packets of a download (kDownloadStartSent only, else 12), each
    /// packet bounded by the channel state and the total send limit.
    int32_t SendFile();
    /// The host's response to the panel's start (kUploadStarted) or end
    /// (kUploadReceiving).
    int32_t SendResponse();

    // --- Receive thread --------------------------------------------------------
    /// A step frame of the panel (a zeroed 512-byte copy).
    int32_t OnStepFrame(q2xfer::ConstStepFrame frame, uint32_t msPerMiB);
    /// A file packet of the panel, as received (any length).
    int32_t OnFilePacket(std::span<const uint8_t> packet);

    // --- Either thread ---------------------------------------------------------
    /// While an upload is started or receiving, the partly received file is
    /// deleted; the file closed (unless a download send holds it), names
    /// cleared, kIdle.
    void Reset();
    Info GetInfo() const;
    /// The file of the last upload the panel completed (its end step came),
    /// and forgets it; empty when none since the last call. A new upload's
    /// start forgets it too. The context never writes past the upload tree:
    /// the file reaches the client's path through the task's finish alone.
    std::string TakeReceivedFile();

private:
    int32_t SendStepFrameLocked();
    int32_t SendFilePacket(size_t bytes);
    void ResetLocked();
    void CloseFileLocked();
    bool CreateUploadFileLocked(uint16_t fileType);
    CLog* Log() const;

    FileTransferPort m_port;
    mutable std::recursive_mutex m_lock;
    std::unique_ptr<std::array<uint8_t, q2xfer::kFilePacketSize>> m_packet; ///< Q2_FSM thread (SendFile)
    std::string m_panelName;
    std::string m_localPath;
    std::string m_receivedPath;
    uint16_t m_fileType = 0;
    std::FILE* m_file = nullptr;
    uint32_t m_fileSize = 0;
    uint32_t m_packetCount = 0;
    uint32_t m_nextPacket = 0;
    uint16_t m_step = kIdle;
    std::array<uint8_t, q2xfer::kStepFrameSize> m_stepFrame{};
    int32_t m_sendLimitMs = 0;
    uint32_t m_msPerMiB = 1000;
    /// Raised by a reset while SendFile runs without the lock.
    std::atomic<uint32_t> m_resetCount{0};
};

} // namespace q2
