// The panel's stored (offline) images as the simulated panel keeps them, and
// the commands on them: 0xEA with its operation byte (1 short list or
// long-list header, 6 long-list packet, 2 upload of a range with the
// per-file and finished pushes, 3 stop, 7 clear), 0xC2 (the last image id
// and its flag byte) and 0xC3 (fetch by id: the sub-image count and trigger
// mode, and the image streamed over the image channel; the fresh stitching
// images when asked for their first id with -1). Each request's payload is
// checked; a malformed one is a violation answered with the parameter
// error. Its own wire coding. One group per panel (CSimQ2Panel::Group),
// its state under its own mutex, taken inside the panel's lock.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "fpd/FpdPluginExport.h"
#include "framework/util/ByteOrder.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2OfflineControl.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"
#include "sim/q2panel/handlers/PanelUpload.h"
#include "sim/q2panel/handlers/StitchingImages.h"

namespace simq2 {

namespace {

using namespace simq2;

// Handlers registered when the library loads find the OfflineImages object of the addressed panel
// and run there under its mutex. The control interface fills the image list and the plan; the
// handlers answer from these two and note what they were asked in the record, which the control
// hands back. List, packet and upload requests address images by their position from 1, fetches by
// image id. The plan can also make answers deliberately differ from the stored images, to show a
// driver inconsistent data.
constexpr uint8_t kCmdLastImageId = 0xC2;
constexpr uint8_t kCmdImageById = 0xC3;
constexpr uint8_t kCmdOfflineImages = 0xEA;
constexpr uint8_t kOpShortList = 1;
constexpr uint8_t kOpUpload = 2;
constexpr uint8_t kOpStop = 3;
constexpr uint8_t kOpFileResult = 4;
constexpr uint8_t kOpLongList = 6;
constexpr uint8_t kOpClear = 7;
// 1 + 2 + 2 + 32 + 32 + 4 + 2 = 75, which puts the user at offset 5, the password at 37, the host
// at 69 and the port at 73, the offsets Upload reads.
constexpr size_t kUploadRequest = 75; // op, first, last, user 32, password 32, host 4, port 2
constexpr size_t kText = 64;
constexpr uint16_t kFileTypeNamed = 257;
constexpr uint32_t kFilePushIntervalMs = 100;
constexpr uint8_t kTriggerSoft = 1;
constexpr uint32_t kStopAnswerMs = 30;

// Reads a fixed-width field up to its first zero, or the whole width if there is none. Nothing
// here checks the length of p, so the caller must know that at + width lies within it.
std::string Text(const std::vector<uint8_t>& p, size_t at, size_t width)
{
    size_t n = 0;
    while (n < width && p[at + n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(&p[at]), n);
}
// Appends exactly 64 bytes whatever the text's length: shorter text is padded with zeros, longer
// text is cut and then has no terminating zero.
void PutText(std::vector<uint8_t>& b, const std::string& text)
{
    const size_t n = std::min(text.size(), kText);
    b.insert(b.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    b.insert(b.end(), kText - n, 0);
}

/// A one-byte request as the frame carries it: padded with a zero to the
/// frame's two payload bytes.
bool Padded(const std::vector<uint8_t>& p) { return p.size() == 2 && p[1] == 0; }

// The common part is 4 + 2 + 1 + 4 = 11 bytes; type 2 adds one 64-byte text for 75, type 3 two of
// them for 139. Other types get the bare 11.
size_t RecordSize(uint8_t type) { return type == 2 ? 75 : type == 3 ? 139 : 11; }

/// A little-endian TIFF of one uncompressed 16-bit strip, with an empty
/// panel property block at offset 8.
std::vector<uint8_t> BuildTiff(const SimQ2StoredImage& image)
{
    const uint16_t width = image.width;
    const uint16_t height = image.height;
    std::vector<uint16_t> pixels = image.pixels;
    // Makes the strip match the declared size whatever was stored, filling with zeros or cutting.
    // The size_t factor keeps the product of two 16-bit values out of int arithmetic, where it
    // could overflow.
    pixels.resize(size_t{width} * height, 0);
    constexpr uint32_t kDirectory = 16;
    constexpr uint16_t kEntries = 8;
    // 16 + 2 + 8 * 12 + 4 = 118: the strip follows directly after the entry count, the eight
    // entries and the next-directory offset.
    const uint32_t stripOffset = kDirectory + 2 + kEntries * 12 + 4;
    const uint32_t stripBytes = static_cast<uint32_t>(pixels.size() * 2);
    std::vector<uint8_t> f = {'I', 'I', 42, 0};
    AppendLe32(f, kDirectory);
    f.resize(kDirectory, 0); // the property block: a record of id 0 ends it
    AppendLe16(f, kEntries);
    // Writes one 12-byte directory entry (tag, type, a count of one, value).
    auto entry = [&f](uint16_t tag, uint16_t type, uint32_t value) {
        AppendLe16(f, tag);
        AppendLe16(f, type);
        AppendLe32(f, 1);
        AppendLe32(f, value); // a SHORT sits in the low half in an "II" file
    };
    // TIFF wants the tags in ascending order, and the number of calls must equal kEntries, or the
    // strip would no longer begin at stripOffset.
    entry(256, 3, width);
    entry(257, 3, height);
    entry(258, 3, 16);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, stripOffset);
    entry(277, 3, 1);
    entry(279, 4, stripBytes);
    // A next-directory offset of zero ends the chain; these are the last 4 bytes counted into
    // stripOffset.
    AppendLe32(f, 0);
    for (uint16_t v : pixels) AppendLe16(f, v);
    return f;
}

// The lock order is panel first, then m_mutex, as the handlers take them. The control methods
// therefore take just one of the two; taking the panel's lock while holding m_mutex from outside a
// handler could deadlock.
class OfflineImages final : public ISimQ2OfflineControl {
public:
    explicit OfflineImages(CSimQ2Panel& panel) : m_panel(panel) {}

    void SetImages(const std::vector<SimQ2StoredImage>& images) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_images = images;
    }
    void SetPlan(const SimQ2OfflinePlan& plan) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_plan = plan;
    }
    // Gives a copy made under the lock, so the caller can read it while requests go on.
    SimQ2OfflineRecord Record() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_record;
    }
    // The fresh stitching images live in the panel's extension and not in this object, so the
    // panel's own mutex guards them here.
    void SetStitchingImages(uint32_t firstId, uint8_t count) override
    {
        std::lock_guard<std::recursive_mutex> guard(m_panel.Mutex());
        SimQ2StitchingImages& fresh = m_panel.Ext<SimQ2StitchingImages>();
        fresh.firstId = firstId;
        fresh.count = count;
    }
    // Resets what this object holds; the fresh stitching images in the panel's extension are left
    // as they are.
    void Clear() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_images.clear();
        m_plan = {};
        m_record = {};
    }

    // --- 0xEA ----------------------------------------------------------------
    void Offline(CSimQ2Exchange& exchange)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        const std::vector<uint8_t>& p = exchange.Request().payload;
        // An empty payload counts as op 0, which matches no branch and ends in the refusal at the
        // bottom.
        const uint8_t op = p.empty() ? 0 : p[0];
        if (op == kOpShortList && p.size() == 2 && p[1] == 3) {
            ++m_record.listQueries;
            // List type 0 sends the whole short list at once; another type sends only a header,
            // and the driver then asks for the records with op 6.
            exchange.Answer(kResultOk, m_plan.listType == 0 ? ShortList() : LongHeader());
        } else if (op == kOpLongList && p.size() == 5) {
            const uint16_t first = ReadLe16(p.data() + 1);
            const uint16_t last = ReadLe16(p.data() + 3);
            // Noted before the range is checked, so the record shows refused packet requests as
            // well.
            m_record.packetRequests.emplace_back(first, last);
            // A last number beyond the stored images is not refused: asking for 1..50 with three
            // images gives a packet of three records.
            if (first < 1 || first > last) {
                Refuse(exchange, "packet request " + std::to_string(first) + ".." + std::to_string(last));
                return;
            }
            exchange.Answer(kResultOk, LongPacket(first, last));
        } else if (op == kOpUpload && p.size() == kUploadRequest) {
            Upload(exchange, guard);
        } else if (op == kOpStop && Padded(p)) {
            ++m_record.stops;
            // A panel takes a moment to stop its FTP client.
            exchange.Answer(kResultOk, {kOpStop}, 0, kStopAnswerMs);
        } else if (op == kOpClear && Padded(p)) {
            ++m_record.clears;
            // With a nonzero clearStatus the images stay; the command is still answered as taken,
            // and the status byte in the payload tells the driver that the clear failed.
            if (m_plan.clearStatus == 0) m_images.clear();
            exchange.Answer(kResultOk, {kOpClear, m_plan.clearStatus});
        } else {
            Refuse(exchange, "0xEA request of " + std::to_string(p.size()) + " bytes, op " + std::to_string(op));
        }
    }

    // --- 0xC2 ----------------------------------------------------------------
    void LastImageId(CSimQ2Exchange& exchange)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const std::vector<uint8_t>& p = exchange.Request().payload;
        if (p.size() != 2 || p[0] != 0 || p[1] != 0) {
            Refuse(exchange, "0xC2 with a payload");
            return;
        }
        std::vector<uint8_t> answer;
        // The last image in list order, which need not have the highest id; an empty list gives 0.
        AppendLe32(answer, m_images.empty() ? 0 : m_images.back().imageId);
        // A negative lastIdFlag leaves the fifth byte out, giving the driver a four-byte answer.
        if (m_plan.lastIdFlag >= 0) answer.push_back(static_cast<uint8_t>(m_plan.lastIdFlag));
        exchange.Answer(kResultOk, answer);
    }

    // --- 0xC3 ----------------------------------------------------------------
    void ImageById(CSimQ2Exchange& exchange)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const std::vector<uint8_t>& p = exchange.Request().payload;
        if (p.size() != 8) {
            Refuse(exchange, "0xC3 request of " + std::to_string(p.size()) + " bytes");
            return;
        }
        const uint32_t id = ReadLe32(p.data());
        const uint32_t second = ReadLe32(p.data() + 4);
        m_record.fetches.emplace_back(id, second);
        SimQ2StitchingImages& fresh = exchange.Panel().Ext<SimQ2StitchingImages>();
        std::vector<SimQ2FrameJob> frames;
        // 0xFFFFFFFF is -1 on the wire. With firstId 1000 and a count of 3 this streams 1000, 1001
        // and 1002; other requests are looked up among the stored images by id alone, whatever the
        // second word says.
        if (second == 0xFFFFFFFFu && fresh.count > 0 && id == fresh.firstId) {
            for (uint32_t n = 0; n < fresh.count; ++n) frames.push_back(Frame(fresh.firstId + n));
        } else if (std::any_of(m_images.begin(), m_images.end(), [id](const SimQ2StoredImage& i) { return i.imageId == id; })) {
            frames.push_back(Frame(id));
        } else {
            // The panel's answer for an image it does not hold.
            exchange.Answer(kResultParameterError);
            return;
        }
        // The answer has to be built before the stream is started, because the frames are moved
        // away there. The finish push goes out from the callback.
        exchange.Answer(kResultOk, {static_cast<uint8_t>(frames.size()), kTriggerSoft});
        exchange.Stream(std::move(frames), 0, [](CSimQ2Exchange& done) {
            done.Push(kCmdAsyncFinish, {kCmdImageById, kResultOk});
        });
    }

