// The Q2 command codes and their names. The names are also the text the
// command link logs for a code, so the table is the one place they live.
// Constant data: any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace q2 {

/// Command codes of Q2 frames (byte 9 of a request, the low 8 bits of the
/// code). Q2CMD_CONTROL_RELEASE does not fit the byte and goes out as 0x00.
enum Enm_Q2CMD : int32_t {
    Q2CMD_NULLCMD = -1, ///< no command (0xFFFFFFFF)
    Q2CMD_SYNCSEQNO = 0x00,
    Q2CMD_RESET = 0x01,
    Q2CMD_SINGLE = 0x02,
    Q2CMD_SEQUENCE = 0x03,
    Q2CMD_STOP = 0x04,
    Q2CMD_PREP = 0x05,
    Q2CMD_PREP_SINGLE_TIME = 0x06,
    Q2CMD_REPLENISH = 0x07,
    Q2CMD_PROCESS_ON_OFF = 0x08,
    Q2CMD_QUERYSTATE = 0x09,
    Q2CMD_SLEEP = 0x0A,
    Q2CMD_WAKEUP = 0x0B,
    Q2CMD_READ_GRID_STATUS = 0x0C,
    Q2CMD_SET_SHOCK_TIME = 0x0D,
    Q2CMD_READ_SHOCK_LOG = 0x0E,
    Q2CMD_CLEAR_SHOCK_LOG = 0x0F,
    Q2CMD_SYNC_TRIGGER = 0x10,
    Q2CMD_RECEIVE_IMAGE_DONE = 0x11,
    Q2CMD_EXPOSURE_WINDOW_CLOSE = 0x12,
    Q2CMD_SET_SHOCK_THRESHOLD = 0x13,
    Q2CMD_SET_SHOCK_WARRANTY_THRESHOLD = 0x14,
    Q2CMD_READ_SHOCK_THRESHOLD = 0x15,
    Q2CMD_CLEAR_WARRANTY_SHOCK_LOG = 0x16,
    Q2CMD_AEC_EXPOSURE_REQ = 0x17,
    Q2CMD_EXPOSURE_TERMINATE = 0x18,
    Q2CMD_POWEROFF = 0x19,
    Q2CMD_DEEP_SLEEP = 0x1A,
    Q2CMD_HW_POST = 0x20,
    Q2CMD_FREESYNC_GHOSTIMG_CAPTURE = 0x21,
    Q2CMD_FREE_PREP_SINGLE_TIME = 0x22,
    Q2CMD_FREE_SEQUENCE = 0x23,
    Q2CMD_REPLENISH_WITH_FRAMENO = 0x24,
    Q2CMD_PREOFFSET_TEMP_CAP = 0x25,
    Q2CMD_ACQ2 = 0x26,
    Q2CMD_GET_PERIPHERAL = 0x27,
    Q2CMD_ACQ2_PREEXP = 0x29,
    Q2CMD_HEARTBEAT_PACKET_NOTICE = 0x30,
    Q2CMD_UPDATE_TEMPLATE = 0x31,
    Q2CMD_PREEMPTION_LOCK = 0x32,
    Q2CMD_UNLOCK_PREEMPTION = 0x33,
    Q2CMD_FREESYNC_BUSY = 0x50,
    Q2CMD_INITIALIZATION = 0x51,
    Q2CMD_FREESYNC_UNLOCK = 0x52,
    Q2CMD_ONLINE = 0x60,
    Q2CMD_WIFI_INFO = 0x61,
    Q2CMD_AP_INFO = 0x62,
    Q2CMD_POWER_INFO = 0x63,
    Q2CMD_SELFTEST_INFO = 0x64,
    Q2CMD_READ_DEV_INFO = 0x65,
    Q2CMD_READ_WIFI_SCAN_LIST = 0x66,
    Q2CMD_SET_CHECKIDTIME = 0x67,
    Q2CMD_ORPHAN_IMAGE_CHECK = 0x69,
    Q2CMD_WRITE_CUSTOM_USER_ROM = 0x6E,
    Q2CMD_READ_CUSTOM_USER_ROM = 0x6F,
    Q2CMD_BATTERY_INFO = 0x70,
    Q2CMD_WRITE_RESERVE = 0x70, ///< second name of 0x70; the first is the one logged
    Q2CMD_READ_RESERVE = 0x71,
    Q2CMD_RESET_ROM = 0x72,
    Q2CMD_READLOG = 0x73,
    Q2CMD_WRITE = 0x74,
    Q2CMD_READ = 0x75,
    Q2CMD_WRITE_ROM_T = 0x76,
    Q2CMD_TEMPERATURE = 0x78,
    Q2CMD_HUMIDITY = 0x79,
    Q2CMD_WRITECTRLBOX = 0x7A,
    Q2CMD_READCTRLBOX = 0x7B,
    Q2CMD_READ_DRCONFIG_SN = 0x7E,
    Q2CMD_WRITE_DRCONFIG_SN = 0x7F,
    Q2CMD_GET_LAST_IMAGE_ID = 0xC2,
    Q2CMD_GET_IMAGE_DATA_BY_IMAGE_ID = 0xC3,
    Q2CMD_PUSH_INFORMATION_TO_SDK = 0xC4,
    Q2CMD_ENTER_SPECIAL_WORK_FLOW = 0xC5,
    Q2CMD_QUIT_SPECIAL_WORK_FLOW = 0xC6,
    Q2CMD_QUERY_STITCHING_IMAGE = 0xC7,
    Q2CMD_CLEAR_STITCHING_IMAGE = 0xC8,
    Q2CMD_GET_FPD_SELF_TEST_INFO = 0xC9,
    Q2CMD_INIT_FIRMWARE_UPDATA = 0xE0,
    Q2CMD_FIRMWAREUPDATA = 0xE1,
    Q2CMD_INIT_CORRECTIONFILE_UPDATE = 0xE2,
    Q2CMD_CORRECTIONFILE_UPDATE = 0xE3,
    Q2CMD_RELOAD_FW = 0xE4,
    Q2CMD_ABORT_UPDATE = 0xE5,
    Q2CMD_MANAGE_FILE = 0xE6,
    Q2CMD_READ_SPECIFIED_FILE = 0xE7,
    Q2CMD_UPDATE_FINISH = 0xE8,
    Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG = 0xEA,
    Q2CMD_ASYNC_CMD_FINISH = 0xEB,
    Q2CMD_CREATE_DYNA_TEMP = 0xEC,
    Q2CMD_CONTROL_RELEASE = 0x100,
};

