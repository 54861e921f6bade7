// A small catalogue for the tests of the managers: one attribute of each
// data type and of each editor kind, a few enumerations, commands, errors and
// products, and the test managers derived from the framework's bases.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/attributes/AttrManager.h"
#include "framework/attributes/CmdManager.h"
#include "framework/attributes/EnumManager.h"
#include "framework/attributes/ErrorManager.h"
#include "framework/attributes/ProdManager.h"

namespace testcat {

// Ids of the test attributes.
constexpr int32_t kLogLevel = 7;     // Cfg_LogLevel: enum, list editor, configuration item
constexpr int32_t kHostIp = 101;     // Cfg_HostIP: string, IPv4 editor
constexpr int32_t kHostPort = 102;   // Cfg_HostPort: int, edit editor, writable
constexpr int32_t kCaliPath = 201;   // Cfg_CaliPath: string, path editor
constexpr int32_t kSerial = 301;     // Cfg_SerialNo: string, serial editor
constexpr int32_t kGain = 400;       // Attr_Gain: float
constexpr int32_t kRatio = 401;      // Attr_Ratio: double
constexpr int32_t kNoKey = 900;      // an attribute without a key
constexpr int32_t kWorkDir = 5001;   // Attr_WorkDir: string, no editor
constexpr int32_t kLast = 5999;      // Attr_Last: int in the last slot
constexpr int32_t kAttrCount = 10;

/// Counts the test attributes that are alive.
extern int g_liveAttrs;

/// An attribute that counts its own life.
class CountedAttr : public CAttr {
public:
    CountedAttr() { ++g_liveAttrs; }
    ~CountedAttr() override { --g_liveAttrs; }
};

/// The attribute manager of the test catalogue, built the way a concrete
/// manager is: table, key map, change callbacks.
class TestAttrManager : public CAttrManager {
public:
    TestAttrManager();
    ~TestAttrManager() override;
    void BuildTable() override;

    using CAttrManager::AddAttr;
    using CAttrManager::RebuildKeyMap;
};

class TestErrorManager : public CErrorManager {
public:
    void BuildTable() override;
};

class TestEnumManager : public CEnumManager {
public:
    void BuildTable() override;
};

class TestCmdManager : public CCmdManager {
public:
    void BuildTable() override;
};

class TestProdManager : public CProdManager {
public:
    void BuildTable() override;
};

/// A counted attribute set up with Init.
std::unique_ptr<CAttr> MakeAttr(int32_t id, int32_t kind, int32_t dataType, int32_t access, int32_t editorKind,
                                double minimum, double maximum, double defaultValue, const char* category,
                                const char* key, const char* enumName = "");

} // namespace testcat
