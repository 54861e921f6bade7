/*
 * Builds the XML list of stored images from either a packed reply or an array of per-slot records.
 * Both builders start a document, add one item per image through the same field helper and return
 * the printed block. Input too short to hold a header or a record gives a report with an empty
 * root.
 */
#include "drivers/q2/codecs/reports/ImageListReport.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "drivers/q2/codecs/reports/XmlReport.h"
#include "framework/util/ByteOrder.h"
#include "framework/util/UnicodeText.h"

namespace q2 {

namespace {

constexpr size_t kShortHeader = 3;
constexpr size_t kShortItem = 7;
// 4 + 2 + 1 + 4 bytes; the texts, where a record has them, follow directly.
constexpr size_t kRecordBase = 11; // file number, delay, attribute, image id
constexpr size_t kPidOffset = 11;
// The PID field ends here: 11 + 64 = 75. A record with both texts takes 75 + 64 = 139 bytes.
constexpr size_t kPnameOffset = 75;
constexpr size_t kTextSize = 64;

std::string Decimal(int32_t value) { return std::to_string(value); }

std::string FixedText(const uint8_t* field)
{
    // A text that fills all 64 bytes has no terminating zero, so the length must be bounded.
    const auto* chars = reinterpret_cast<const char*>(field);
    return std::string(chars, strnlen(chars, kTextSize));
}

// The fields every item of both forms has, from file number on.
void AppendFileFields(TiXmlElement& item, uint32_t fileNumber, uint16_t delay, uint8_t attribute)
{
    AppendTextElement(item, "fileName", Decimal(static_cast<int32_t>(fileNumber)));
    // The file number doubles as the image's time: 86400 gives the name 86400 and the time
    // 1970-01-02 00:00:00.
    AppendTextElement(item, "fileTime", UtcTimeText(fileNumber));
    AppendTextElement(item, "delayTime", Decimal(delay));
    AppendTextElement(item, "imageAttr", Decimal(attribute));
}

} // namespace

std::vector<uint8_t> BuildShortImageListReport(const uint8_t* payload, size_t length)
{
    TiXmlDocument document;
    TiXmlElement* root = StartReport(document, "HistoricalImageList");
    if (payload != nullptr && length >= kShortHeader) {
        // The length test above keeps this unsigned subtraction from wrapping. A 20-byte payload
        // holds (20 - 3) / 7 = 2 whole items, so an item count of 5 still yields 2.
        const size_t whole = (length - kShortHeader) / kShortItem;
        const size_t count = std::min<size_t>({ReadLe16(payload + 1), kShortImageListMaxItems, whole});
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = payload + kShortHeader + kShortItem * i;
            auto* item = root->LinkEndChild(new TiXmlElement("item"))->ToElement();
            AppendTextElement(*item, "index", Decimal(static_cast<int32_t>(i + 1)));
            AppendFileFields(*item, ReadLe32(p), ReadLe16(p + 4), p[6]);
        }
    }
    return PrintReportBlock(document);
}

std::vector<uint8_t> BuildLongImageListReport(const OfflineImageSlots& list)
{
    if (!list.active) return Utf8ToUtf16LeBlock("<?xml version=\"1.0\"?>");
    TiXmlDocument document;
    TiXmlElement* root = StartReport(document, "HistoricalImageList");
    const size_t recordSize = list.recordSize > 0 ? static_cast<size_t>(list.recordSize) : 0;
    // A text needs both the list type and a record long enough to hold it: type 3 with 75-byte
    // records gives PID but no PNAME.
    const bool withPid = (list.listType == 2 || list.listType == 3) && recordSize >= kPidOffset + kTextSize;
    const bool withPname = list.listType == 3 && recordSize >= kPnameOffset + kTextSize;
    if (recordSize >= kRecordBase) {
        for (size_t slot = 0; slot < list.slots.size(); ++slot) {
            const uint8_t* r = list.slots[slot];
            // Skipped slots leave gaps in the numbering: with slots 0 and 2 filled, the items have
            // index 1 and 3.
            if (r == nullptr) continue;
            auto* item = root->LinkEndChild(new TiXmlElement("item"))->ToElement();
            AppendTextElement(*item, "index", Decimal(static_cast<int32_t>(slot + 1)));
            AppendTextElement(*item, "ImageID", Decimal(static_cast<int32_t>(ReadLe32(r + 7))));
            AppendFileFields(*item, ReadLe32(r), ReadLe16(r + 4), r[6]);
            if (withPid) AppendTextElement(*item, "PID", FixedText(r + kPidOffset));
            if (withPname) AppendTextElement(*item, "PNAME", FixedText(r + kPnameOffset));
        }
    }
    return PrintReportBlock(document);
}

} // namespace q2