/// Codes of pushes that have no row in the name table: the free-sync
/// exposure's line, and the exposure window of a synchronised exposure.
inline constexpr uint8_t kQ2PushFreeSyncLine = 0xF0;
inline constexpr uint8_t kQ2PushSyncExposureWindow = 0xFE;
/// Byte 0 of the free-sync line push: the exposure is announced, or its
/// line follows (bytes 9 and 10, big-endian).
inline constexpr uint8_t kQ2FreeSyncLineAnnounced = 1;
inline constexpr uint8_t kQ2FreeSyncLineReported = 2;

/// Byte 0 of the firmware download push (Q2CMD_FIRMWAREUPDATA): its progress
/// (done and total bytes follow), its success, its failure.
inline constexpr uint8_t kQ2FirmwareProgress = 0;
inline constexpr uint8_t kQ2FirmwareDownloaded = 1;
inline constexpr uint8_t kQ2FirmwareFailed = 2;

/// Byte 0 of the stored-image upload push (Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG)
/// that reports one uploaded file.
inline constexpr uint8_t kQ2OfflineUploadReport = 4;

/// Byte 0 of the free-sync push (Q2CMD_FREESYNC_BUSY): the exposure (byte 1
/// kQ2FreeSyncMistakenTrigger, or its delay or line in bytes 2 and 3), the
/// exposure prohibited, an image that may show vibration.
inline constexpr uint8_t kQ2FreeSyncExposure = 0;
inline constexpr uint8_t kQ2FreeSyncProhibit = 1;
inline constexpr uint8_t kQ2FreeSyncVibration = 2;
inline constexpr uint8_t kQ2FreeSyncMistakenTrigger = 1;

/// Byte 0 of a request of Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG and of its reply:
/// the operation on the panel's stored images (4 is the upload report push,
/// kQ2OfflineUploadReport).
inline constexpr uint8_t kQ2OfflineOpShortList = 1;
inline constexpr uint8_t kQ2OfflineOpUpload = 2;
inline constexpr uint8_t kQ2OfflineOpStop = 3;
inline constexpr uint8_t kQ2OfflineOpLongList = 6;
inline constexpr uint8_t kQ2OfflineOpClear = 7;

/// Byte 1 of the answer to Q2CMD_QUERYSTATE: the function-condition results
/// (bytes 2 on) follow.
inline constexpr uint8_t kQ2QueryStateResultsFollow = 1;

/// One row of the name table.
struct Q2CmdNameRow {
    int32_t code;
    std::string_view name;
};

/// The name of a command code ("Q2CMD_BATTERY_INFO" for 0x70), or an empty
/// text for a code without a name (0xF0, 0xFE, anything unknown). A pure
/// lookup in a constant table: it never adds a row.
std::string_view Q2CmdName(int32_t code);

/// The whole table in code order, one row per name (0x70 has two rows; the
/// first is the one Q2CmdName gives).
std::span<const Q2CmdNameRow> Q2CmdNameTable();

} // namespace q2
