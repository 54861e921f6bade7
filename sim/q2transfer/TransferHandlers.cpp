// File transfer as the panel plays it: the announcing commands 0xE0-0xE3
// and 0xE7 (with the server record checked: account, host bytes, port), and
// the in-band peer on the image channel with its own frame coding (512-byte
// steps 0xAB67, 32,786-byte packets 0xAB66). As receiver it checks the
// driver's start request, packets and end request, answers them and
// reassembles the file; as sender it pushes a start request, packets and an
// end or abort. The completion reports (0xEB) and firmware status pushes
// (0xE1) follow the plan. One peer per panel (CSimQ2Panel::Group), its
// state under its own mutex; the handlers run with the panel's lock held
// and take this one inside it.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "fpd/FpdPluginExport.h"
#include "framework/util/ByteOrder.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2TransferControl.h"
#include "sim/q2panel/SimQ2Wire.h"
#include "sim/q2panel/handlers/PanelUpload.h"

namespace simq2 {

namespace {

constexpr size_t kStep = 512;
// A packet is a 16-byte header, kData bytes of data and a 2-byte trailer: 16 + 32768 + 2 = 32786.
// OnPacket and UploadPacket use these sizes as plain offsets (16, 32784), so a change here has to
// be made there too.
constexpr size_t kPacket = 32786;
constexpr uint32_t kData = 32768;
constexpr size_t kServerRecord = 326; // path 256, user 32, password 32, host 4, port 2

// Reads a fixed-width, zero-padded field. The width bounds the scan, so a field filled to its last
// byte, with no zero, gives exactly `width` characters.
std::string Text(const uint8_t* p, size_t width)
{
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Plays both directions for one panel, with separate state for each. The public methods that touch
// the plan, the record or the transfer state lock m_mutex; the private helpers expect it to be
// held. The mutex is not recursive, so a helper must not call back into a public method that
// locks.
class TransferPeer final : public ISimQ2TransferControl {
public:
    explicit TransferPeer(CSimQ2Panel& panel) : m_panel(panel) {}

    // Replaces the whole plan, even in mid-transfer. Results and reports for a received file are
    // read from it when each frame arrives, so they change at once; the upload's type, file, name
    // and finish payload were copied by StartUpload and stay as they were.
    void SetPlan(const SimQ2TransferPlan& plan) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_plan = plan;
    }
    SimQ2TransferRecord Record() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_record;
    }
    // m_expectedPackets and the send buffers keep their old values here. The two flags keep them
    // from being used, since each is written again before its flag turns true.
    void Clear() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_plan = {};
        m_record = {};
        m_receiving = false;
        m_sending = false;
        m_incoming.clear();
    }

    void ReportImageChannel(int32_t state) override { m_panel.ReportImageChannel(state, 2000); }

