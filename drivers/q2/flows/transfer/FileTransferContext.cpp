/*
 * Moves one file at a time between the host and the panel, with small step frames for the
 * handshake and fixed-size packets for the data. m_step carries the state, and a call that does
 * not fit it is refused. A download runs SendRequest, SendFile, SendRequest again, and ends with
 * the panel's good response. An upload runs from a start request in OnStepFrame through
 * SendResponse, OnFilePacket for the data, the end request in OnStepFrame and a second
 * SendResponse, after which TakeReceivedFile hands out the path. One recursive lock guards the
 * state, but SendFile's loop runs outside it and notices a reset through m_resetCount.
 */
#include "drivers/q2/flows/transfer/FileTransferContext.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "framework/util/ByteOrder.h"
#include "framework/util/ReplacingFile.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2xfer;

namespace {
/// Attr_ConnState_ImgCh below this: the image channel is down.
constexpr int32_t kChannelUsable = 3;
} // namespace

FileTransferContext::FileTransferContext(FileTransferPort port)
    : m_port(std::move(port)), m_packet(std::make_unique<std::array<uint8_t, kFilePacketSize>>())
{
    Init();
}

FileTransferContext::~FileTransferContext()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CloseFileLocked();
}

// A reset keeps m_msPerMiB, so the default of 1000 has to be set here after it.
void FileTransferContext::Init()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    InitPacket(*m_packet);
    ResetLocked();
    m_msPerMiB = 1000;
}

// Null when the port has no log callback or the callback gives none, so callers test the result
// before using it.
CLog* FileTransferContext::Log() const { return m_port.log ? m_port.log() : nullptr; }

// Setting the pointer to null makes a second call harmless, which the callers rely on: several
// close the file and then reset.
void FileTransferContext::CloseFileLocked()
{
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
}

void FileTransferContext::ResetLocked()
{
    // Must be read before m_step goes back to idle. Only an upload's file is deleted: in a
    // download m_localPath names the client's own source file.
    const bool partialUpload = m_step == kUploadStarted || m_step == kUploadReceiving;
    CloseFileLocked();
    if (partialUpload && !m_localPath.empty()) {
        // The file is closed before this because Windows may refuse to remove an open one. The
        // error_code form keeps a failed removal from throwing.
        std::error_code error;
        std::filesystem::remove(m_localPath, error);
    }
    m_panelName.clear();
    m_localPath.clear();
    m_step = kIdle;
    m_nextPacket = 0;
    // Tells a running SendFile, which holds no lock, that its transfer is gone. m_receivedPath is
    // deliberately not among the cleared fields, since a finished upload resets before its path is
    // fetched.
    m_resetCount.fetch_add(1, std::memory_order_relaxed);
}

void FileTransferContext::Reset()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ResetLocked();
}

FileTransferContext::Info FileTransferContext::GetInfo() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Info info;
    info.step = m_step;
    info.fileType = m_fileType;
    info.fileSize = m_fileSize;
    info.packetCount = m_packetCount;
    info.nextPacket = m_nextPacket;
    info.msPerMiB = m_msPerMiB;
    info.sendLimitMs = m_sendLimitMs;
    info.localPath = m_localPath;
    info.panelName = m_panelName;
    return info;
}

std::string FileTransferContext::TakeReceivedFile()
{
    // The swap hands the path out once; a second call gets an empty string until another upload
    // ends. A new start request also clears it.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::string path;
    path.swap(m_receivedPath);
    return path;
}

// The caller holds m_lock, also through the pauses between partial sends. A send that takes
// nothing counts as failed here, whereas SendFilePacket waits and tries again.
int32_t FileTransferContext::SendStepFrameLocked()
{
    // Partial sends are retried every 1 ms within the budget.
    const std::array<uint8_t, kStepFrameSize> frame = m_stepFrame;
    const uint32_t start = platform::GetTickCount();
    size_t sent = 0;
    while (platform::TicksSince(start) <= kStepSendBudgetMs) {
        const int32_t taken = m_port.send ? m_port.send(frame.data() + sent, static_cast<uint16_t>(kStepFrameSize - sent)) : -1;
        if (taken < 1) return kSendFailed;
        // Clamped so that a channel reporting more than it was offered cannot push sent past the
        // frame size and wrap the unsigned remainder.
        sent += std::min<size_t>(static_cast<size_t>(taken), kStepFrameSize - sent);
        if (sent >= kStepFrameSize) {
            if (CLog* log = Log())
                log->debug("CDetectorQ2::Send %s step:%d, result:%d",
                           ReadLe16(frame.data() + kStepOffKind) == kKindRequest ? "request" : "response",
                           ReadLe16(frame.data() + kStepOffStep), ReadLe16(frame.data() + kStepOffResult));
            return 0;
        }
        platform::Sleep(1);
    }
    return kTimeLimit;
}

