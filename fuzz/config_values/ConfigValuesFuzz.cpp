// "config.ini" of any bytes loaded into the catalogue's configuration items,
// as a detector loads it: the INI reading, the number and decimal readers
// (atoi and atof rules), the text conversion, the catalogue's value check of
// every item the file gives, and the words of the warning about a value
// outside its item's type or range.
//
// Input: the file's bytes.
//
// Properties: nothing reads out of bounds or is undefined (the sanitizers);
// every text item holds valid UTF-8 and reads back through the client's
// record as the driver holds it; every number item holds what the file's
// rules read from its text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue/FpdAttrManager.h"
#include "catalogue/FpdEnumManager.h"
#include "detector/ValueCheck.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/attributes/DecimalText.h"
#include "framework/attributes/FpdConfigManager.h"
#include "framework/attributes/IniParser.h"
#include "framework/util/TextConvert.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchFile.h"

namespace {

const CFpdEnumManager& Enums()
{
    static const CFpdEnumManager* enums = [] {
        auto* built = new CFpdEnumManager; // lives for the whole run
        built->BuildTable();
        return built;
    }();
    return *enums;
}

/// One attribute table for the whole run: an input sets only the items its
/// file names, and only those are checked.
CFpdAttrManager& ConfigAttrs()
{
    static CFpdAttrManager* attrs = new CFpdAttrManager; // lives for the whole run
    return *attrs;
}

const FuzzScratchFile& ConfigFile()
{
    static const FuzzScratchFile file("config.ini");
    return file;
}

void CheckItem(const CAttr& attr, const CIniParser& file)
{
    std::string raw;
    if (!file.GetString(attr.Category.Get(), attr.Key.Get(), raw)) return;
    switch (attr.DataType.Get()) {
    case AttrData_Int:
    case AttrData_Enum: FUZZ_CHECK(attr.GetInt() == LeadingInt32(raw)); break;
    case AttrData_Float: {
        const float expected = static_cast<float>(LeadingDouble(raw));
        FUZZ_CHECK(attr.GetFloat() == expected || (std::isnan(expected) && std::isnan(attr.GetFloat())));
        break;
    }
    case AttrData_Double: FUZZ_CHECK(attr.GetDouble() == LeadingDouble(raw)); break;
    case AttrData_String: {
        const std::string held = attr.GetString();
        FUZZ_CHECK(IsValidUtf8(held));
        FpdAttrValue record{};
        attr.GetValue(record);
        const std::string read = ReadTextField(record.text);
        FUZZ_CHECK(held.compare(0, read.size(), read) == 0);
        FUZZ_CHECK(held.empty() == read.empty());
        break;
    }
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    ConfigFile().Write(data, size);

    CFpdAttrManager& attrs = ConfigAttrs();
    CFpdConfigManager config;
    config.SetPath(ConfigFile().Path());
    config.SetAttrManager(&attrs);
    config.SetValueCheck([](const CAttr& attr) {
        FpdAttrValue value{};
        attr.GetValue(value);
        return CheckAttrValue(&Enums(), value, attr);
    });
    if (config.Load() != 0) return 0;

    CIniParser file;
    file.LoadBuffer(reinterpret_cast<const char*>(data), size, "fuzz");
    for (const CAttr* attr : attrs.Attrs.Get())
        if (attr != nullptr && attr->Type.Get() == AttrType_Config) CheckItem(*attr, file);
    return 0;
}
