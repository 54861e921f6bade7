/*
 * Turns the panel's template list answer into an XML report with one item per whole entry, and
 * hands the template type back separately. The in-use flag and active index of the answer's header
 * decide each entry's activity text. An answer shorter than the header gives an empty root.
 */
#include "drivers/q2/codecs/reports/TemplateListReport.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "drivers/q2/codecs/reports/XmlReport.h"

namespace q2 {

namespace {

constexpr size_t kHeader = 5;
constexpr size_t kEntry = 33;
constexpr size_t kDateSize = 32;

} // namespace

std::vector<uint8_t> BuildHwCalibrationFileList(const uint8_t* payload, size_t length, int32_t& templateType,
                                                bool withGenDate)
{
    templateType = (payload != nullptr && length >= 2) ? payload[1] : 0;
    TiXmlDocument document;
    TiXmlElement* root = StartReport(document, "HWCalibrationFileList");
    if (payload != nullptr && length >= kHeader) {
        // Another type leaves the Type element empty, while the caller still receives the raw
        // byte.
        const std::string type =
            (templateType == 2 || templateType == 4 || templateType == 5) ? std::to_string(templateType) : "";
        const uint8_t inUse = payload[2];
        const uint8_t active = payload[3];
        // An 80-byte answer has room for (80 - 5) / 33 = 2 entries, even if it announces 4.
        const size_t count = std::min<size_t>(payload[4], (length - kHeader) / kEntry);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = payload + kHeader + kEntry * i;
            const uint8_t index = e[kDateSize];
            // The in-use flag matters only for the active entry: with active index 3, entry 3
            // reads "in use" or "enable" and the others "disable".
            const char* activity = index != active ? "disable" : (inUse != 0 ? "in use" : "enable");
            const auto* date = reinterpret_cast<const char*>(e);
            auto* item = root->LinkEndChild(new TiXmlElement("FileItem"))->ToElement();
            AppendTextElement(*item, "Type", type);
            AppendTextElement(*item, "Index", std::to_string(index));
            AppendTextElement(*item, "Activity", activity);
            if (withGenDate) AppendTextElement(*item, "GenDate", std::string(date, strnlen(date, kDateSize)));
        }
    }
    return PrintReportBlock(document);
}

} // namespace q2
