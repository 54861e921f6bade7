/*
 * Lists the networks of a scan answer as XML items, stopping at the announced count or at the
 * first entry that does not fit.
 */
#include "drivers/q2/codecs/reports/WifiScanListReport.h"

#include <cstring>
#include <string>

#include <tinyxml.h>

#include "drivers/q2/codecs/reports/XmlReport.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

namespace {

constexpr size_t kCountOffset = 2;
constexpr size_t kFirstEntry = 6;
constexpr size_t kEntryStride = 36;
constexpr size_t kSsidSize = 32;
constexpr size_t kEntryRead = kSsidSize + 1; // SSID and level; the 3 bytes after are not read

} // namespace

std::vector<uint8_t> BuildWifiScanListReport(const uint8_t* payload, size_t length)
{
    TiXmlDocument document;
    TiXmlElement* root = StartReport(document, "WifiScanList");
    if (payload != nullptr && length >= kFirstEntry) {
        const uint32_t count = ReadLe32(payload + kCountOffset);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = kFirstEntry + kEntryStride * i;
            // The count comes from the payload, so each entry is tested. With 75 bytes, the entry
            // at 42 ends its read at 75 and is kept without its last 3 bytes; the one at 78 stops
            // the loop.
            if (at + kEntryRead > length) break;
            const auto* ssid = reinterpret_cast<const char*>(payload + at);
            auto* item = root->LinkEndChild(new TiXmlElement("item"))->ToElement();
            AppendTextElement(*item, "ssid", std::string(ssid, strnlen(ssid, kSsidSize)));
            AppendTextElement(*item, "signalLevel", std::to_string(payload[at + kSsidSize]));
        }
    }
    return PrintReportBlock(document);
}

} // namespace q2
