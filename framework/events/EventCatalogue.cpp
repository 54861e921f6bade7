/*
 * Keeps the events in one constant table and hands it out as a read-only view, without copying a
 * row. The rows are written by hand in ascending order of ID and nothing here checks that order,
 * so a new event has to be inserted at its place. The IDs have gaps, so an ID is not an index: 17
 * sits at index 16, 1001 at 17, 1008 at 23 because 1007 is absent, and 2001 at 34.
 */
#include "framework/events/EventCatalogue.h"

namespace {

// These three values go unchanged into EventRow::level, so they must stay equal to the numbers
// documented there: 0, 1 and 2.
constexpr int32_t kInfo = 0;
// The level is chosen row by row and does not follow from the wording: Evt_AcqTimeout is a
// warning, while Evt_ExposureTimeout and Evt_StitchingTimeout are information. Code that needs the
// level has to read it from the row.
constexpr int32_t kWarn = 1;
// Carried by three rows: Evt_GeneralError, Evt_TaskFailed and Evt_CommFailed.
constexpr int32_t kError = 2;

// id, name, level, text (without its enclosing quotes). Spellings are kept as
// clients have always received them. 1 to 17: general reports, task outcomes
// and answers to commands; 1001 to 1019: acquisition and images (1007 and
// 1015 are not events); 2001 to 2008: the detector's condition.
constexpr EventRow kEvents[] = {
    {   1, "Evt_GeneralInfo",                 kInfo,  "General Info"},
    {   2, "Evt_GeneralWarn",                 kWarn,  "General Warn"},
    {   3, "Evt_GeneralError",                kError, "General Error"},
    {   4, "Evt_TaskSucceed",                 kInfo,  "Task succeed"},
    {   5, "Evt_TaskFailed",                  kError, "Task failed"},
    {   6, "Evt_TaskCanceled",                kWarn,  "Task been canceled"},
    {   7, "Evt_TaskStartedByDetector",       kInfo,  "Task is started which is not emitted by user command, outer or AED image acquiring will trigger this event."},
    {   8, "Evt_ScanRequest",                 kInfo,  "Request scanner to start a broadcast scanning"},
    {   9, "Evt_ImageFileUploadResult",       kInfo,  "Image file upload result notify"},
    {  10, "Evt_TemplateFileUploadResult",    kInfo,  "Template file upload result notify"},
    {  11, "Evt_TemplateFileDownloadResult",  kInfo,  "Template file download result notify"},
    {  12, "Evt_HwCaliTemplateList",          kInfo,  "Return hardware calibration template list"},
    {  13, "Evt_HwWiFiScanList",              kInfo,  "Return hardware WiFi scan list"},
    {  14, "Evt_HwHistoricalImageList",       kInfo,  "Return hardware historical image list"},
    {  15, "Evt_TimeDifference",              kInfo,  "Return time difference between detector and PC in seconds"},
    {  16, "Evt_LivingTime",                  kInfo,  "Return living time from detector in seconds"},
    {  17, "Evt_TransactionAborted",          kInfo,  "Notify that current transaction was aborted"},
    {1001, "Evt_Image",                       kInfo,  "Image received"},
    {1002, "Evt_PreviewImage",                kInfo,  "Preview image received"},
    {1003, "Evt_AcqTimeout",                  kWarn,  "Acqusition operation time out(equal: Possiable Image Loss)"},
    {1004, "Evt_ExposureProhibit",            kInfo,  "Exposure prohibit"},
    {1005, "Evt_ExposureEnable",              kInfo,  "Exposure enable"},
    {1006, "Evt_ExposureTimeout",             kInfo,  "Exposure timeout"},
    {1008, "Evt_AmassingTime",                kInfo,  "Pixel base amassing time,typically from previous clear operation to current acquisition"},
    {1009, "Evt_WrongTrigger",                kWarn,  "Mistaken trigger in FreeSync mode"},
    {1010, "Evt_TransferSpeedLow",            kWarn,  "Warn that image transfer speed low, usually at wireless connection."},
    {1011, "Evt_ImageAbandoned",              kWarn,  "Warn that currently acquiring image abandoned because bad network situation"},
    {1012, "Evt_RetransferredImage",          kInfo,  "Retransfered image received after break and re-connecting"},
    {1013, "Evt_LastImageID",                 kInfo,  "Return the image ID while invoking Cmd_QueryLastImageID"},
    {1014, "Evt_CustomROM",                   kInfo,  "Return the customized data while invoking Cmd_ReadCustomROM"},
    {1016, "Evt_PostOffsetFinished",          kInfo,  "Inform the system that the acquisition of post-offset dark image is finished"},
    {1017, "Evt_StitchingTimeout",            kInfo,  "If two stitching exposures time out, the detector will exit the stitching workflow and back to normal workflow"},
    {1018, "Evt_RemainImages",                kInfo,  "Return remain images that haven't been transferred. If all the images have been transferred, then nFirstImageID and nFreshImageCount will be \"0\""},
    {1019, "Evt_CustomData",                  kInfo,  "Return the customized data while invoking Cmd_ReadCustomData"},
    {2001, "Evt_ConnectProgress",             kInfo,  "Report Process info while connecting"},
    {2002, "Evt_CommFailed",                  kError, "Communication failed"},
    {2003, "Evt_TemperatureHigh",             kWarn,  "Temperature too high"},
    {2004, "Evt_FpsOutOfRange",               kWarn,  "Fps too high or too low"},
    {2005, "Evt_LowBattery",                  kWarn,  "Low battery warn"},
    {2006, "Evt_TemplateOverdue",             kWarn,  "Calibration template file over due"},
    {2007, "Evt_CorrectDataMismatch",         kWarn,  "The correct data of software and hardware not match, for example:Software defect template create time not same as Software defect template create time"},
    {2008, "Evt_NewDefectPoints",             kInfo,  "Notify user after new defect map generated if new defect points are found."},
};

} // namespace

// The array converts to a span that takes its length from the table, at present 42 rows, so adding
// a row needs no change here. The span and the name and text pointers in its rows stay valid until
// the program ends, because they refer to a namespace-scope array and to string literals; a caller
// may keep them. The array itself is local to this source file, which makes this function the way
// to reach it from elsewhere. To find one event, search by ID; the ascending order also permits a
// binary search.
std::span<const EventRow> EventRows() { return kEvents; }