    // --- Command handlers (panel lock held) ----------------------------------
    void Announce(CSimQ2Exchange& exchange)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const SimQ2Request& request = exchange.Request();
        const std::vector<uint8_t>& p = request.payload;
        // The server record follows three leading payload bytes. For 0xE7 it is checked only when
        // the third of those bytes is 1, and 0xE0 and 0xE2 are answered without a check.
        if (request.command == 0xE1 || request.command == 0xE3) CheckServer(exchange, p, 3, "-DN");
        if (request.command == 0xE7 && p.size() >= 3 && p[2] == 1) CheckServer(exchange, p, 3, "-UP");
        const auto found = m_plan.answers.find(request.command);
        // A command the plan does not mention gets a default-constructed answer.
        const SimQ2TransferAnswer answer = found != m_plan.answers.end() ? found->second : SimQ2TransferAnswer{};
        // A silent answer also keeps an 0xE7 from starting its upload.
        if (answer.silent) return;
        exchange.Answer(answer.result, answer.payload);
        // The upload begins after the answer has been given, so the driver's command is answered
        // before the start request is pushed. The first payload byte is the file type asked for;
        // without it nothing is sent.
        if (request.command == 0xE7 && answer.result == simq2::kResultOk && !p.empty()) StartUpload(exchange.Panel(), p[0]);
    }

    // --- Image-channel frames (panel lock held) --------------------------------
    void OnStep(CSimQ2Panel& panel, const uint8_t* f, size_t length)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The length is compared first, so the reads at offsets 4 and 510 happen only on a frame
        // of the full 512 bytes. The step handlers rely on this check and do not repeat it.
        if (length != kStep || ReadLe16(f + 4) != kStep || ReadLe16(f + 510) != 0xFFFF) {
            Problem(panel, "step frame of " + std::to_string(length) + " bytes or bad length/trailer");
            return;
        }
        const uint16_t step = ReadLe16(f + 2);
        const uint16_t kind = ReadLe16(f + 6);
        // Kind 2 is the driver's response to a step the panel sent. It is recorded even when no
        // upload is running, but moves the sender on only while m_sending is set.
        if (kind == 2) {
            m_record.responses.emplace_back(step, ReadLe16(f + 8));
            if (m_sending) OnHostResponse(panel, step, ReadLe16(f + 8));
            return;
        }
        if (kind != 1) {
            Problem(panel, "step frame of kind " + std::to_string(kind));
            return;
        }
        if (step == 1) OnStartRequest(panel, f);
        else if (step == 2) OnEndRequest(panel, f);
        else Problem(panel, "request step " + std::to_string(step));
    }

    void OnPacket(CSimQ2Panel& panel, const uint8_t* p, size_t length)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_receiving) {
            Problem(panel, "file packet outside a transfer");
            return;
        }
        const uint32_t number = ReadLe32(p + 8);
        const uint32_t count = ReadLe32(p + 12);
        // The limit on count keeps the ranges below inside the packet's data area. A malformed
        // packet is dropped whole: it adds no data and does not advance the packet count.
        if (length != kPacket || ReadLe32(p + 4) != kPacket || ReadLe16(p + 32784) != 0xFFFF || count > kData ||
            ReadLe16(p + 2) != m_record.fileType) {
            Problem(panel, "malformed file packet " + std::to_string(number));
            return;
        }
        // A wrong number is noted, but the packet is still accepted and its data appended in order
        // of arrival, so the recorded file shows what was really sent.
        if (number != m_record.packets) Problem(panel, "packet " + std::to_string(number) + " out of order");
        // With 70,000 bytes announced, three packets are expected. Number 2 is the last; it
        // carries 4,464 bytes, and the 28,304 bytes after them must be zero.
        const bool last = number + 1 == m_expectedPackets;
        if (last && !std::all_of(p + 16 + count, p + 16 + kData, [](uint8_t b) { return b == 0; }))
            Problem(panel, "last packet not zero after its count");
        m_incoming.insert(m_incoming.end(), p + 16, p + 16 + count);
        ++m_record.packets;
        if (m_plan.dropAfterPackets >= 0 && m_record.packets == static_cast<uint32_t>(m_plan.dropAfterPackets))
            panel.ReportImageChannel(1, 2000);
    }

