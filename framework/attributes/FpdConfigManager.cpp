#include "framework/attributes/FpdConfigManager.h"

#include <cstdint>
#include <cstring>

#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrManager.h"
#include "framework/attributes/ConfigTextCheck.h"
#include "framework/attributes/ConfigValueReport.h"
#include "framework/util/TextConvert.h"
#include "framework/util/UnicodeText.h"
#include "platform/log/Log.h"

CFpdConfigManager::~CFpdConfigManager()
{
    // The final save runs only when the job ran: a manager whose load failed
    // never writes the file.
    if (StopAutoSave()) SavePending();
    RemoveChangeHandler();
}

int32_t CFpdConfigManager::Load()
{
    CAttrManager* manager = GetAttrManager();
    if (manager == nullptr) return -1;
    m_parser.SetLog(GetLog());
    if (!m_parser.Load(WideToNarrow(GetPath()))) return -1;

    for (CAttr* attr : manager->Attrs.Get()) {
        if (attr == nullptr || attr->Type.Get() != AttrType_Config) continue;
        const std::string section = WideToNarrow(attr->Category.Get());
        const std::string key = WideToNarrow(attr->Key.Get());
        std::string raw;
        if (!m_parser.GetString(section, key, raw)) continue;
        // The file's rules decide the value; the note says where the text
        // was not one of the item's type.
        std::string typeNote;
        int64_t cutTo = -1;
        switch (attr->DataType.Get()) {
        case AttrData_Int:
        case AttrData_Enum: {
            int32_t value = 0;
            m_parser.GetInt(section, key, value);
            attr->SetInt(value);
            typeNote = IntTypeNote(raw, value);
            break;
        }
        case AttrData_Float: {
            double value = 0;
            m_parser.GetDouble(section, key, value);
            attr->SetFloat(static_cast<float>(value));
            typeNote = DecimalTypeNote(raw, value, true);
            break;
        }
        case AttrData_Double: {
            double value = 0;
            m_parser.GetDouble(section, key, value);
            attr->SetDouble(value);
            typeNote = DecimalTypeNote(raw, value, false);
            break;
        }
        case AttrData_String: {
            // Text that is not UTF-8 is read with the substitution character
            // for each invalid byte, so that the driver uses what a client
            // reads (which could not carry the invalid bytes). The file keeps
            // its bytes until the item is changed.
            std::string value = NarrowStrToWide(raw);
            if (!IsValidUtf8(value)) {
                value = RepairUtf8(value);
                typeNote = Utf8TypeNote();
            }
            // A text longer than its item's maximum is cut to it (at a
            // character's start), so that no client or log meets more.
            cutTo = CutToMaximum(value, *attr);
            attr->SetString(value);
            break;
        }
        default: continue;
        }
        // Every item found in the file is written back by every later save.
        attr->SetSaveMark(true);
        m_written[attr] = ValueKey(*attr);

        const bool outside = GetValueCheck() && GetValueCheck()(*attr) != 0;
        const std::string problem = DescribeConfigValue(*attr, raw, typeNote, outside, cutTo);
        if (!problem.empty() && GetLog() != nullptr)
            GetLog()->warn("Config item %s in '%s': %s", key.c_str(), GetPath().c_str(), problem.c_str());
    }
    return 0;
}

std::string CFpdConfigManager::ValueKey(const CAttr& attr)
{
    switch (attr.DataType.Get()) {
    case AttrData_Int:
    case AttrData_Enum: return std::to_string(attr.GetInt());
    case AttrData_Float: {
        const float value = attr.GetFloat();
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return std::to_string(bits);
    }
    case AttrData_Double: {
        const double value = attr.GetDouble();
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return std::to_string(bits);
    }
    case AttrData_String: return attr.GetString();
    default: return {};
    }
}

int32_t CFpdConfigManager::Save()
{
    CAttrManager* manager = GetAttrManager();
    if (manager == nullptr) return -1;

    for (CAttr* attr : manager->Attrs.Get()) {
        if (attr == nullptr || attr->Type.Get() != AttrType_Config || !attr->SaveMark()) continue;
        const std::string key = ValueKey(*attr);
        const auto written = m_written.find(attr);
        if (written != m_written.end() && written->second == key) continue;
        const std::string section = WideToNarrow(attr->Category.Get());
        const std::string name = WideToNarrow(attr->Key.Get());
        switch (attr->DataType.Get()) {
        case AttrData_Int:
        case AttrData_Enum: m_parser.SetInt(section, name, attr->GetInt()); break;
        case AttrData_Float: m_parser.SetDouble(section, name, attr->GetFloat()); break;
        case AttrData_Double: m_parser.SetDouble(section, name, static_cast<float>(attr->GetDouble())); break;
        case AttrData_String: {
            const std::string value = WideToNarrow(attr->GetString());
            if (HoldsLineBreak(value)) {
                // The file keeps the item's previous value. The value itself
                // is not logged: it may be a password.
                if (GetLog() != nullptr)
                    GetLog()->warn("Config item %s holds a line break, not written to %s", name.c_str(),
                                   GetPath().c_str());
                continue;
            }
            m_parser.SetString(section, name, value, true);
            break;
        }
        default: continue;
        }
        m_written[attr] = key;
    }
    if (m_parser.Save(WideToNarrow(GetPath()))) return 0;
    // The value is not logged (it may be a password), only what failed.
    if (GetLog() != nullptr) GetLog()->alarm("Save config file failed: %s", m_parser.SaveError().c_str());
    if (GetSaveFailure()) GetSaveFailure()(m_parser.SaveError());
    return -1;
}