private:
    static SimQ2FrameJob Frame(uint32_t id)
    {
        SimQ2FrameJob job;
        job.imageKind = 0x22;
        job.imageId = id;
        return job;
    }

    // Notes the problem and sends the error answer itself, so callers must return without
    // answering again. Expects m_mutex to be held, as it appends to the record.
    void Refuse(CSimQ2Exchange& exchange, const std::string& why)
    {
        m_record.problems.push_back(why);
        exchange.Panel().AddViolation("offline images: " + why);
        exchange.Answer(kResultParameterError);
    }

    std::vector<uint8_t> ShortList() const
    {
        // A negative plan value means the true number. With three images, shortDeclared 5 and
        // shortItems -1, the header says five and five items follow, the last two repeating the
        // third image.
        const int32_t declared = m_plan.shortDeclared >= 0 ? m_plan.shortDeclared : static_cast<int32_t>(m_images.size());
        const int32_t items = m_plan.shortItems >= 0 ? m_plan.shortItems : declared;
        std::vector<uint8_t> b = {kOpShortList};
        AppendLe16(b, static_cast<uint16_t>(declared));
        for (int32_t i = 0; i < items; ++i) {
            // More items than images repeat the last (or give zeros).
            const SimQ2StoredImage image =
                m_images.empty() ? SimQ2StoredImage{} : m_images[std::min<size_t>(static_cast<size_t>(i), m_images.size() - 1)];
            AppendLe32(b, image.fileNumber);
            AppendLe16(b, image.delay);
            b.push_back(image.attribute);
        }
        return b;
    }

    std::vector<uint8_t> LongHeader() const
    {
        // The second byte is 1 in the header and 0 in a packet, which tells the two op 6 answers
        // apart.
        std::vector<uint8_t> b = {kOpLongList, 1, m_plan.listType};
        AppendLe16(b, static_cast<uint16_t>(m_images.size()));
        return b;
    }

    std::vector<uint8_t> LongPacket(uint16_t first, uint16_t last) const
    {
        // A nonzero packetType makes the packet's layout disagree with the type the header
        // announced.
        const uint8_t type = m_plan.packetType != 0 ? m_plan.packetType : m_plan.listType;
        std::vector<uint8_t> b = {kOpLongList, 0, type};
        AppendLe16(b, first);
        AppendLe16(b, last);
        // The counter is wider than last on purpose: a 16-bit one would wrap from 65535 to 0 and
        // never pass an end of 65535. The second condition stops at the final stored image.
        for (uint32_t n = first; n <= last && n <= m_images.size(); ++n) {
            const SimQ2StoredImage& image = m_images[n - 1];
            const size_t begin = b.size();
            AppendLe32(b, image.fileNumber);
            AppendLe16(b, image.delay);
            b.push_back(image.attribute);
            AppendLe32(b, image.imageId);
            if (type == 2 || type == 3) PutText(b, image.pid);
            if (type == 3) PutText(b, image.pname);
            // Fixes each record at the length of its type, so a reader can step through the packet
            // by RecordSize.
            b.resize(begin + RecordSize(type), 0);
        }
        return b;
    }

    // Runs with m_mutex already held through guard and relies on the caller's check for 75 bytes.
    // A wrong account, password, host or port is noted but does not stop the upload; a bad range
    // does.
    void Upload(CSimQ2Exchange& exchange, std::unique_lock<std::mutex>& guard)
    {
        const std::vector<uint8_t>& p = exchange.Request().payload;
        CSimQ2Panel& panel = exchange.Panel();
        const uint16_t first = ReadLe16(p.data() + 1);
        const uint16_t last = ReadLe16(p.data() + 3);
        m_record.uploads.emplace_back(first, last);
        const std::string serial = panel.CurrentIdentity().serial;
        const std::string user = Text(p, 5, 32);
        m_record.users.push_back(user);
        if (user != serial + "-UP") Problem(panel, "account " + user);
        if (Text(p, 37, 32) != serial) Problem(panel, "password");
        char host[32];
        std::snprintf(host, sizeof host, "%u.%u.%u.%u", p[69], p[70], p[71], p[72]);
        // An empty expectedHost skips this check, whereas the port is compared in every case.
        if (!m_plan.expectedHost.empty() && m_plan.expectedHost != host) Problem(panel, std::string("host ") + host);
        // The port is sent high byte first, unlike the little-endian range at the start of the
        // same request.
        if (ReadBe16(p.data() + 73) != m_plan.expectedPort) Problem(panel, "port");
        // Stricter than the packet request: here the range may not run past the stored images,
        // which also makes the index first - 1 below valid.
        if (first < 1 || first > last || last > m_images.size()) {
            Refuse(exchange, "upload range " + std::to_string(first) + ".." + std::to_string(last));
            return;
        }
        // A planned failure replaces the confirmation, and no pushes follow it.
        if (m_plan.uploadResult != kResultOk) {
            exchange.Answer(m_plan.uploadResult);
            return;
        }
        // The confirmation has 13 bytes: the op, eight zeros, then first and last.
        std::vector<uint8_t> confirm(9, 0);
        confirm[0] = kOpUpload;
        AppendLe16(confirm, first);
        AppendLe16(confirm, last);
        exchange.Answer(kResultOk, confirm);
        const std::vector<uint8_t> finished = {kCmdOfflineImages, kResultOk};
        if (m_plan.inBand) {
            // This path sends a single file, the one at first, taken from the plan if it holds one
            // and otherwise built from the image.
            const SimQ2StoredImage& image = m_images[first - 1];
            std::vector<uint8_t> file = m_plan.inBandFile.empty() ? BuildTiff(image) : m_plan.inBandFile;
            // The number is printed as signed, so a file number of 0xFFFFFFFF gives "-1.tif".
            const std::string name = std::to_string(static_cast<int32_t>(image.fileNumber)) + ".tif";
            std::vector<uint8_t> push = m_plan.finishPush ? finished : std::vector<uint8_t>();
            // Everything is captured by value, since the callback runs after these locals are gone
            // and the image list may have changed by then.
            exchange.After(kFilePushIntervalMs, [file, name, push](CSimQ2Exchange& later) {
                SimQ2StartPanelUpload(later.Panel(), kFileTypeNamed, name, file, push);
            });
            return;
        }
        const int32_t count = last - first + 1;
        // A plan may report fewer files than requested but not more; a negative value reports them
        // all.
        const int32_t reported = m_plan.filesReported >= 0 ? std::min(m_plan.filesReported, count) : count;
        for (int32_t i = 0; i < reported; ++i) {
            const uint16_t number = static_cast<uint16_t>(first + i);
            // The delays grow by 100 ms per file: a range of three reports at 100, 200 and 300 ms,
            // each push with the file's number low byte first.
            exchange.Push(kCmdOfflineImages,
                          {kOpFileResult, m_plan.fileResult, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)},
                          kFilePushIntervalMs * static_cast<uint32_t>(i + 1));
        }
        // For three files this is due at 400 ms, one interval after the last file. If fewer were
        // reported the push is left out, and the driver sees an upload that never finishes.
        if (m_plan.finishPush && reported == count)
            exchange.Push(kCmdAsyncFinish, finished, kFilePushIntervalMs * static_cast<uint32_t>(count + 1));
        (void)guard;
    }

    // Unlike Refuse, this sends no answer, so the caller carries on and still has to give one.
    void Problem(CSimQ2Panel& panel, const std::string& text)
    {
        m_record.problems.push_back(text);
        panel.AddViolation("offline images: " + text);
    }

    CSimQ2Panel& m_panel;
    // Mutable so that the const Record() can lock it.
    mutable std::mutex m_mutex;
    // The order carries meaning: an image's position plus one is its number in packet and upload
    // requests, and the final element answers 0xC2.
    std::vector<SimQ2StoredImage> m_images;
    SimQ2OfflinePlan m_plan;
    SimQ2OfflineRecord m_record;
};