private:
    // Files the problem twice: in the record that a test reads and as a violation of the panel. It
    // stops nothing by itself; the caller decides whether to go on.
    void Problem(CSimQ2Panel& panel, const std::string& text)
    {
        m_record.problems.push_back(text);
        panel.AddViolation("transfer: " + text);
    }

    // Checks every field rather than stopping at the first mismatch, so one bad record can give
    // several problems. With `at` = 3 the payload must be exactly 329 bytes. The account must be
    // the panel's serial number plus the suffix, and the password the serial number alone.
    void CheckServer(CSimQ2Exchange& exchange, const std::vector<uint8_t>& p, size_t at, const char* suffix)
    {
        CSimQ2Panel& panel = exchange.Panel();
        if (p.size() != at + kServerRecord) {
            Problem(panel, "server record of " + std::to_string(p.size()) + " payload bytes");
            return;
        }
        const uint8_t* r = p.data() + at;
        const std::string serial = panel.CurrentIdentity().serial;
        const std::string user = Text(r + 256, 32);
        m_record.users.push_back(user);
        if (user != serial + suffix) Problem(panel, "account " + user);
        if (Text(r + 288, 32) != serial) Problem(panel, "password");
        // An empty expected host switches this comparison off; the port below is compared
        // regardless.
        if (!m_plan.expectedHost.empty()) {
            char host[32];
            std::snprintf(host, sizeof host, "%u.%u.%u.%u", r[320], r[321], r[322], r[323]);
            if (m_plan.expectedHost != host) Problem(panel, std::string("host ") + host);
        }
        // The port is big-endian, unlike the numbers in the step frames and packets, which are
        // little-endian.
        if (ReadBe16(r + 324) != m_plan.expectedPort) Problem(panel, "port");
    }

    // Starts from a copy of the request, so tag, length, trailer and the remaining fields go back
    // unchanged; only the step, the kind (2) and the result are written over.
    std::vector<uint8_t> Response(const uint8_t* request, uint16_t step, uint16_t result)
    {
        std::vector<uint8_t> frame(request, request + kStep);
        WriteLe16(frame.data() + 2, step);
        WriteLe16(frame.data() + 6, 2);
        WriteLe16(frame.data() + 8, result);
        return frame;
    }

    void OnStartRequest(CSimQ2Panel& panel, const uint8_t* f)
    {
        ++m_record.startRequests;
        m_record.fileType = ReadLe16(f + 12);
        m_record.announcedSize = ReadLe32(f + 14);
        m_record.name = Text(f + 26, 256);
        m_expectedPackets = ReadLe32(f + 18);
        // A new start request drops whatever an earlier, unfinished transfer had gathered.
        m_record.packets = 0;
        m_incoming.clear();
        const uint32_t size = m_record.announcedSize;
        // The packet count is the size divided by kData, rounded up: 65,536 bytes need 2 packets,
        // 65,537 need 3, an empty file none. Wrong fields are reported, yet the plan alone decides
        // on acceptance.
        if (ReadLe16(f + 8) != 1 || ReadLe16(f + 10) != 0xAB66 || ReadLe32(f + 22) != kData ||
            m_expectedPackets != size / kData + (size % kData != 0 ? 1u : 0u))
            Problem(panel, "start request fields");
        if (m_record.name.find_first_of("/\\") != std::string::npos) Problem(panel, "start request names a directory");
        // Only a planned result of 0 opens the transfer. A positive one is sent as a refusal, and
        // a negative one sends no response, leaving the driver waiting.
        m_receiving = m_plan.startResult == 0;
        if (m_plan.startResult >= 0) panel.PushRaw(Response(f, 1, static_cast<uint16_t>(m_plan.startResult)));
    }

    void OnEndRequest(CSimQ2Panel& panel, const uint8_t* f)
    {
        ++m_record.endRequests;
        if (!m_receiving) {
            Problem(panel, "end request outside a transfer");
            return;
        }
        // Cleared before the checks, so a second end request or a late packet is reported as
        // outside a transfer.
        m_receiving = false;
        if (m_record.packets != m_expectedPackets || m_incoming.size() != m_record.announcedSize)
            Problem(panel, "file incomplete at the end request");
        // The data is recorded even when incomplete, for comparison with what was meant to arrive.
        m_record.file = m_incoming;
        // A negative end result sends nothing, and neither that nor a nonzero result leads to the
        // pushes below, which follow a successful end response.
        if (m_plan.endResult < 0) return;
        panel.PushRaw(Response(f, 2, static_cast<uint16_t>(m_plan.endResult)));
        if (m_plan.endResult != 0) return;
        if (m_record.fileType == 161) {
            for (const auto& [done, total] : m_plan.firmwareProgress) {
                // The push is a zero byte followed by two little-endian 32-bit numbers, at offsets
                // 1 and 5.
                std::vector<uint8_t> push(9, 0);
                WriteLe32(push.data() + 1, done);
                WriteLe32(push.data() + 5, total);
                panel.Push(0xE1, push);
            }
            if (m_plan.firmwareStatus >= 0) panel.Push(0xE1, {static_cast<uint8_t>(m_plan.firmwareStatus)});
        } else if (m_plan.reportCode >= 0) {
            panel.Push(simq2::kCmdAsyncFinish, {0xE3, static_cast<uint8_t>(m_plan.reportCode)});
        }
    }

    // --- Sender ------------------------------------------------------------------
    std::vector<uint8_t> UploadPacket(uint32_t number) const
    {
        // Zero filling also covers the data area behind a short last packet, as the receiving side
        // demands of its own packets.
        std::vector<uint8_t> packet(kPacket, 0);
        WriteLe16(packet.data(), 0xAB66);
        WriteLe16(packet.data() + 2, m_uploadType);
        WriteLe32(packet.data() + 4, kPacket);
        WriteLe32(packet.data() + 8, number);
        const size_t begin = size_t{number} * kData;
        // A number past the file's end gives a packet with count 0, so a planned order may name
        // one. For 40,000 bytes, packet 1 begins at 32,768 and carries 7,232; packet 2 carries
        // none.
        const size_t count = begin < m_sendFile.size() ? std::min<size_t>(kData, m_sendFile.size() - begin) : 0;
        WriteLe32(packet.data() + 12, static_cast<uint32_t>(count));
        if (count > 0) std::memcpy(packet.data() + 16, m_sendFile.data() + begin, count);
        WriteLe16(packet.data() + 32784, 0xFFFF);
        return packet;
    }

    // Builds the start (1), end (2) and abort (3) requests alike: all three carry the type, size,
    // packet count and name.
    std::vector<uint8_t> UploadStep(uint16_t step) const
    {
        const uint32_t size = static_cast<uint32_t>(m_sendFile.size());
        std::vector<uint8_t> frame(kStep, 0);
        WriteLe16(frame.data(), 0xAB67);
        WriteLe16(frame.data() + 2, step);
        WriteLe16(frame.data() + 4, kStep);
        WriteLe16(frame.data() + 6, 1);
        WriteLe16(frame.data() + 10, 0xAB66);
        WriteLe16(frame.data() + 12, m_uploadType);
        WriteLe32(frame.data() + 14, size);
        WriteLe32(frame.data() + 18, size / kData + (size % kData != 0 ? 1u : 0u));
        WriteLe32(frame.data() + 22, kData);
        // A longer name is cut to 256 bytes and then has no closing zero.
        std::memcpy(frame.data() + 26, m_sendName.data(), std::min<size_t>(m_sendName.size(), 256));
        WriteLe16(frame.data() + 510, 0xFFFF);
        return frame;
    }

    void StartUpload(CSimQ2Panel& panel, uint8_t requestedType)
    {
        m_uploadType = m_plan.uploadType != 0 ? m_plan.uploadType : requestedType;
        m_sendFile = m_plan.uploadFile;
        m_sendName = m_plan.uploadName;
        m_sendFinish.clear();
        if (m_plan.uploadReport >= 0) m_sendFinish = {0xE7, static_cast<uint8_t>(m_plan.uploadReport)};
        m_sendPlain = false;
        m_sending = true;
        panel.PushRaw(UploadStep(1));
    }

