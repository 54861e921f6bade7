/*
 * Lists the named values of the enumerations that attributes and command parameters refer to by
 * key. Each array holds one enumeration as value, item key and description; EnumRows joins the
 * arrays with their enumeration keys and adds the product types, whose items come from
 * ProductTypeItems. A reader goes from the enumeration key to its row and then searches the items
 * for the value. Values have gaps in many of the arrays, so an item's position is not its value.
 * An array without a row in EnumRows cannot be reached from outside, and a key spelled differently
 * there breaks the link from the command rows.
 */
#include "catalogue/EnumCatalogue.h"

#include "catalogue/ProductCatalogue.h"

namespace catalogue {
namespace {

// Items of each enumeration: value, item key, description (without quotes).

constexpr EnumItemRow kEventLevelItems[] = {
    {0, "Enm_EventLevel_Info",   ""},
    {1, "Enm_EventLevel_Warn",   ""},
    {2, "Enm_EventLevel_Error",  ""},
    {3, "Enm_EventLevel_Notify", ""},
};

// The range 0..4 of eLogLevel in Cmd_SetLogLevel matches these values, so a further level needs
// that maximum raised too.
constexpr EnumItemRow kLogLevelItems[] = {
    {0, "Enm_LogLevel_Debug",  ""},
    {1, "Enm_LogLevel_Info",   ""},
    {2, "Enm_LogLevel_Warn",   ""},
    {3, "Enm_LogLevel_Error",  ""},
    {4, "Enm_LogLevel_Always", ""},
};

// The item keys carry no "Switch" part, unlike the pattern of most other lists, so a key cannot be
// built from the enumeration's name. The switch parameters of the commands limit their values to
// 0..1 to match.
constexpr EnumItemRow kSwitchItems[] = {
    {0, "Enm_Off", ""},
    {1, "Enm_On",  ""},
};

// Unknown is 0, so a state variable that was merely zeroed reads as unknown and not as ready.
constexpr EnumItemRow kDetectorStateItems[] = {
    {0, "Enm_State_Unknown",  ""},
    {1, "Enm_State_Ready",    ""},
    {2, "Enm_State_Busy",     ""},
    {3, "Enm_State_Sleeping", ""},
};

// Running numbers, not flags: combining GainGen and DefectGen as 1 | 2 would give 3, which is
// LagGen. One value names one transaction.
constexpr EnumItemRow kTransactionItems[] = {
    {0, "Enm_Transaction_Null",      ""},
    {1, "Enm_Transaction_GainGen",   "Generating Gain calibration templage"},
    {2, "Enm_Transaction_DefectGen", "Generating Defect calibration templage"},
    {3, "Enm_Transaction_LagGen",    ""},
    {4, "Enm_Transaction_GridGen",   ""},
    {5, "Enm_Transaction_Stitching", ""},
};

// Zero means not found, so a zeroed scan result does not claim a device.
constexpr EnumItemRow kScannedStateItems[] = {
    {0, "Enm_ScannedState_NotFound", ""},
    {1, "Enm_ScannedState_Occupy",   ""},
    {2, "Enm_ScannedState_Standby",  ""},
};

// The values rise with the state of the link, from not initialized to normal. By its description
// LowRate is still connected, so a test for "connected" has to accept 3 as well as 4; comparing
// with 4 alone would treat a poor link as none.
constexpr EnumItemRow kConnectionStateItems[] = {
    {0, "Enm_ConnState_Unknown",       "not initialized"},
    {1, "Enm_ConnState_HardwareBreak", "specified communication hardware can not find, or been plugged out"},
    {2, "Enm_ConnState_NotConnected",  "hardware exist but not ready for communication"},
    {3, "Enm_ConnState_LowRate",       "connected but in bad situation"},
    {4, "Enm_ConnState_OK",            "normal connected"},
};

// The numbers from 256 to 306 are those of the TIFF standard and cannot be chosen freely. Those
// from 32769 on lie in the range TIFF leaves to private tags, in two runs: 32769 to 32793 and
// 40962 to 40973. The value is the tag number itself, so renumbering an item changes which field
// it names. Note that the text for ExposureStatus lists -1 as a possible content, so that field
// has to be read as signed.
constexpr EnumItemRow kImageTagItems[] = {
    {  256, "Enm_ImageTag_Width",           "Tiff tag: image width in pixels"},
    {  257, "Enm_ImageTag_Height",          "Tiff tag: image height in pixels"},
    {  258, "Enm_ImageTag_BitsPerSample",   "Tiff tag: bits per channel (sample)"},
    {  259, "Enm_ImageTag_Compression",     "Tiff tag: data compression technique"},
    {  262, "Enm_ImageTag_PhotoMetric",     "Tiff tag: photometric interpretation"},
    {  270, "Enm_ImageTag_Description",     "Tiff tag: info about image"},
    {  271, "Enm_ImageTag_Maker",           "Tiff tag: scanner manufacturer name"},
    {  272, "Enm_ImageTag_Model",           "Tiff tag: scanner model name/number"},
    {  273, "Enm_ImageTag_StripOffsets",    "Tiff tag: offsets to data strips"},
    {  274, "Enm_ImageTag_Orientation",     "Tiff tag: image orientation"},
    {  277, "Enm_ImageTag_SamplePerPixel",  "Tiff tag: samples per pixel"},
    {  278, "Enm_ImageTag_RowsPerStrip",    "Tiff tag: rows per strip of data"},
    {  279, "Enm_ImageTag_StripByteCounts", "Tiff tag: bytes counts for strips"},
    {  282, "Enm_ImageTag_XResolution",     "Tiff tag: pixels/resolution in x"},
    {  283, "Enm_ImageTag_YResolution",     "Tiff tag: pixels/resolution in y"},
    {  296, "Enm_ImageTag_ResolutionUnit",  "Tiff tag: units of resolutions"},
    {  305, "Enm_ImageTag_Software",        "Tiff tag: name & release"},
    {  306, "Enm_ImageTag_DateTime",        "Tiff tag: creation date and time"},
    {32769, "Enm_ImageTag_FrameNo",         "Extern tag:"},
    {32770, "Enm_ImageTag_Temperature",     "Extern tag:"},
    {32771, "Enm_ImageTag_RealFrequency",   "Extern tag:"},
    {32772, "Enm_ImageTag_ExposureDelay",   "Extern tag:"},
    {32773, "Enm_ImageTag_AcquireTime",     "Extern tag:"},
    {32774, "Enm_ImageTag_KV",              "Extern tag:"},
    {32775, "Enm_ImageTag_MA",              "Extern tag:"},
    {32776, "Enm_ImageTag_MS",              "Extern tag:"},
    {32777, "Enm_ImageTag_SID",             "Extern tag:"},
    {32778, "Enm_ImageTag_Dose",            "Extern tag:"},
    {32779, "Enm_ImageTag_ExposureLine",    "Extern tag:"},
    {32780, "Enm_ImageTag_CorrectFlag",     "Extern tag:"},
    {32781, "Enm_ImageTag_BinningMode",     "Extern tag:"},
    {32782, "Enm_ImageTag_XRayWindow",      "Extern tag:"},
    {32783, "Enm_ImageTag_FrameRate",       "Extern tag:"},
    {32784, "Enm_ImageTag_BodyPartSection", "Extern tag:"},
    {32785, "Enm_ImageTag_BodyPart",        "Extern tag:"},
    {32786, "Enm_ImageTag_DoseRate",        "Extern tag:"},
    {32787, "Enm_ImageTag_AvgValue",        "Extern tag:"},
    {32788, "Enm_ImageTag_CenterValue",     "Extern tag:"},
    {32789, "Enm_ImageTag_ImageQualityNG",  "Extern tag: Image quality not good, caused by Long-delay-time, vibration, or invalid correction, etc."},
    {32790, "Enm_ImageTag_LagPositionNG",   "Extern tag: Exposure time not good for lag calibration template image"},
    {32791, "Enm_ImageTag_VantorProductNO", "Extern tag: Vantor detector product number"},
    {32792, "Enm_ImageTag_ExposureStatus",  "Extern tag: Exposure status, -1:default freesync mode, 0: obsolete, 2: new freesync mode, other: reserved"},
    {32793, "Enm_ImageTag_ImageID",         "Extern tag:"},
    {40962, "Enm_ImageTag_FirmwareVer",     "Extern tag:"},
    {40963, "Enm_ImageTag_SoftwareVer",     "Extern tag:"},
    {40964, "Enm_ImageTag_FpdSerialNo",     "Extern tag:"},
    {40965, "Enm_ImageTag_Filter",          "Extern tag:"},
    {40966, "Enm_ImageTag_CheckID",         "Extern tag:"},
    {40967, "Enm_ImageTag_PatientID",       "Extern tag:"},
    {40968, "Enm_ImageTag_PatientName",     "Extern tag:"},
    {40969, "Enm_ImageTag_PatientGender",   "Extern tag:"},
    {40970, "Enm_ImageTag_PatientAge",      "Extern tag:"},
    {40971, "Enm_ImageTag_PatientWeight",   "Extern tag:"},
    {40972, "Enm_ImageTag_PatientHeight",   "Extern tag:"},
    {40973, "Enm_ImageTag_PatientSize",     "Extern tag:"},
};

// Without gaps from 0 to 7; a new mode goes at the end so that the existing numbers keep their
// meaning.
constexpr EnumItemRow kTriggerModeItems[] = {
    {0, "Enm_TriggerMode_Outer",    ""},
    {1, "Enm_TriggerMode_Inner",    ""},
    {2, "Enm_TriggerMode_Soft",     ""},
    {3, "Enm_TriggerMode_Prep",     ""},
    {4, "Enm_TriggerMode_Service",  ""},
    {5, "Enm_TriggerMode_FreeSync", ""},
    {6, "Enm_TriggerMode_AED_DC",   ""},
    {7, "Enm_TriggerMode_AED_AC",   ""},
};

// The value is a code and not the binning factor: 2x2 is 1 and 4x4 is 3. Adding 1 gives the factor
// for 0 to 3, but 129 stands for 1x2, where the two directions differ, so look the value up
// instead of calculating.
constexpr EnumItemRow kBinningItems[] = {
    {  0, "Enm_Binning_Null", "No binning"},
    {  1, "Enm_Binning_2x2",  "2x2 binning"},
    {  2, "Enm_Binning_3x3",  "3x3 binning"},
    {  3, "Enm_Binning_4x4",  "4x4 binning"},
    {129, "Enm_Binning_1x2",  "1x2 binning"},
};

// The numbers do not follow the size: 256x256 is 7 and the much larger 3072x3072 is 8. The
// dimensions appear in the item keys alone, so comparing two values says nothing about which area
// is bigger.
constexpr EnumItemRow kZoomItems[] = {
    { 0, "Enm_Zoom_Null",      "No zoom"},
    { 1, "Enm_Zoom_1024x640",  ""},
    { 2, "Enm_Zoom_1024x320",  ""},
    { 3, "Enm_Zoom_1024x4",    ""},
    { 4, "Enm_Zoom_1024x2",    ""},
    { 5, "Enm_Zoom_1024x1",    ""},
    { 6, "Enm_Zoom_512x512",   ""},
    { 7, "Enm_Zoom_256x256",   ""},
    { 8, "Enm_Zoom_3072x3072", ""},
    { 9, "Enm_Zoom_2048x2048", ""},
    {10, "Enm_Zoom_1536x1536", ""},
    {11, "Enm_Zoom_1024x1024", ""},
};

constexpr EnumItemRow kDriveModeItems[] = {
    {0, "Enm_DriveMode_Single", ""},
    {1, "Enm_DriveMode_Dual",   "image line format:0,N-1,1,N-2...N/2-1,N/2"},
    {2, "Enm_DriveMode_Dual2",  "image line format:0,1,2...N-1"},
};

constexpr EnumItemRow kDynaFlagItems[] = {
    {0, "Enm_DynaFlag_Static",  ""},
    {1, "Enm_DynaFlag_Dynamic", ""},
};

// Packet and Frame are alternatives and not flags that add up; 0 stands for neither.
constexpr EnumItemRow kReXferModeItems[] = {
    {0, "Enm_ReXferMode_Null",   ""},
    {1, "Enm_ReXferMode_Packet", ""},
    {2, "Enm_ReXferMode_Frame",  ""},
};

// Each value is a single bit, so options are combined with OR and tested with AND; a combined
// value matches no item. A software option is its hardware twin shifted left by 16: HW_Gain is 4
// and SW_Gain is 4 * 65536 = 262144. Software pre-offset, gain and defect together give 65536 +
// 262144 + 1048576 = 1376256. Bit 8 and its twin 524288 have no item. A new pair should keep the
// distance of 16 bits.
constexpr EnumItemRow kCorrectOptionItems[] = {
    {       1, "Enm_CorrectOp_HW_PreOffset",   ""},
    {       2, "Enm_CorrectOp_HW_PostOffset",  ""},
    {       4, "Enm_CorrectOp_HW_Gain",        ""},
    {      16, "Enm_CorrectOp_HW_Defect",      ""},
    {      32, "Enm_CorrectOp_HW_Ghost",       ""},
    {      64, "Enm_CorrectOp_HW_Lag",         ""},
    {     128, "Enm_CorrectOp_HW_MicroPhony",  ""},
    {     256, "Enm_CorrectOp_HW_GridRemoval", ""},
    {     512, "Enm_CorrectOp_HW_VirtualGrid", ""},
    {   65536, "Enm_CorrectOp_SW_PreOffset",   ""},
    {  131072, "Enm_CorrectOp_SW_PostOffset",  ""},
    {  262144, "Enm_CorrectOp_SW_Gain",        ""},
    { 1048576, "Enm_CorrectOp_SW_Defect",      ""},
    { 2097152, "Enm_CorrectOp_SW_Ghost",       ""},
    { 4194304, "Enm_CorrectOp_SW_Lag",         ""},
    { 8388608, "Enm_CorrectOp_SW_MicroPhony",  ""},
    {16777216, "Enm_CorrectOp_SW_GridRemoval", ""},
    {33554432, "Enm_CorrectOp_SW_VirtualGrid", ""},
};

// The numbers do not sort by the figure in the key: CsI550 is 3 and CsI500 is 4. The reserved
// items 7 to 10 keep their numbers listed, so those values still resolve to a key.
constexpr EnumItemRow kSubProductNoItems[] = {
    { 0, "Enm_SubProductNo_GoS",        ""},
    { 1, "Enm_SubProductNo_CsI",        ""},
    { 2, "Enm_SubProductNo_CsI400",     ""},
    { 3, "Enm_SubProductNo_CsI550",     ""},
    { 4, "Enm_SubProductNo_CsI500",     ""},
    { 5, "Enm_SubProductNo_CsI600",     ""},
    { 6, "Enm_SubProductNo_CsICMOS1",   ""},
    { 7, "Enm_SubProductNo_Reserved7",  ""},
    { 8, "Enm_SubProductNo_Reserved8",  ""},
    { 9, "Enm_SubProductNo_Reserved9",  ""},
    {10, "Enm_SubProductNo_Reserved10", ""},
};

constexpr EnumItemRow kSignalLevelItems[] = {
    {0, "Enm_SignalLevel_Low",  ""},
    {1, "Enm_SignalLevel_High", ""},
};

// Three exclusive choices; SyncIn and SyncOut cannot be set together, as 1 | 2 is no item.
constexpr EnumItemRow kFluroSyncItems[] = {
    {0, "Enm_FluroSync_FreeRun", ""},
    {1, "Enm_FluroSync_SyncIn",  ""},
    {2, "Enm_FluroSync_SyncOut", ""},
};

// The number in the key is just the value again and says nothing about the gain itself. nPGA in
// Cmd_ChangeParamsOfCurrentAppMode accepts up to 255, so its range alone does not keep a value
// within this list.
constexpr EnumItemRow kPGAItems[] = {
    {0, "Enm_PGA_0", ""},
    {1, "Enm_PGA_1", ""},
    {2, "Enm_PGA_2", ""},
    {3, "Enm_PGA_3", ""},
    {4, "Enm_PGA_4", ""},
    {5, "Enm_PGA_5", ""},
    {6, "Enm_PGA_6", ""},
    {7, "Enm_PGA_7", ""},
    {8, "Enm_PGA_8", ""},
    {9, "Enm_PGA_9", ""},
};

// Post is 1 and Pre is 2, the reverse of Enm_CorrectOption, where PreOffset is bit 1 and
// PostOffset is bit 2. Passing a value from one enumeration to the other would pick the wrong kind
// of offset, so translate it by name.
constexpr EnumItemRow kHWOffsetTypeItems[] = {
    {0, "Enm_OffsetType_Null", ""},
    {1, "Enm_OffsetType_Post", ""},
    {2, "Enm_OffsetType_Pre",  ""},
};

// The values 1, 2 and 4 look like flags but are not: 129 is Continous, not Pulse (128) combined
// with Manual (1). Compare for equality. The value 3 has no item.
constexpr EnumItemRow kExpModeItems[] = {
    {  0, "Enm_ExpMode_Null",      ""},
    {  1, "Enm_ExpMode_Manual",    ""},
    {  2, "Enm_ExpMode_AEC",       ""},
    {  4, "Enm_ExpMode_Manual2",   ""},
    {128, "Enm_ExpMode_Pulse",     ""},
    {129, "Enm_ExpMode_Continous", ""},
    {130, "Enm_ExpMode_Linewise",  ""},
    {131, "Enm_ExpMode_Flush",     ""},
};

constexpr EnumItemRow kPrepCapModeItems[] = {
    {0, "Enm_PrepCapMode_ClearAcq", ""},
    {1, "Enm_PrepCapMode_Acq2",     ""},
};

constexpr EnumItemRow kOutModeCapTrigItems[] = {
    {0, "Enm_OutModeCapTrig_X_ON", ""},
    {1, "Enm_OutModeCapTrig_Prep", ""},
};

// eChType of Cmd_SetImgChannel refers to this list, but its range runs to 255, so the values from
// 3 up pass the range and find no item.
constexpr EnumItemRow kImgChTypeItems[] = {
    {0, "Enm_ImgCh_Ethernet",   ""},
    {1, "Enm_ImgCh_Cameralink", ""},
    {2, "Enm_ImgCh_GigeVision", ""},
};

// The two items fill the 0..1 range of eEthenetProtocol exactly; a third protocol would need that
// range widened.
constexpr EnumItemRow kEthernetProtocolItems[] = {
    {0, "Enm_Ethernet_UDP", ""},
    {1, "Enm_Ethernet_TCP", ""},
};

// None is 255 and 0 has no item, so a zeroed variable does not mean "no device" here; it has to be
// set to 255 explicitly. The gaps between 4, 16 and 240 rule out using the value as an index.
constexpr EnumItemRow kFWDeviceTypeItems[] = {
    {  1, "Enm_FW_DeviceType_MainFPGA",   ""},
    {  2, "Enm_FW_DeviceType_ReadFPGA1",  ""},
    {  3, "Enm_FW_DeviceType_ReadFPGA2",  ""},
    {  4, "Enm_FW_DeviceType_ControlBox", ""},
    { 16, "Enm_FW_DeviceType_MCU1",       ""},
    {240, "Enm_FW_DeviceType_AllInOne",   ""},
    {241, "Enm_FW_DeviceType_WebApp",     ""},
    {255, "Enm_FW_DeviceType_None",       ""},
};

// Two states count as valid by their keys, 1 and 2, so a comparison with Valid alone would turn
// away data that merely carries a warning. Testing for "not 0" is too wide, since it lets in
// OutOfDate and ParamMisMatch.
constexpr EnumItemRow kCaliDataStateItems[] = {
    {0, "Enm_CaliDataState_NoData",        ""},
    {1, "Enm_CaliDataState_Valid",         ""},
    {2, "Enm_CaliDataState_ValidWarn",     ""},
    {3, "Enm_CaliDataState_OutOfDate",     ""},
    {4, "Enm_CaliDataState_ParamMisMatch", ""},
};

constexpr EnumItemRow kNetworkInterfaceItems[] = {
    {0, "Enm_NetworkInterface_Unknown", ""},
    {1, "Enm_NetworkInterface_Cable",   ""},
    {2, "Enm_NetworkInterface_Wifi",    ""},
};

// Plain codes despite the start 1, 2, 4: Lag is 5, not Defect combined with Offset. The value 3 is
// unused. Four commands name this list for eCaliFileType with a range of 0..255, which has to stay
// wide enough for the items from 160 on; these cover a log, firmware and custom files and not
// correction data.
constexpr EnumItemRow kFileTypesItems[] = {
    {  1, "Enm_File_Offset",      ""},
    {  2, "Enm_File_Gain",        ""},
    {  4, "Enm_File_Defect",      ""},
    {  5, "Enm_File_Lag",         ""},
    {  6, "Enm_File_GridRemoval", ""},
    {160, "Enm_File_ArmLog",      ""},
    {161, "Enm_File_Firmware",    ""},
    {162, "Enm_File_CustomFile",  ""},
};

// The value is a running index, neither a standard country number nor in alphabetical order, so a
// new code belongs after 45 and sorting the list would change what existing values mean. ByLetter
// stands apart at 65535, the largest unsigned 16-bit number: a signed 16-bit variable would turn
// it into -1 and the lookup would fail.
constexpr EnumItemRow kWifiCountryCodeItems[] = {
    {    0, "Enm_Wifi_Country_CN",       ""},
    {    1, "Enm_Wifi_Country_DE",       ""},
    {    2, "Enm_Wifi_Country_FR",       ""},
    {    3, "Enm_Wifi_Country_GB",       ""},
    {    4, "Enm_Wifi_Country_HK",       ""},
    {    5, "Enm_Wifi_Country_IT",       ""},
    {    6, "Enm_Wifi_Country_KR",       ""},
    {    7, "Enm_Wifi_Country_NL",       ""},
    {    8, "Enm_Wifi_Country_RU",       ""},
    {    9, "Enm_Wifi_Country_US",       ""},
    {   10, "Enm_Wifi_Country_WW",       ""},
    {   11, "Enm_Wifi_Country_JP",       ""},
    {   12, "Enm_Wifi_Country_EU",       ""},
    {   13, "Enm_Wifi_Country_CA",       ""},
    {   14, "Enm_Wifi_Country_BR",       ""},
    {   15, "Enm_Wifi_Country_MX",       ""},
    {   16, "Enm_Wifi_Country_IN",       ""},
    {   17, "Enm_Wifi_Country_ID",       ""},
    {   18, "Enm_Wifi_Country_TW",       ""},
    {   19, "Enm_Wifi_Country_NP",       ""},
    {   20, "Enm_Wifi_Country_BD",       ""},
    {   21, "Enm_Wifi_Country_VN",       ""},
    {   22, "Enm_Wifi_Country_MY",       ""},
    {   23, "Enm_Wifi_Country_PK",       ""},
    {   24, "Enm_Wifi_Country_TR",       ""},
    {   25, "Enm_Wifi_Country_EG",       ""},
    {   26, "Enm_Wifi_Country_AR",       ""},
    {   27, "Enm_Wifi_Country_SG",       ""},
    {   28, "Enm_Wifi_Country_TH",       ""},
    {   29, "Enm_Wifi_Country_PH",       ""},
    {   30, "Enm_Wifi_Country_AU",       ""},
    {   31, "Enm_Wifi_Country_CO",       ""},
    {   32, "Enm_Wifi_Country_PR",       ""},
    {   33, "Enm_Wifi_Country_UA",       ""},
    {   34, "Enm_Wifi_Country_LK",       ""},
    {   35, "Enm_Wifi_Country_IR",       ""},
    {   36, "Enm_Wifi_Country_SA",       ""},
    {   37, "Enm_Wifi_Country_ZA",       ""},
    {   38, "Enm_Wifi_Country_KE",       ""},
    {   39, "Enm_Wifi_Country_TZ",       ""},
    {   40, "Enm_Wifi_Country_GH",       ""},
    {   41, "Enm_Wifi_Country_RS",       ""},
    {   42, "Enm_Wifi_Country_DZ",       ""},
    {   43, "Enm_Wifi_Country_IL",       ""},
    {   44, "Enm_Wifi_Country_MA",       ""},
    {   45, "Enm_Wifi_Country_AE",       ""},
    {65535, "Enm_Wifi_Country_ByLetter", ""},
};

// The value is an index and not the frequency: 0 stands for the 2 GHz band and 1 for 5 GHz.
constexpr EnumItemRow kWifiFrequencyItems[] = {
    {0, "Enm_Wifi_Freq_2GHz", ""},
    {1, "Enm_Wifi_Freq_5GHz", ""},
};

// A 40 MHz channel has two items, because its second half may lie above (Plus) or below (Minus)
// the primary channel. The value therefore does not grow with the width: 1 and 2 are equally wide.
constexpr EnumItemRow kWifiBandWidthItems[] = {
    {0, "Enm_Wifi_Band_HT20",       ""},
    {1, "Enm_Wifi_Band_HT40_Plus",  ""},
    {2, "Enm_Wifi_Band_HT40_Minus", ""},
    {3, "Enm_Wifi_Band_HT80",       ""},
};

// Here the value is the channel number itself. Channels 1 to 13 belong to the 2.4 GHz band and
// those from 36 on to 5 GHz, where the listed numbers go in steps of 4 because channel numbers
// count 5 MHz and a basic channel is 20 MHz wide. The channel thus has to fit the chosen
// Enm_Wifi_Frequency: 36 makes no sense with the 2 GHz item.
constexpr EnumItemRow kWifiChannelItems[] = {
    {  1, "Enm_Wifi_Chnl_1",   ""},
    {  2, "Enm_Wifi_Chnl_2",   ""},
    {  3, "Enm_Wifi_Chnl_3",   ""},
    {  4, "Enm_Wifi_Chnl_4",   ""},
    {  5, "Enm_Wifi_Chnl_5",   ""},
    {  6, "Enm_Wifi_Chnl_6",   ""},
    {  7, "Enm_Wifi_Chnl_7",   ""},
    {  8, "Enm_Wifi_Chnl_8",   ""},
    {  9, "Enm_Wifi_Chnl_9",   ""},
    { 10, "Enm_Wifi_Chnl_10",  ""},
    { 11, "Enm_Wifi_Chnl_11",  ""},
    { 12, "Enm_Wifi_Chnl_12",  ""},
    { 13, "Enm_Wifi_Chnl_13",  ""},
    { 36, "Enm_Wifi_Chnl_36",  ""},
    { 40, "Enm_Wifi_Chnl_40",  ""},
    { 44, "Enm_Wifi_Chnl_44",  ""},
    { 48, "Enm_Wifi_Chnl_48",  ""},
    {149, "Enm_Wifi_Chnl_149", ""},
    {153, "Enm_Wifi_Chnl_153", ""},
    {157, "Enm_Wifi_Chnl_157", ""},
    {161, "Enm_Wifi_Chnl_161", ""},
    {165, "Enm_Wifi_Chnl_165", ""},
};

// The mixed mode is 0 and not the sum of the other two, so 1 | 2 is no valid way to ask for both.
constexpr EnumItemRow kWifiSecurityItems[] = {
    {0, "Enm_Wifi_WPA_WPA2_PSK", ""},
    {1, "Enm_Wifi_WPA_PSK",      ""},
    {2, "Enm_Wifi_WPA2_PSK",     ""},
};

// The values rise with the seriousness, so a comparison such as "at least LowPower" works as long
// as new items keep that order.
constexpr EnumItemRow kBatteryWarnItems[] = {
    {0, "Enm_Battery_Normal",   ""},
    {1, "Enm_Battery_LowPower", ""},
    {2, "Enm_Battery_PowerOff", ""},
};

// Laid out like Enm_Battery_Warn, with normal, warning and power-off as 0, 1 and 2, but with keys
// of its own.
constexpr EnumItemRow kTemperatureStateItems[] = {
    {0, "Enm_Temperature_Normal",   ""},
    {1, "Enm_Temperature_Warning",  ""},
    {2, "Enm_Temperature_PowerOff", ""},
};

// The number does not group related flows: by their descriptions 1 and 5 work with a single
// exposure line, 3 and 4 with several. Of the latter, 3 keeps odd and even columns apart while 4
// treats the line as a whole. A test for "several lines" thus has to name 3 and 4 and cannot use a
// lower limit, which would take in 5.
constexpr EnumItemRow kFreesyncSubFlowItems[] = {
    {0, "Enm_FreesyncSubFlow_Reserved", ""},
    {1, "Enm_FreesyncSubFlow_NFNR",     "ISync plus: Single ExpLine"},
    {2, "Enm_FreesyncSubFlow_FFNR",     ""},
    {3, "Enm_FreesyncSubFlow_3",        "FSync Dual Gate: Multi ExpLine (distinguish odd/even column)"},
    {4, "Enm_FreesyncSubFlow_4",        "FSync Single Gate: Multi ExpLine (whole line)"},
    {5, "Enm_FreesyncSubFlow_5",        "ISync plus: Single ExpLine for PreOffset"},
};

// Unknown, Ready and Busy have the same numbers as in Enm_DetectorState, but there is no sleeping
// state, so a detector state of 3 has no counterpart here.
constexpr EnumItemRow kSyncWorkStateItems[] = {
    {0, "Enm_SyncWorkState_Unknown", ""},
    {1, "Enm_SyncWorkState_Ready",   ""},
    {2, "Enm_SyncWorkState_Busy",    ""},
};

constexpr EnumItemRow kFullWellItems[] = {
    {0, "Enm_FullWell_0", ""},
    {1, "Enm_FullWell_1", ""},
};

// The description of CycleAcq ties it to free synchronization, although the item belongs to the
// inner sub-flow list and not to Enm_FreesyncSubFlow.
constexpr EnumItemRow kInnerSubFlowItems[] = {
    {0, "Enm_InnerSubFlow_ClearAcq", "Normal mode"},
    {1, "Enm_InnerSubFlow_CycleAcq", "Cycle self acquisition as freesync implementation"},
};

// OverlieAcq adds up the frames of a cycle to reach a long exposure, as its description says;
// Normal is 0 and so is what a zeroed setting selects.
constexpr EnumItemRow kSoftwareSubFlowItems[] = {
    {0, "Enm_SoftwareSubFlow_Normal",     "Normal mode"},
    {1, "Enm_SoftwareSubFlow_OverlieAcq", "Overlie the pixel value of cycle acquisition for long time exposure"},
};

constexpr EnumItemRow kDetectorSleepModeItems[] = {
    {0, "Enm_DetectorSleepMode_Normal", "Normal mode"},
    {1, "Enm_DetectorSleepMode_Deep",   "Futher more suspend detector components"},
};

// From 1 to 15 the charge in the key is the value times 0.6 pC: 5 gives 3.0 and 15 gives 9.0. The
// last item breaks the rule: 9.6 pC would be 16 but is 31, where the formula would yield 18.6. Use
// the list rather than the formula, and do not index by value, since 16 to 30 have no item.
constexpr EnumItemRow kCOFPGAItems[] = {
    { 0, "Enm_COF_PGA_Reserved", ""},
    { 1, "Enm_COF_PGA_0_6_pC",   ""},
    { 2, "Enm_COF_PGA_1_2_pC",   ""},
    { 3, "Enm_COF_PGA_1_8_pC",   ""},
    { 4, "Enm_COF_PGA_2_4_pC",   ""},
    { 5, "Enm_COF_PGA_3_0_pC",   ""},
    { 6, "Enm_COF_PGA_3_6_pC",   ""},
    { 7, "Enm_COF_PGA_4_2_pC",   ""},
    { 8, "Enm_COF_PGA_4_8_pC",   ""},
    { 9, "Enm_COF_PGA_5_4_pC",   ""},
    {10, "Enm_COF_PGA_6_0_pC",   ""},
    {11, "Enm_COF_PGA_6_6_pC",   ""},
    {12, "Enm_COF_PGA_7_2_pC",   ""},
    {13, "Enm_COF_PGA_7_8_pC",   ""},
    {14, "Enm_COF_PGA_8_4_pC",   ""},
    {15, "Enm_COF_PGA_9_0_pC",   ""},
    {31, "Enm_COF_PGA_9_6_pC",   ""},
};

// Counts from 1, so 0 matches no item, and the value is not the speed: 2 means 2.5 Gbps and 4
// means 10 Gbps.
constexpr EnumItemRow kNetworkBandItems[] = {
    {1, "Enm_NetworkBand_1G",   "1Gbps network band"},
    {2, "Enm_NetworkBand_2_5G", "2.5Gbps network band"},
    {3, "Enm_NetworkBand_5G",   "5Gbps network band"},
    {4, "Enm_NetworkBand_10G",  "10Gbps network band"},
};

// Also counts from 1. The steps are uneven (5, 20, 50, 100 and so on), so a threshold cannot be
// worked out from its number: 4 is 100 uGy/s but 8 is 500. The keys leave out "per second"; the
// descriptions show that a dose rate is meant.
constexpr EnumItemRow kTriggerThresholdItems[] = {
    {1, "Enm_TriggerThreshold_5uGy",   "5uGy/s"},
    {2, "Enm_TriggerThreshold_20uGy",  "20uGy/s"},
    {3, "Enm_TriggerThreshold_50uGy",  "50uGy/s"},
    {4, "Enm_TriggerThreshold_100uGy", "100uGy/s"},
    {5, "Enm_TriggerThreshold_150uGy", "150uGy/s"},
    {6, "Enm_TriggerThreshold_200uGy", "200uGy/s"},
    {7, "Enm_TriggerThreshold_300uGy", "300uGy/s"},
    {8, "Enm_TriggerThreshold_500uGy", "500uGy/s"},
};

} // namespace

// Pairs each enumeration key with its items. The keys must match, letter for letter, the
// enumeration texts in the command rows, such as "Enm_FileTypes" or "Enm_Switch"; the compiler
// does not notice a mismatch between them. A new array needs a row here as well.
std::span<const EnumRow> EnumRows()
{
    // A function-local table, because the product type items live in the
    // product table's source; built on the first call, thread-safe.
    static const EnumRow rows[] = {
        {"Enm_EventLevel",        kEventLevelItems},
        {"Enm_LogLevel",          kLogLevelItems},
        {"Enm_Switch",            kSwitchItems},
        {"Enm_DetectorState",     kDetectorStateItems},
        {"Enm_Transaction",       kTransactionItems},
        {"Enm_ScannedState",      kScannedStateItems},
        {"Enm_ConnectionState",   kConnectionStateItems},
        {"Enm_ImageTag",          kImageTagItems},
        {"Enm_TriggerMode",       kTriggerModeItems},
        {"Enm_Binning",           kBinningItems},
        {"Enm_Zoom",              kZoomItems},
        {"Enm_DriveMode",         kDriveModeItems},
        {"Enm_DynaFlag",          kDynaFlagItems},
        {"Enm_ReXferMode",        kReXferModeItems},
        {"Enm_CorrectOption",     kCorrectOptionItems},
        {"Enm_SubProductNo",      kSubProductNoItems},
        {"Enm_SignalLevel",       kSignalLevelItems},
        {"Enm_FluroSync",         kFluroSyncItems},
        {"Enm_PGA",               kPGAItems},
        {"Enm_HWOffsetType",      kHWOffsetTypeItems},
        {"Enm_ExpMode",           kExpModeItems},
        {"Enm_PrepCapMode",       kPrepCapModeItems},
        {"Enm_OutModeCapTrig",    kOutModeCapTrigItems},
        {"Enm_ImgChType",         kImgChTypeItems},
        {"Enm_EthernetProtocol",  kEthernetProtocolItems},
        {"Enm_FW_DeviceType",     kFWDeviceTypeItems},
        {"Enm_CaliDataState",     kCaliDataStateItems},
        {"Enm_NetworkInterface",  kNetworkInterfaceItems},
        {"Enm_FileTypes",         kFileTypesItems},
        {"Enm_Wifi_CountryCode",  kWifiCountryCodeItems},
        {"Enm_Wifi_Frequency",    kWifiFrequencyItems},
        {"Enm_Wifi_BandWidth",    kWifiBandWidthItems},
        {"Enm_Wifi_Channel",      kWifiChannelItems},
        {"Enm_Wifi_Security",     kWifiSecurityItems},
        {"Enm_Battery_Warn",      kBatteryWarnItems},
        {"Enm_Temperature_State", kTemperatureStateItems},
        {"Enm_FreesyncSubFlow",   kFreesyncSubFlowItems},
        {"Enm_SyncWorkState",     kSyncWorkStateItems},
        {"Enm_FullWell",          kFullWellItems},
        {"Enm_InnerSubFlow",      kInnerSubFlowItems},
        {"Enm_SoftwareSubFlow",   kSoftwareSubFlowItems},
        {"Enm_DetectorSleepMode", kDetectorSleepModeItems},
        {"Enm_COF_PGA",           kCOFPGAItems},
        {"Enm_NetworkBand",       kNetworkBandItems},
        {"Enm_TriggerThreshold",  kTriggerThresholdItems},
        {"Enm_ProdType",          ProductTypeItems()},
    };
    // The span points into the table and does not copy it, so it is the static storage that keeps
    // it valid after the return. Later calls return the same rows.
    return rows;
}

} // namespace catalogue
