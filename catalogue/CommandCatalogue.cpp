/*
 * Holds the built-in commands as tables fixed at compile time and hands them out as one read-only
 * view. Each parameter array below is referred to by one row of kCommands, which ties it to a
 * command id and key; a row with empty braces has an empty span, so a loop over its parameters
 * does nothing. A caller goes from CommandRows to a row and from there to its parameters, whose
 * position is their call order. The ids have gaps (2036 is followed by 2039, 3002 by 3004), so a
 * command is found by comparing ids, not by indexing. A new command needs its array above the
 * table and its row at the place its id demands.
 */
#include "catalogue/CommandCatalogue.h"

namespace catalogue {
namespace {

// Parameters of each command, in call order:
// type, pointer flag, minimum, maximum, name, enumeration, editor kind.
// 2147483648 is the float nearest to the largest int32.

constexpr CommandParamRow kSetLogLevelParams[] = {
    {kInt, 0, 0.0f, 4.0f, "eLogLevel", "Enm_LogLevel", kEditorList},
};

// The enumeration text is empty, so EnumerationFlag gives 0 for this parameter, and the editor
// kind is none as well. The lower bound is negative, so a sign has to survive whatever carries the
// value.
constexpr CommandParamRow kSetCorrectOptionParams[] = {
    {kInt, 0, -32768.0f, 32767.0f, "nCorrectOption", "", kEditorNone},
};

// For a text the two bounds are a length, not a value: 1 to 160 characters, which puts an empty
// subset name outside the range.
constexpr CommandParamRow kSetCaliSubsetParams[] = {
    {kString, 0, 1.0f, 160.0f, "strSubset", "", kEditorPath},
};

// Zero lies inside the range, so a frame count of 0 has to be expected by whoever carries out the
// command.
constexpr CommandParamRow kForceContinuousAcqParams[] = {
    {kInt, 0, 0.0f, 255.0f, "nFrames", "", kEditorEdit},
};

// Same row as for Cmd_ForceContinuousAcq, but in an array of its own, so that a changed limit for
// one command leaves the other alone.
constexpr CommandParamRow kForceDarkContinuousAcqParams[] = {
    {kInt, 0, 0.0f, 255.0f, "nFrames", "", kEditorEdit},
};

// Five values told apart by position, so a new one belongs at the end unless the callers change
// too. The upper bound of nTimeOut, 2147459968, is a multiple of 128, the step between floats of
// this size, so it is held exactly; it is also below 2147483648 and still fits an int32.
// nMemoryAllocByCycles starts at 1, so zero cycles are out of range. The two switches take the
// values 0 and 1 of Enm_Switch.
constexpr CommandParamRow kEnterStitchingFlowParams[] = {
    {kInt, 0,      0.0f, 2147459968.0f, "nTimeOut",             "",           kEditorEdit},
    {kInt, 0,      1.0f,         10.0f, "nMemoryAllocByCycles", "",           kEditorEdit},
    {kInt, 0,      0.0f,          1.0f, "bPreviewEnable",       "Enm_Switch", kEditorList},
    {kInt, 0,      0.0f,          1.0f, "bStorage",             "Enm_Switch", kEditorList},
    {kInt, 0, -32768.0f,      32767.0f, "nOffsetMode",          "",           kEditorNone},
};

// The bound 65535 is the largest unsigned 16-bit number; a signed 16-bit variable could not hold
// the upper half of the range.
constexpr CommandParamRow kStitchingAcqOnceParams[] = {
    {kInt, 0, 0.0f, 65535.0f, "nExpWindow", "", kEditorEdit},
};

// A yes/no value is an int limited to 0..1 with Enm_Switch as its list, since the catalogue has no
// boolean type.
constexpr CommandParamRow kRetrieveFreshStitchingImagesParams[] = {
    {kInt, 0, 0.0f, 1.0f, "bOnlyExaming", "Enm_Switch", kEditorList},
};

constexpr CommandParamRow kRetrieveFreshImagesParams[] = {
    {kInt, 0, 0.0f, 1.0f, "bOnlyExaming", "Enm_Switch", kEditorList},
};

// Pointer flag 1 makes this a data block although its type reads kInt: the argument is an address,
// and the bounds must not be compared with it as if it were a number.
constexpr CommandParamRow kReadVtMapParams[] = {
    {kInt, 1, 0.0f, 2048.0f, "pOutBuf", "", kEditorNone},
};

// Mirrors the block of Cmd_ReadVtMap with the same maximum of 2048; keep the two equal when one
// changes.
constexpr CommandParamRow kWriteVtMapParams[] = {
    {kInt, 1, 0.0f, 2048.0f, "pMapItems", "", kEditorNone},
};

// The range of eDevType is wider than its list: 0 or 5 lies within 0..255 but is no item of
// Enm_FW_DeviceType, so passing the range does not prove the device type exists. The path must
// have at least 4 characters.
constexpr CommandParamRow kUpdateFirmwareParams[] = {
    {kInt,    0, 0.0f, 255.0f, "eDevType",    "Enm_FW_DeviceType", kEditorList},
    {kString, 0, 4.0f, 260.0f, "strFilePath", "",                  kEditorPath},
};

// eChType may go to 255 while its enumeration ends at 2; eEthenetProtocol has a range that matches
// its two items exactly. The parameter names are data that reach clients, so their spelling is
// part of the interface.
constexpr CommandParamRow kSetImgChannelParams[] = {
    {kInt, 0, 0.0f, 255.0f, "eChType",          "Enm_ImgChType",        kEditorList},
    {kInt, 0, 0.0f,   1.0f, "eEthenetProtocol", "Enm_EthernetProtocol", kEditorList},
};

// Six rows that differ in nothing but the name. Swapping two of them still compiles and passes the
// same ranges, yet attaches the values to the wrong thresholds, so the order has to be kept with
// care.
constexpr CommandParamRow kWriteShockThresholdParams[] = {
    {kInt, 0, 0.0f, 255.0f, "nARiskThreshold",   "", kEditorEdit},
    {kInt, 0, 0.0f, 255.0f, "nB2ARiskThreshold", "", kEditorEdit},
    {kInt, 0, 0.0f, 255.0f, "nBRiskThreshold",   "", kEditorEdit},
    {kInt, 0, 0.0f, 255.0f, "nC2BRiskThreshold", "", kEditorEdit},
    {kInt, 0, 0.0f, 255.0f, "nCRiskThreshold",   "", kEditorEdit},
    {kInt, 0, 0.0f, 255.0f, "nD2CRiskThreshold", "", kEditorEdit},
};

// The range is symmetric, because the difference may go either way: 86400 seconds is one day, so
// -3600 sets back by an hour and 90000 is refused by the range.
constexpr CommandParamRow kSetTimeByDiffParams[] = {
    {kInt, 0, -86400.0f, 86400.0f, "nSec", "", kEditorEdit},
};

// Two data blocks whose bounds are both 0: the rows state no size for them, so 0..0 must not be
// read as "the value has to be 0".
constexpr CommandParamRow kDownloadWorkListParams[] = {
    {kInt, 1, 0.0f, 0.0f, "pWorkListXml", "", kEditorNone},
    {kInt, 1, 0.0f, 0.0f, "pWorkItemXml", "", kEditorNone},
};

// Each bound is checked by itself, and a row cannot express a relation between two parameters: a
// start of 150 with an end of 20 fits both ranges.
constexpr CommandParamRow kUploadHistoricalImagesParams[] = {
    {kInt, 0, 0.0f, 200.0f, "nRangeStart", "", kEditorEdit},
    {kInt, 0, 0.0f, 200.0f, "nRangeEnd",   "", kEditorEdit},
};

// The range of nBinning has to reach beyond 3, since Enm_Binning also has the value 129 for 1x2.
// The interval's limit of 2000000000 is exact as a float and fits an int32.
constexpr CommandParamRow kChangeParamsOfCurrentAppModeParams[] = {
    {kInt, 0, 0.0f,        255.0f, "nPGA",                    "Enm_PGA",     kEditorList},
    {kInt, 0, 0.0f,        255.0f, "nBinning",                "Enm_Binning", kEditorList},
    {kInt, 0, 0.0f, 2000000000.0f, "nSequenceIntervalTimeUs", "",            kEditorEdit},
};

// The maximum admits each non-negative int32: 2147483647 turned into a float becomes 2147483648,
// which equals the bound and so still passes. The bound itself is one more than an int32 can hold,
// so compare in floating point rather than converting it back.
constexpr CommandParamRow kGetImageByImageIDParams[] = {
    {kInt, 0, 0.0f, 2147483648.0f, "nImageID", "", kEditorNone},
};

// Data first, mask second, both as blocks with the same maximum; the rows give no hint if a caller
// swaps them.
constexpr CommandParamRow kWriteCustomROMParams[] = {
    {kInt, 1, 0.0f, 512.0f, "pData", "", kEditorNone},
    {kInt, 1, 0.0f, 512.0f, "pMask", "", kEditorNone},
};

// The point index comes before the image index; both share one range, so a swapped pair is not
// caught by it.
constexpr CommandParamRow kGainSelectCurrentParams[] = {
    {kInt, 0, 0.0f, 255.0f, "nGainPointIndex", "", kEditorEdit},
    {kInt, 0, 0.0f, 255.0f, "nImageIndex",     "", kEditorEdit},
};

// Has the shape of kGainSelectCurrentParams, but the second value is a total and not an index: for
// five images it is 5, where the last zero-based index would be 4.
constexpr CommandParamRow kGainSelectAllParams[] = {
    {kInt, 0, 0.0f, 255.0f, "nGainPointIndex", "", kEditorEdit},
    {kInt, 0, 0.0f, 255.0f, "nTotalImages",    "", kEditorEdit},
};

// The text stands before the number here. Its minimum length is 3, where the strFilePath
// parameters of this table ask for 4.
constexpr CommandParamRow kLoadTemporaryDefectFileParams[] = {
    {kString, 0, 3.0f, 260.0f, "strFolder",   "", kEditorPath},
    {kInt,    0, 0.0f, 255.0f, "nImageIndex", "", kEditorEdit},
};

// No point index here, unlike Cmd_GainSelectCurrent: the image index is the first and sole
// argument.
constexpr CommandParamRow kDefectSelectCurrentParams[] = {
    {kInt, 0, 0.0f, 255.0f, "nImageIndex", "", kEditorEdit},
};

constexpr CommandParamRow kLagSelectCurrentParams[] = {
    {kInt, 0, 0.0f, 255.0f, "nImageIndex", "", kEditorEdit},
};

// The map index counts from 1 to 32, so 0 is out of range. A file description may be empty, as its
// minimum length is 0, while the path may not.
constexpr CommandParamRow kDownloadCaliFileParams[] = {
    {kInt,    0, 0.0f, 255.0f, "eCaliFileType", "Enm_FileTypes", kEditorList},
    {kInt,    0, 1.0f,  32.0f, "nMapIndex",     "",              kEditorEdit},
    {kString, 0, 4.0f, 260.0f, "strFilePath",   "",              kEditorPath},
    {kString, 0, 0.0f, 260.0f, "strFileDesc",   "",              kEditorPath},
};

// Starts with the same type and index pair as kDownloadCaliFileParams, but takes no description
// after the path.
constexpr CommandParamRow kUploadCaliFileParams[] = {
    {kInt,    0, 0.0f, 255.0f, "eCaliFileType",  "Enm_FileTypes", kEditorList},
    {kInt,    0, 1.0f,  32.0f, "nMapIndex",      "",              kEditorEdit},
    {kString, 0, 4.0f, 260.0f, "strNewFilePath", "",              kEditorPath},
};

constexpr CommandParamRow kSelectCaliFileParams[] = {
    {kInt, 0, 0.0f, 255.0f, "eCaliFileType", "Enm_FileTypes", kEditorList},
    {kInt, 0, 1.0f,  32.0f, "nMapIndex",     "",              kEditorEdit},
};

// Takes the file type without a map index, as the query concerns a list and not one entry.
constexpr CommandParamRow kQueryHwCaliTemplateListParams[] = {
    {kInt, 0, 0.0f, 255.0f, "eCaliFileType", "Enm_FileTypes", kEditorList},
};

// The data block stands third, between the sizes and the exposure line, and its 0..0 bounds give
// no length. Width and height are the values in this call that describe its extent, so they must
// agree with the block passed.
constexpr CommandParamRow kApplyDefectCorrectionParams[] = {
    {kInt, 0, 0.0f, 65535.0f, "nWidth",                "", kEditorEdit},
    {kInt, 0, 0.0f, 65535.0f, "nHeight",               "", kEditorEdit},
    {kInt, 1, 0.0f,     0.0f, "pData",                 "", kEditorNone},
    {kInt, 0, 0.0f, 65535.0f, "nFreeSyncExposureLine", "", kEditorEdit},
};

// Counterpart of kGainSelectAllParams, with a dose point in place of the gain point.
constexpr CommandParamRow kDefectSelectAllParams[] = {
    {kInt, 0, 0.0f, 255.0f, "nDosePointIndex", "", kEditorEdit},
    {kInt, 0, 0.0f, 255.0f, "nTotalImages",    "", kEditorEdit},
};

constexpr CommandParamRow kReadCustomFileParams[] = {
    {kString, 0, 4.0f, 260.0f, "strFilePath", "", kEditorPath},
};

constexpr CommandParamRow kWriteCustomFileParams[] = {
    {kString, 0, 4.0f, 260.0f, "strFilePath", "", kEditorPath},
};

// The id is called nWriteID in the read command as well, the same name and range as in
// Cmd_WriteCustomData.
constexpr CommandParamRow kReadCustomDataParams[] = {
    {kInt, 0, 0.0f, 2147483648.0f, "nWriteID", "", kEditorNone},
};

// The text is passed as a data block, with type kInt and pointer flag 1, and not as kString. The
// length limits of a string parameter therefore do not apply to it, and its bounds of 0 state no
// size.
constexpr CommandParamRow kWriteCustomDataParams[] = {
    {kInt, 0, 0.0f, 2147483648.0f, "nWriteID",               "", kEditorNone},
    {kInt, 1, 0.0f,          0.0f, "pBase64FormattedString", "", kEditorNone},
};

// id, key, parameters; ascending by id.
constexpr CommandRow kCommands[] = {
    {    1, "Cmd_SetLogLevel",                   kSetLogLevelParams},
    {    2, "Cmd_Connect",                       {}},
    {    3, "Cmd_Disconnect",                    {}},
    {    4, "Cmd_Sleep",                         {}},
    {    5, "Cmd_Wakeup",                        {}},
    {    6, "Cmd_SetCorrectOption",              kSetCorrectOptionParams},
    {    7, "Cmd_SetCaliSubset",                 kSetCaliSubsetParams},
    {    8, "Cmd_Reset",                         {}},
    { 1001, "Cmd_Clear",                         {}},
    { 1002, "Cmd_ClearAcq",                      {}},
    { 1003, "Cmd_Acq2",                          {}},
    { 1004, "Cmd_StartAcq",                      {}},
    { 1005, "Cmd_StopAcq",                       {}},
    { 1006, "Cmd_ForceSingleAcq",                {}},
    { 1007, "Cmd_ForceContinuousAcq",            kForceContinuousAcqParams},
    { 1008, "Cmd_ForceDarkSingleAcq",            {}},
    { 1009, "Cmd_ForceDarkClearAcq",             {}},
    { 1010, "Cmd_ForceDarkContinuousAcq",        kForceDarkContinuousAcqParams},
    { 1011, "Cmd_ProhibOutExp",                  {}},
    { 1012, "Cmd_EnableOutExp",                  {}},
    { 1013, "Cmd_SyncStart",                     {}},
    { 1014, "Cmd_SyncCancel",                    {}},
    { 1015, "Cmd_SyncAcq",                       {}},
    { 1016, "Cmd_AecPreExp",                     {}},
    { 1017, "Cmd_EnterStitchingFlow",            kEnterStitchingFlowParams},
    { 1018, "Cmd_StitchingAcqOnce",              kStitchingAcqOnceParams},
    { 1019, "Cmd_QuitStitchingFlow",             {}},
    { 1020, "Cmd_RetrieveFreshStitchingImages",  kRetrieveFreshStitchingImagesParams},
    { 1021, "Cmd_ClearStitchingImages",          {}},
    { 1022, "Cmd_RetrieveFreshImages",           kRetrieveFreshImagesParams},
    { 1023, "Cmd_AbortBackstageImageTransfer",   {}},
    { 2001, "Cmd_ReadUserROM",                   {}},
    { 2002, "Cmd_WriteUserROM",                  {}},
    { 2003, "Cmd_ReadFactoryROM",                {}},
    { 2004, "Cmd_WriteFactoryROM",               {}},
    { 2005, "Cmd_ReadVtMap",                     kReadVtMapParams},
    { 2006, "Cmd_WriteVtMap",                    kWriteVtMapParams},
    { 2007, "Cmd_Recover",                       {}},
    { 2008, "Cmd_UpdateFirmware",                kUpdateFirmwareParams},
    { 2009, "Cmd_SetImgChannel",                 kSetImgChannelParams},
    { 2010, "Cmd_ReadTemperature",               {}},
    { 2011, "Cmd_ReadHumidity",                  {}},
    { 2012, "Cmd_UploadDetectorLog",             {}},
    { 2013, "Cmd_UploadShockLog",                {}},
    { 2014, "Cmd_ClearShockLog",                 {}},
    { 2015, "Cmd_WriteShockThreshold",           kWriteShockThresholdParams},
    { 2016, "Cmd_ReadShockThreshold",            {}},
    { 2017, "Cmd_ReadBatteryStatus",             {}},
    { 2018, "Cmd_SetTimeByDiff",                 kSetTimeByDiffParams},
    { 2019, "Cmd_QueryTimeDiff",                 {}},
    { 2020, "Cmd_QueryLivingTime",               {}},
    { 2021, "Cmd_ReadWifiStatus",                {}},
    { 2022, "Cmd_QueryWifiScanList",             {}},
    { 2023, "Cmd_WriteWifiSettings",             {}},
    { 2024, "Cmd_ReadWifiSettings",              {}},
    { 2025, "Cmd_DownloadWorkList",              kDownloadWorkListParams},
    { 2026, "Cmd_QueryHistoricalImageList",      {}},
    { 2027, "Cmd_SelectWorkItem",                {}},
    { 2028, "Cmd_UploadHistoricalImages",        kUploadHistoricalImagesParams},
    { 2029, "Cmd_StopUploadingHistoricalImages", {}},
    { 2030, "Cmd_ReadUserRAM",                   {}},
    { 2031, "Cmd_WriteUserRAM",                  {}},
    { 2032, "Cmd_ChangeParamsOfCurrentAppMode",  kChangeParamsOfCurrentAppModeParams},
    { 2033, "Cmd_QueryLastImageID",              {}},
    { 2034, "Cmd_GetImageByImageID",             kGetImageByImageIDParams},
    { 2035, "Cmd_WriteCustomROM",                kWriteCustomROMParams},
    { 2036, "Cmd_ReadCustomROM",                 {}},
    { 2039, "Cmd_ReadHallSensor",                {}},
    { 2040, "Cmd_ClearHistoricalImages",         {}},
    { 3001, "Cmd_OffsetGeneration",              {}},
    { 3002, "Cmd_GainInit",                      {}},
    { 3004, "Cmd_GainSelectCurrent",             kGainSelectCurrentParams},
    { 3005, "Cmd_GainSelectAll",                 kGainSelectAllParams},
    { 3006, "Cmd_GainGeneration",                {}},
    { 3007, "Cmd_DefectInit",                    {}},
    { 3008, "Cmd_LoadTemporaryDefectFile",       kLoadTemporaryDefectFileParams},
    { 3009, "Cmd_DefectSelectCurrent",           kDefectSelectCurrentParams},
    { 3010, "Cmd_DefectGeneration",              {}},
    { 3012, "Cmd_LagInit",                       {}},
    { 3013, "Cmd_LagSelectCurrent",              kLagSelectCurrentParams},
    { 3014, "Cmd_LagGeneration",                 {}},
    { 3015, "Cmd_FinishGenerationProcess",       {}},
    { 3016, "Cmd_DeleteGenerationTempFile",      {}},
    { 3017, "Cmd_DownloadCaliFile",              kDownloadCaliFileParams},
    { 3018, "Cmd_UploadCaliFile",                kUploadCaliFileParams},
    { 3019, "Cmd_SelectCaliFile",                kSelectCaliFileParams},
    { 3020, "Cmd_HwGeneratePreOffsetTemplate",   {}},
    { 3021, "Cmd_QueryHwCaliTemplateList",       kQueryHwCaliTemplateListParams},
    { 3022, "Cmd_ApplyDefectCorrection",         kApplyDefectCorrectionParams},
    { 3023, "Cmd_RequestSyncboxControl",         {}},
    { 3024, "Cmd_ReleaseSyncboxControl",         {}},
    { 3025, "Cmd_ReadOutExpEnableState",         {}},
    { 3026, "Cmd_EnableAutoSleep",               {}},
    { 3027, "Cmd_DisableAutoSleep",              {}},
    { 3028, "Cmd_ReadAutoSleepEnableState",      {}},
    { 3029, "Cmd_PowerOff",                      {}},
    { 3030, "Cmd_StartAutoCleanup",              {}},
    { 3031, "Cmd_StopAutoCleanup",               {}},
    { 3032, "Cmd_UpdateFreqCompositeCoeff",      {}},
    { 3033, "Cmd_DefectSelectAll",               kDefectSelectAllParams},
    { 3034, "Cmd_PanelRecover",                  {}},
    { 3035, "Cmd_CalibrationInit",               {}},
    { 3036, "Cmd_GridInit",                      {}},
    { 3037, "Cmd_LagPrepareDarkImages",          {}},
    { 3038, "Cmd_GridGeneration",                {}},
    { 4001, "Cmd_ReadCustomFile",                kReadCustomFileParams},
    { 4002, "Cmd_WriteCustomFile",               kWriteCustomFileParams},
    { 4003, "Cmd_ActivePanel",                   {}},
    { 4004, "Cmd_DeactivePanel",                 {}},
    { 4005, "Cmd_ReadCustomData",                kReadCustomDataParams},
    { 4006, "Cmd_WriteCustomData",               kWriteCustomDataParams},
    {10001, "Cmd_Debug_ReadCRC",                 {}},
};

} // namespace

// Returns a view and copies nothing. The table, the parameter arrays its rows point to and the
// literals are constants with static storage, so the span and the spans inside it stay valid for
// the whole run.
std::span<const CommandRow> CommandRows()
{
    // The span takes its length from the array type, so adding a row needs no count to be updated.
    return kCommands;
}

} // namespace catalogue