public:
    // Takes the lock itself, unlike StartUpload, which runs inside Announce. It replaces any
    // upload in progress, since there is one set of send fields.
    void StartPanelUpload(CSimQ2Panel& panel, uint16_t fileType, const std::string& name, std::vector<uint8_t> file,
                          std::vector<uint8_t> finishPush)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_uploadType = fileType;
        m_sendFile = std::move(file);
        m_sendName = name;
        m_sendFinish = std::move(finishPush);
        m_sendPlain = true;
        m_sending = true;
        panel.PushRaw(UploadStep(1));
    }

private:

    // Driven by the host's responses: an accepted start releases all packets and the end or abort
    // in one go, without waiting between packets.
    void OnHostResponse(CSimQ2Panel& panel, uint16_t step, uint16_t result)
    {
        if (step == 1 && result == 0) {
            // Two broken packets go ahead of the planned ones: one whose count is one above the
            // maximum, one whose length field says 100.
            if (!m_sendPlain && m_plan.malformedPackets) {
                std::vector<uint8_t> oversized = UploadPacket(0);
                WriteLe32(oversized.data() + 12, kData + 1);
                panel.PushRaw(oversized);
                std::vector<uint8_t> badLength = UploadPacket(0);
                WriteLe32(badLength.data() + 4, 100);
                panel.PushRaw(badLength);
            }
            const uint32_t size = static_cast<uint32_t>(m_sendFile.size());
            // The plan's order may repeat, skip or swap packets; an empty one means 0, 1, 2 and so
            // on to the end of the file.
            std::vector<uint32_t> order;
            if (!m_sendPlain) order = m_plan.packetOrder;
            if (order.empty())
                for (uint32_t n = 0; n < size / kData + (size % kData != 0 ? 1u : 0u); ++n) order.push_back(n);
            for (uint32_t number : order) panel.PushRaw(UploadPacket(number));
            const int32_t end = m_sendPlain ? 0 : m_plan.uploadEnd;
            if (end == 0) panel.PushRaw(UploadStep(2));
            // An abort ends the sending at once. After an end request m_sending stays set, so that
            // the host's response can trigger the finish report.
            if (end == 1) {
                panel.PushRaw(UploadStep(3));
                m_sending = false;
            }
        } else if (step == 2) {
            // The finish report goes out whatever result the host gave for the end.
            m_sending = false;
            if (!m_sendFinish.empty()) panel.Push(simq2::kCmdAsyncFinish, m_sendFinish);
        } else {
            m_sending = false;
        }
    }

    CSimQ2Panel& m_panel;
    mutable std::mutex m_mutex;
    SimQ2TransferPlan m_plan;
    SimQ2TransferRecord m_record;
    std::vector<uint8_t> m_incoming;
    uint32_t m_expectedPackets = 0;
    bool m_receiving = false;
    bool m_sending = false;
    uint16_t m_uploadType = 0;
    // What the panel sends: the plan's upload, or one it began by itself
    // (plain: in order, whole, ended; the plan's shapes do not apply).
    std::vector<uint8_t> m_sendFile;
    std::string m_sendName;
    std::vector<uint8_t> m_sendFinish; ///< the 0xEB payload after the host's end response; empty: none
    bool m_sendPlain = false;
};