// Runs without the lock. The time budget counts from the packet's start but is looked at only when
// the channel takes nothing; while bytes still flow, the limit for the whole file in SendFile
// applies between packets.
int32_t FileTransferContext::SendFilePacket(size_t bytes)
{
    const uint8_t* data = m_packet->data();
    const uint32_t start = platform::GetTickCount();
    size_t sent = 0;
    while (sent < bytes) {
        const int32_t taken = m_port.send ? m_port.send(data + sent, static_cast<uint16_t>(bytes - sent)) : -1;
        if (taken < 0) return kSendFailed;
        if (taken > 0) {
            sent += std::min<size_t>(static_cast<size_t>(taken), bytes - sent);
            continue;
        }
        // A channel that takes nothing: bounded like the step frames, and
        // by the channel's state.
        if (m_port.channelState && m_port.channelState() < kChannelUsable) return kSendFailed;
        if (platform::TicksSince(start) > kStepSendBudgetMs) return kTimeLimit;
        platform::Sleep(1);
    }
    return 0;
}

// Called twice per download: from idle it opens the file and sends the start request, and after
// SendFile it sends the end request, for which the record is not used. A failed send resets to
// idle in both cases.
int32_t FileTransferContext::SendRequest(const DownloadRecord& record, uint32_t msPerMiB)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    switch (m_step) {
    case kIdle: {
        CloseFileLocked();
        m_panelName = record.panelName.substr(0, kNameSize);
        m_localPath = record.localPath;
        m_fileType = record.fileType;
        m_nextPacket = 0;
        m_step = kDownloadStartSent;
        m_file = std::fopen(m_localPath.c_str(), "rb");
        std::error_code error;
        const uintmax_t size = m_file != nullptr ? std::filesystem::file_size(m_localPath, error) : 0;
        // The size travels as 32 bits: a file of 4294967295 bytes passes, one byte more is refused
        // as kFileNotOpen. The reset closes the file without deleting it, since this is not an
        // upload step.
        if (m_file == nullptr || error || size > std::numeric_limits<uint32_t>::max()) {
            ResetLocked();
            return kFileNotOpen;
        }
        m_fileSize = static_cast<uint32_t>(size);
        m_packetCount = PacketCount(m_fileSize);
        m_msPerMiB = msPerMiB;
        m_sendLimitMs = TransferTimeLimit(m_fileSize, m_msPerMiB);
        CLog* log = Log();
        if (log != nullptr) log->debug("CDetectorQ2::File size: %d, need time: %d", static_cast<int32_t>(m_fileSize), m_sendLimitMs);
        BuildStartRequest(m_stepFrame, m_fileType, m_fileSize, m_panelName, m_msPerMiB);
        if (log != nullptr)
            log->debug("CDetectorQ2::download file size:%d.packet no:%d", static_cast<int32_t>(m_fileSize),
                       static_cast<int32_t>(m_packetCount));
        const int32_t sent = SendStepFrameLocked();
        if (sent != 0) ResetLocked();
        return sent;
    }
    case kDownloadSending: {
        m_step = kDownloadEndSent;
        // The frame still holds the start request, so only its step field changes and the end
        // request repeats the same name, type and size.
        WriteLe16(m_stepFrame.data() + kStepOffStep, kStepEnd);
        const int32_t sent = SendStepFrameLocked();
        if (sent != 0) ResetLocked();
        return sent;
    }
    case kDownloadStartSent:
    case kDownloadEndSent:
    case kUploadStarted:
    case kUploadReceiving:
    case kUploadEndAnswered: return kWrongStep;
    default: return kUnexpectedStep;
    }
}

