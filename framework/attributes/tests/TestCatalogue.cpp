/*
 * Fills the test managers with a small fixed catalogue. TestAttrManager does everything in its
 * constructor and takes its change callbacks away again in its destructor, while the other
 * managers stay without these rows until BuildTable is called. The rows include awkward cases on
 * purpose: ids out of order, an attribute without a key, two items of one value and an enumeration
 * without items. Each attribute comes from MakeAttr as a CountedAttr, so g_liveAttrs shows whether
 * all of them were freed.
 */
#include "framework/attributes/tests/TestCatalogue.h"

namespace testcat {

// One counter for the whole process: managers alive at the same time add up in it. It is a plain
// int, so attributes must not be created or destroyed on several threads at once.
int g_liveAttrs = 0;

std::unique_ptr<CAttr> MakeAttr(int32_t id, int32_t kind, int32_t dataType, int32_t access, int32_t editorKind,
                                double minimum, double maximum, double defaultValue, const char* category,
                                const char* key, const char* enumName)
{
    auto attr = std::make_unique<CountedAttr>();
    // Name and description are derived from the key: "Attr_Gain" gives "Attr_Gain name", and the
    // empty key gives " name" with its leading blank.
    attr->Init(id, kind, dataType, access, 1, 0, editorKind, minimum, maximum, defaultValue, category, key,
               std::string(key) + " name", std::string(key) + " description", "", enumName);
    return attr;
}

TestAttrManager::TestAttrManager()
{
    // The table comes first because the key map and the callbacks concern the attributes it adds.
    // Called from a constructor, BuildTable resolves to this class's version, even if a derived
    // class overrides it.
    BuildTable();
    RebuildKeyMap();
    InstallChangeCallbacks();
}

TestAttrManager::~TestAttrManager()
{
    // Runs before the base class is destroyed, so the manager is still whole when the callbacks
    // go.
    RemoveChangeCallbacks();
}

// kAttrCount in the header is kept by hand and must equal the number of rows here, now 10.
void TestAttrManager::BuildTable()
{
    // id, kind, data type, access, editor kind, min, max, default, category, key, enumeration
    AddAttr(MakeAttr(kLogLevel, AttrType_Config, AttrData_Enum, AttrAccess_Read, AttrEditor_List, 0, 4, 1, "System",
                     "Cfg_LogLevel", "Enm_LogLevel"));
    AddAttr(MakeAttr(kHostIp, AttrType_Config, AttrData_String, AttrAccess_Write, AttrEditor_IpAddr, 7, 15, 0,
                     "Connection", "Cfg_HostIP"));
    AddAttr(MakeAttr(kHostPort, AttrType_Config, AttrData_Int, AttrAccess_Write, AttrEditor_Edit, 0, 65535, 4001,
                     "Connection", "Cfg_HostPort"));
    AddAttr(MakeAttr(kCaliPath, AttrType_Config, AttrData_String, AttrAccess_Write, AttrEditor_Path, 0, 260, 0,
                     "Calibration", "Cfg_CaliPath"));
    AddAttr(MakeAttr(kSerial, AttrType_Config, AttrData_String, AttrAccess_Write, AttrEditor_Serial, 0, 32, 0,
                     "Product", "Cfg_SerialNo"));
    // 0.5, 8 and 1.5 are exact in binary, so they pass through float without rounding.
    AddAttr(MakeAttr(kGain, AttrType_Device, AttrData_Float, AttrAccess_Write, AttrEditor_Edit, 0.5, 8, 1.5, "Panel",
                     "Attr_Gain"));
    AddAttr(MakeAttr(kRatio, AttrType_Runtime, AttrData_Double, AttrAccess_Read, AttrEditor_None, 0, 1, 0.25,
                     "Runtime", "Attr_Ratio"));
    AddAttr(MakeAttr(kNoKey, AttrType_Runtime, AttrData_Int, AttrAccess_Read, AttrEditor_None, 0, 10, 0, "Runtime",
                     ""));
    AddAttr(MakeAttr(kWorkDir, AttrType_Runtime, AttrData_String, AttrAccess_Read, AttrEditor_None, 0, 260, 0,
                     "Runtime", "Attr_WorkDir"));
    AddAttr(MakeAttr(kLast, AttrType_Runtime, AttrData_Int, AttrAccess_Read, AttrEditor_None, 0, 100, 0, "Runtime",
                     "Attr_Last"));
}

void TestErrorManager::BuildTable()
{
    // The double quotes are part of the text: "OK" is four characters long, and an empty text is a
    // pair of quotes.
    AddError({0, "\"OK\"", "\"\""});
    AddError({1001, "\"Detector busy\"", "\"Wait until the task ends\""});
    AddError({7, "\"Not found\"", "\"\""});
}

void TestEnumManager::BuildTable()
{
    AddItem("Enm_LogLevel", {0, "Enm_LogLevel_Debug", "\"\""});
    AddItem("Enm_LogLevel", {1, "Enm_LogLevel_Info", "\"\""});
    AddItem("Enm_LogLevel", {2, "Enm_LogLevel_Warn", "\"\""});
    AddItem("Enm_LogLevel", {3, "Enm_LogLevel_Error", "\"\""});
    AddItem("Enm_LogLevel", {4, "Enm_LogLevel_Always", "\"\""});
    // Listed out of value order on purpose: the catalogue order is kept.
    AddItem("Enm_Binning", {0, "Enm_Binning_Null", "\"No binning\""});
    AddItem("Enm_Binning", {129, "Enm_Binning_1x2", "\"1x2 binning\""});
    AddItem("Enm_Binning", {1, "Enm_Binning_2x2", "\"2x2 binning\""});
    // Two items of the same value: the first one names it.
    AddItem("Enm_Twice", {5, "Enm_Twice_First", "\"\""});
    AddItem("Enm_Twice", {5, "Enm_Twice_Second", "\"\""});
    // No item is ever added under this name, so it has to be registered by itself.
    AddEnum("Enm_Empty");
}

void TestCmdManager::BuildTable()
{
    // Added out of id order: the table is kept in ascending id order.
    AddCommand({1001, "Cmd_Clear", {}});
    AddCommand({7, "Cmd_SetCaliSubset", {{2, 0, 0, 1, 160, "strSubset", "", 3}}});
    AddCommand({1, "Cmd_SetLogLevel", {{0, 0, 0, 0, 4, "eLogLevel", "Enm_LogLevel", 2}}});
    AddCommand({1007, "Cmd_ForceContinuousAcq", {{0, 0, 1, 0, 255, "nFrames", "", 1}, {0, 1, 0, 0, 0, "pBlock", "", 0}}});
}

void TestProdManager::BuildTable()
{
    ProductDef small;
    small.prodNo = 12;
    small.key = "Prd_Small";
    small.model = "Small";
    small.FullWidth = 1024;
    small.FullHeight = 1024;
    small.DummyLeft = 4;
    small.DummyRight = 4;
    small.BitDepth = 16;
    // Deliberately not ascending, so a reordering of the modes would be visible.
    small.binningModes = {2, 0, 1};
    small.zoomModes = {0};
    AddProduct(small);

    ProductDef large;
    // Lower than the 12 added before it, so the products arrive out of number order. The mode
    // lists and dummy columns are not set here and keep the defaults of ProductDef.
    large.prodNo = 11;
    large.key = "Prd_Large";
    large.model = "Large";
    large.FullWidth = 2816;
    large.FullHeight = 3528;
    large.BitDepth = 14;
    AddProduct(large);
}

} // namespace testcat