void HandleAnnounce(CSimQ2Exchange& exchange) { exchange.Panel().Group<TransferPeer>().Announce(exchange); }
void HandleStep(CSimQ2Panel& panel, const uint8_t* frame, size_t length)
{
    panel.Group<TransferPeer>().OnStep(panel, frame, length);
}
void HandlePacket(CSimQ2Panel& panel, const uint8_t* frame, size_t length)
{
    panel.Group<TransferPeer>().OnPacket(panel, frame, length);
}

// One handler serves all five commands, and Announce tells them apart by the command number. The
// two image frame handlers below are chosen by tag; OnStep and OnPacket do not check it again.
const SimQ2HandlerRegistration kEnterFirmware(0xE0, &HandleAnnounce);
const SimQ2HandlerRegistration kDownloadFirmware(0xE1, &HandleAnnounce);
const SimQ2HandlerRegistration kEnterCorrection(0xE2, &HandleAnnounce);
const SimQ2HandlerRegistration kDownloadCorrection(0xE3, &HandleAnnounce);
const SimQ2HandlerRegistration kReadFile(0xE7, &HandleAnnounce);
const SimQ2ImageFrameRegistration kStepFrames(0xAB67, &HandleStep);
const SimQ2ImageFrameRegistration kFilePackets(0xAB66, &HandlePacket);

} // namespace

void SimQ2StartPanelUpload(CSimQ2Panel& panel, uint16_t fileType, const std::string& name, std::vector<uint8_t> file,
                           std::vector<uint8_t> finishPush)
{
    panel.Group<TransferPeer>().StartPanelUpload(panel, fileType, name, std::move(file), std::move(finishPush));
}

extern "C" {

// An exception must not cross the C interface, so a failed lookup gives null.
FPD_PLUGIN_EXPORT ISimQ2TransferControl* SimQ2TransferControl()
{
    try {
        return GroupAt<TransferPeer>(kSimQ2PanelName);
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT ISimQ2TransferControl* SimQ2TransferControlOf(const char* address)
{
    try {
        return GroupAt<TransferPeer>(address);
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"

} // namespace simq2