OfflineImages& Of(CSimQ2Exchange& exchange) { return exchange.Panel().Group<OfflineImages>(); }
void HandleOffline(CSimQ2Exchange& exchange) { Of(exchange).Offline(exchange); }
void HandleLastImageId(CSimQ2Exchange& exchange) { Of(exchange).LastImageId(exchange); }
void HandleImageById(CSimQ2Exchange& exchange) { Of(exchange).ImageById(exchange); }

// These static objects register the handlers while the library is being loaded, before a request
// can arrive.
const SimQ2HandlerRegistration kOffline(kCmdOfflineImages, &HandleOffline);
const SimQ2HandlerRegistration kLastImage(kCmdLastImageId, &HandleLastImageId);
const SimQ2HandlerRegistration kImageById(kCmdImageById, &HandleImageById);

} // namespace

extern "C" {

FPD_PLUGIN_EXPORT ISimQ2OfflineControl* SimQ2OfflineControl()
{
    // An exception must not leave a function with C linkage that callers find by name, so a failed
    // lookup is reported as null.
    try {
        return GroupAt<OfflineImages>(kSimQ2PanelName);
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT ISimQ2OfflineControl* SimQ2OfflineControlOf(const char* address)
{
    try {
        return GroupAt<OfflineImages>(address);
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"

} // namespace simq2
