// The simulated Q1 panel's image side: the images of its product sent as
// packets on the panel's clock, with the faults of the image plan; the
// continuous stream; the packets a retransfer request names sent again from
// the kept frames; an exposure the panel starts by itself; frames through
// the frame-grabber path.
//
// Threads: called with the panel's lock held (handlers, control calls);
// the sending itself runs on the panel's own thread, which takes the lock.
#include <algorithm>

#include "sim/common/SimCommandFrame.h"
#include "sim/common/SimPanelLog.h"
#include "sim/q1panel/SimQ1ConfigBlock.h"
#include "sim/q1panel/SimQ1Images.h"
#include "sim/q1panel/SimQ1Panel.h"
#include "sim/q1panel/SimQ1Wire.h"
#include "platform/clock/TickClock.h"

namespace simq1 {

namespace {

/// Frames kept for retransfer requests.
constexpr size_t kKeptFrames = 8;
/// Packets are pushed in pieces of about this many bytes.
constexpr size_t kChunkBytes = 256 * 1024;
constexpr uint16_t kPrefixABCD = 0xABCD;
constexpr uint16_t kExposureWindowOpen = 0xA500;

bool Listed(const std::vector<int32_t>& list, int32_t packet)
{
    return std::find(list.begin(), list.end(), packet) != list.end();
}


} // namespace

uint8_t CSimQ1Panel::TriggerMode() const { return m_blocks[0][kOffTriggerMode]; }

bool CSimQ1Panel::Geometry(SimQ1Geometry& geometry) const
{
    // Worked out from the block at each call, so a changed product number takes effect with the
    // next image or packet.
    return SimQ1GeometryOf(IdentityOf(m_blocks[0]).productNo, geometry);
}

void CSimQ1Panel::QueueImage(uint32_t due, uint16_t prefix, uint8_t subFrame)
{
    // Remembers the link the image was asked on. If another generation is current when the image
    // falls due, it is discarded instead of going to the new connection.
    const uint32_t generation = m_link.Generation();
    m_scheduler.At(due, [this, generation, prefix, subFrame] {
        const auto lock = OwnThreadLock();
        if (generation != m_link.Generation()) return;
        SendImageLocked(generation, prefix, subFrame);
        // The extra frame is a full second image with the same prefix and sub-frame but a frame
        // number of its own, since SendImageLocked advances the number each time.
        if (m_imagePlan.extraFrame) SendImageLocked(generation, prefix, subFrame);
    });
}

void CSimQ1Panel::StartContinuous(uint32_t due)
{
    m_continuous = true;
    ContinueStream(due, m_link.Generation());
}

void CSimQ1Panel::ContinueStream(uint32_t due, uint32_t generation)
{
    m_scheduler.At(due, [this, generation, due] {
        const auto lock = OwnThreadLock();
        // Stopping does not remove the entry already scheduled; that entry finds the flag cleared
        // here and schedules no successor, which ends the stream.
        if (!m_continuous || generation != m_link.Generation()) return;
        SendImageLocked(generation, Enm_SimQ1Prefix22, 0);
        // The next due tick counts from the previous due tick, not from the current time, so the
        // time spent sending does not add up. The minimum of 1 keeps the tick moving when the
        // interval is 0: 1000 is followed by 1001.
        ContinueStream(due + std::max<uint32_t>(1, m_imagePlan.sequenceIntervalMs), generation);
    });
}

void CSimQ1Panel::SendImageLocked(uint32_t generation, uint16_t prefix, uint8_t subFrame)
{
    SimQ1Geometry geometry;
    // Checked before anything is counted, so an image that cannot be built uses up no frame
    // number.
    if (!Geometry(geometry)) {
        AddViolation("no image: the panel's product has no known geometry");
        return;
    }
    KeptFrame frame{m_nextFrameNo, prefix, subFrame};
    // Frame number 0 stays free: a driver tells a new frame by its number.
    m_nextFrameNo = static_cast<uint16_t>(m_nextFrameNo == 0xFFFF ? 1 : m_nextFrameNo + 1);
    ++m_imageCounts.frames;
    m_framesBegun.fetch_add(1);
    m_imageCounts.lastFrameNo = frame.frameNo;
    SimQ1LogEntry meta;
    meta.direction = SimQ1Direction::ToDriver;
    meta.tick = platform::GetTickCount();
    meta.note = "image frame " + std::to_string(frame.frameNo) + ", prefix " + simcore::HexText(prefix) + ", " +
                std::to_string(geometry.packetCount) + " packets";
    meta.verdict = SimQ1Verdict::Sent;
    m_log.Append(std::move(meta), m_settings.maxLogEntries);

    // The frame-grabber path hands over the whole frame's pixels in one push, without packets. It
    // returns before the frame is kept, so Resend cannot find such a frame.
    if (m_imagePlan.frameGrabber) {
        if (ISimPanelLink* link = m_link.Usable()) {
            SimQ1FillFramePixels(geometry, frame.frameNo, m_grabberPixels);
            link->PushImage(m_grabberPixels.data(), m_grabberPixels.size());
        }
        return;
    }
    m_kept.push_back(frame);
    // The ninth frame pushes out the oldest; a retransfer request for that one is then recorded as
    // a violation.
    if (m_kept.size() > kKeptFrames) m_kept.pop_front();
    SendFrameLocked(generation, frame, true);
}

void CSimQ1Panel::SendFrameLocked(uint32_t generation, const KeptFrame& frame, bool first)
{
    SimQ1Geometry geometry;
    if (!Geometry(geometry)) return;
    // These packets are pushed directly rather than collected in m_chunk, so they go ahead of the
    // frame's own and are not counted. The packet number wraps: five of them for a frame of 3
    // packets carry 0, 1, 2, 0, 1.
    for (int32_t i = 0; i < m_imagePlan.abcdPackets; ++i) {
        BuildSimQ1Packet(geometry, kPrefixABCD, frame.subFrame, frame.frameNo, i % geometry.packetCount, m_packet);
        m_link.Push(generation, m_packet.data(), m_packet.size());
    }
    if (m_imagePlan.badPackets) {
        BuildSimQ1Packet(geometry, frame.prefix, frame.subFrame, frame.frameNo, 0, m_packet);
        // Valid numbers run from 0 to packetCount - 1, so the count itself is the first invalid
        // one. It is stored low byte first: 300 becomes 0x2C, 0x01.
        m_packet[6] = static_cast<uint8_t>(geometry.packetCount & 0xFF); // a number past the frame
        m_packet[7] = static_cast<uint8_t>(geometry.packetCount >> 8);
        m_link.Push(generation, m_packet.data(), m_packet.size());
    }
    const int32_t count = geometry.packetCount;
    for (int32_t n = 0; n < count; ++n) {
        int32_t packet = n;
        // Swaps neighbours: 5 packets go out as 1, 0, 3, 2, 4. The last packet of an odd count has
        // no partner and keeps its place.
        if (m_imagePlan.reorder) packet = (n % 2 == 0) ? (n + 1 < count ? n + 1 : n) : n - 1;
        // Compares the packet number, not the position: with reordering, a loss at packet 0 comes
        // after packet 1.
        if (first && packet == m_imagePlan.loseLinkAt) {
            // Pushes the collected packets before the link goes; otherwise they would stay in
            // m_chunk and be put in front of a later frame.
            FlushPacketsLocked(generation);
            m_link.Lose();
            return;
        }
        KeptFrame sent = frame;
        // A negative value turns this off. With frame 7 and a switch at 100, packets 0 to 99 carry
        // 7 and the rest 8. Only the copy changes, so the kept frame stays 7.
        if (m_imagePlan.switchFrameAt >= 0 && packet >= m_imagePlan.switchFrameAt)
            sent.frameNo = static_cast<uint16_t>(frame.frameNo + 1);
        if (!SendPacketLocked(generation, sent, packet, first)) return;
        // The second copy passes through the drop rules again, so a packet listed in both
        // dropFirst and duplicate is dropped twice.
        if (first && Listed(m_imagePlan.duplicate, packet)) SendPacketLocked(generation, sent, packet, first);
    }
    FlushPacketsLocked(generation);
}

bool CSimQ1Panel::Dropped(int32_t packet, bool firstSending)
{
    // The fixed lists come before the random loss, so a listed packet draws no random number. A
    // packet in dropFirst gets through when it is requested again, while one in dropAlways is
    // dropped then too.
    if (firstSending && Listed(m_imagePlan.dropFirst, packet)) return true;
    if (Listed(m_imagePlan.dropAlways, packet)) return true;
    if (m_imagePlan.lossRate > 0.0) return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < m_imagePlan.lossRate;
    return false;
}

bool CSimQ1Panel::SendPacketLocked(uint32_t generation, const KeptFrame& frame, int32_t packet, bool firstSending)
{
    // Counted before the drop decision, so packetsSent and packetsResent include the packets that
    // packetsDropped counts.
    if (firstSending)
        ++m_imageCounts.packetsSent;
    else
        ++m_imageCounts.packetsResent;
    if (Dropped(packet, firstSending)) {
        ++m_imageCounts.packetsDropped;
        // A dropped packet reports success, because false makes the callers stop sending the rest.
        return true;
    }
    SimQ1Geometry geometry;
    if (!Geometry(geometry)) return false;
    BuildSimQ1Packet(geometry, frame.prefix, frame.subFrame, frame.frameNo, packet, m_packet);
    if (m_imagePlan.truncateRate > 0.0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < m_imagePlan.truncateRate) {
        m_packet.resize(m_packet.size() / 2);
        ++m_imageCounts.packetsTruncated;
    }
    m_chunk.insert(m_chunk.end(), m_packet.begin(), m_packet.end());
    // Below the limit of 262144 bytes the packet only waits in m_chunk, so callers must flush
    // after their last packet. False here means that a push failed.
    return m_chunk.size() < kChunkBytes || FlushPacketsLocked(generation);
}

bool CSimQ1Panel::FlushPacketsLocked(uint32_t generation)
{
    if (m_chunk.empty()) return true;
    const bool went = m_link.Push(generation, m_chunk.data(), m_chunk.size());
    // Cleared even when the push failed, so bytes meant for one link cannot end up in a later
    // push.
    m_chunk.clear();
    return went;
}

void CSimQ1Panel::Resend(uint16_t frameNo, int32_t first, int32_t last)
{
    ++m_imageCounts.retransferRequests;
    const auto kept = std::find_if(m_kept.begin(), m_kept.end(), [frameNo](const KeptFrame& f) { return f.frameNo == frameNo; });
    SimQ1Geometry geometry;
    if (kept == m_kept.end() || !Geometry(geometry)) {
        AddViolation("retransfer request for frame " + std::to_string(frameNo) + ", which the panel does not keep");
        return;
    }
    // Both ends are included: in a frame of 10 packets, 9 is the highest valid last, and 3 to 3
    // asks for one packet.
    if (first < 0 || last >= geometry.packetCount || first > last) {
        AddViolation("retransfer request for packets " + std::to_string(first) + " to " + std::to_string(last) +
                     " of a frame of " + std::to_string(geometry.packetCount));
        return;
    }
    // Copied, because newer images may push the frame out of m_kept before the scheduled sending
    // runs.
    const KeptFrame frame = *kept;
    const uint32_t generation = m_link.Generation();
    m_scheduler.At(platform::GetTickCount(), [this, generation, frame, first, last] {
        const auto lock = OwnThreadLock();
        if (generation != m_link.Generation()) return;
        for (int32_t p = first; p <= last; ++p)
            if (!SendPacketLocked(generation, frame, p, false)) break;
        FlushPacketsLocked(generation);
    });
}

void CSimQ1Panel::SetImagePlan(const SimQ1ImagePlan& plan)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_imagePlan = plan;
    // Reseeding restarts the random sequence, so setting the same plan again gives the same draws
    // for losses and truncations.
    m_random.seed(plan.seed);
}

SimQ1ImageCounts CSimQ1Panel::ImageCounts() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_imageCounts;
}

void CSimQ1Panel::Expose()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QueueUnasked(kCmdNotice, kAckOk, WordBytes(kExposureWindowOpen), -1, "exposure started by the panel");
    // The image is timed from the delay answer, not from the notice: at tick 5000, with 200 ms to
    // the answer and 300 ms more to the image, they fall due at 5200 and 5500.
    const uint32_t answerAt = platform::GetTickCount() + m_imagePlan.exposureAnswerAfterMs;
    const uint8_t ack = m_imagePlan.delayAnswerAck;
    QueueUnasked(kCmdSingleAcq, ack, WordBytes(m_imagePlan.delayWord), -1, "exposure's delay answer", answerAt);
    // As in DelayAnswerAndImage, any other acknowledgement means that the exposure failed, so no
    // image follows.
    if (ack == kAckOk) QueueImage(answerAt + m_imagePlan.imageAfterMs, Enm_SimQ1Prefix22, 0);
}

} // namespace simq1