// Needs the start request sent before it. On success m_step stays kDownloadSending, which is what
// lets the next SendRequest send the end request.
int32_t FileTransferContext::SendFile()
{
    std::FILE* file = nullptr;
    uint32_t resets = 0;
    uint32_t packets = 0;
    int32_t limitMs = 0;
    CLog* log = Log();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_step != kDownloadStartSent) {
            if (log != nullptr) log->debug("CDetectorQ2::file download error,err step: %d.", m_step);
            return kWrongStep;
        }
        m_step = kDownloadSending;
        // The send owns the file from here: a reset on the receive thread
        // stops the send but does not close what it reads.
        file = m_file;
        m_file = nullptr;
        // Taken under the same lock as the file, so a reset that comes later shows as a different
        // count in the loop.
        resets = m_resetCount.load(std::memory_order_relaxed);
        packets = m_packetCount;
        limitMs = m_sendLimitMs;
        WriteLe16(m_packet->data() + kPacketOffFileType, m_fileType);
    }
    uint8_t* packet = m_packet->data();
    std::fill(packet + kPacketOffData, packet + kPacketOffTrailer, uint8_t{0});
    uint32_t number = 0;
    WriteLe32(packet + kPacketOffNumber, number);
    if (log != nullptr) log->debug("CDetectorQ2::Start transfer file.");
    const uint32_t start = platform::GetTickCount();
    int32_t outcome = 0;
    for (;;) {
        // Packets go out at full size, and the count field says how many bytes are valid. With a
        // data area of D bytes, a file of 2D+10 goes as packets 0, 1 and 2, the last with count
        // 10. An empty file sends no packet and returns 0.
        const size_t got = file != nullptr ? std::fread(packet + kPacketOffData, 1, kPacketDataSize, file) : 0;
        if (got == 0) break;
        WriteLe32(packet + kPacketOffCount, static_cast<uint32_t>(got));
        if (SendFilePacket(kFilePacketSize) != 0) {
            Reset();
            if (log != nullptr) log->debug("CDetectorQ2::send file packet failed.");
            outcome = kSendFailed;
            break;
        }
        ++number;
        WriteLe32(packet + kPacketOffNumber, number);
        // Clears the data area before the last packet is read, so a short read is followed by
        // zeros and not by the previous packet's bytes. With 3 packets this happens when number
        // reaches 2; a single packet relies on the fill before the loop. The test for zero keeps
        // packets - 1 from wrapping.
        if (packets > 0 && number == packets - 1)
            std::fill(packet + kPacketOffData, packet + kPacketOffTrailer, uint8_t{0});
        if (m_resetCount.load(std::memory_order_relaxed) != resets ||
            (m_port.channelState && m_port.channelState() < kChannelUsable)) {
            if (log != nullptr) log->debug("CDetectorQ2::Connection broken,stop file transition.");
            outcome = kSendFailed;
            break;
        }
        const uint32_t elapsed = platform::TicksSince(start);
        if (elapsed > static_cast<uint32_t>(limitMs)) {
            if (log != nullptr) log->debug("CDetectorQ2::Send file timeout.%d ms.", static_cast<int32_t>(elapsed));
            outcome = kTimeLimit;
            break;
        }
    }
    // The file left m_file when the send began, so no reset closes it and each way out of the loop
    // has to pass here.
    if (file != nullptr) std::fclose(file);
    return outcome;
}

// Answers the frame that OnStepFrame prepared. The first call accepts the start and opens the way
// for packets, which are refused until then; the second finishes the upload, so it may come only
// after the end request.
int32_t FileTransferContext::SendResponse()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_step != kUploadStarted && m_step != kUploadReceiving) {
        if (CLog* log = Log()) log->debug("CDetectorQ2::response error,err step: %d.", m_step);
        return kWrongStep;
    }
    WriteLe16(m_stepFrame.data() + kStepOffKind, kKindResponse);
    WriteLe16(m_stepFrame.data() + kStepOffResult, 0);
    if (m_step == kUploadStarted) {
        m_step = kUploadReceiving;
        const int32_t sent = SendStepFrameLocked();
        if (sent != 0) ResetLocked();
        return sent;
    }
    // Leaving the receiving step before the reset is what saves the file: ResetLocked would delete
    // it as a partial upload otherwise.
    m_step = kUploadEndAnswered;
    const int32_t sent = SendStepFrameLocked();
    ResetLocked();
    return sent;
}

bool FileTransferContext::CreateUploadFileLocked(uint16_t fileType)
{
    CLog* log = Log();
    const Q2TransferTrees trees = m_port.trees ? m_port.trees() : Q2TransferTrees{};
    const std::string path = UploadFilePath(trees, fileType, m_panelName);
    CloseFileLocked();
    if (path.empty()) {
        if (log != nullptr) log->debug("CDetectorQ2::create file failed");
        return false;
    }
    // The folders on the way are made, never through a link below the work
    // directory (a link there is refused and named).
    std::string why;
    m_file = CreateFileAnewBelow(trees.root, path, why);
    if (m_file == nullptr) {
        if (log != nullptr) log->warn("CDetectorQ2::create file failed: %s", why.c_str());
        return false;
    }
    // Set only once the file exists, so after a failed creation the caller's reset finds an empty
    // path and deletes nothing.
    m_localPath = path;
    return true;
}

// Start and end requests are only recorded here and answered by a later SendResponse; an abort is
// answered at once. Unknown kinds and steps are ignored and return 0.
int32_t FileTransferContext::OnStepFrame(ConstStepFrame frame, uint32_t msPerMiB)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const StepFields fields = ParseStep(frame);
    CLog* log = Log();
    if (fields.kind == kKindResponse) {
        // A good result matters only where the last answer is awaited; a good answer to the start
        // request changes nothing, so the download goes on. A failed result resets at whatever
        // step, which also stops a running SendFile.
        if ((fields.result == kStepResultOk && (m_step == kDownloadEndSent || m_step == kUploadEndAnswered)) ||
            fields.result == kStepResultFailed)
            ResetLocked();
        return 0;
    }
    if (fields.kind != kKindRequest) {
        if (log != nullptr) log->debug("CDetectorQ2::\t[Q31]Undefine code :%d", fields.kind);
        return 0;
    }
    switch (fields.step) {
    case kStepStart: {
        // A start while an earlier upload is open drops the earlier one.
        if (m_step == kUploadStarted || m_step == kUploadReceiving) ResetLocked();
        CloseFileLocked();
        m_msPerMiB = msPerMiB;
        m_localPath.clear();
        m_receivedPath.clear();
        // The panel's own frame is kept as the base of the answer, so its remaining fields go back
        // as they came, apart from the time per MiB written below.
        std::copy(frame.begin(), frame.end(), m_stepFrame.begin());
        m_panelName = fields.name;
        m_fileType = fields.fileType;
        m_fileSize = fields.size;
        m_packetCount = fields.packets;
        m_nextPacket = 0;
        WriteLe32(m_stepFrame.data() + kStepOffMsPerMiB, m_msPerMiB);
        m_step = kUploadStarted;
        if (!CreateUploadFileLocked(fields.fileType)) {
            ResetLocked();
            return kFileNotOpen;
        }
        if (log != nullptr)
            log->debug("CDetectorQ2::Upload file name:%s, size:%d, packet no:%d", m_panelName.c_str(),
                       static_cast<int32_t>(m_fileSize), static_cast<int32_t>(m_packetCount));
        return 0;
    }
    case kStepEnd: {
        if (m_step != kUploadReceiving) return kWrongStep;
        WriteLe16(m_stepFrame.data() + kStepOffKind, kKindResponse);
        WriteLe16(m_stepFrame.data() + kStepOffResult, 0);
        WriteLe16(m_stepFrame.data() + kStepOffStep, kStepEnd);
        CloseFileLocked();
        // The file stays in the upload tree: the task's finish on Q2_FSM's
        // thread delivers it to the client's path once the panel's
        // completion report says the transfer succeeded, and only there.
        m_receivedPath = m_localPath;
        return 0;
    }
    case kStepAbort: {
        WriteLe16(m_stepFrame.data() + kStepOffKind, kKindResponse);
        WriteLe16(m_stepFrame.data() + kStepOffResult, 0);
        WriteLe16(m_stepFrame.data() + kStepOffStep, kStepAbort);
        // The answer goes out before the reset, which follows even when the send fails and deletes
        // a partly received file.
        const int32_t sent = SendStepFrameLocked();
        CloseFileLocked();
        ResetLocked();
        return sent;
    }
    default: return 0;
    }
}

int32_t FileTransferContext::OnFilePacket(std::span<const uint8_t> packet)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const PacketFields fields = ParsePacket(packet);
    if (!fields.valid) return kMalformed;
    if (m_step != kUploadReceiving) {
        if (CLog* log = Log()) log->debug("CDetectorQ2::file packet check error,err step: %d.", m_step);
        return kWrongStep;
    }
    // Packets past the announced count would grow the file without bound.
    if (fields.number != m_nextPacket || fields.number >= m_packetCount) return kOutOfOrder;
    if (m_file == nullptr) return kFileNotOpen;
    if (std::fwrite(packet.data() + kPacketOffData, 1, fields.count, m_file) != fields.count) return kWriteFailed;
    // Reached only after a complete write, so a failed one leaves the expected number as it was.
    m_nextPacket = fields.number + 1;
    return 0;
}

} // namespace q2
