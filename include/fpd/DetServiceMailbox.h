// The shared-memory block through which a client and the service host
// Tarnhost meet: DetServiceMailbox, 100,727,344 bytes, named after the work
// directory (see Tarnhost's MakeMappingName). The host creates it, zeroes it
// and owns its name; the client opens the existing block.
//
// Layout: the areas follow each other without gaps, 4-byte packing, every
// integer little-endian. Each request area is a slot: an int32 flag, the
// inputs, an int32 result and the outputs. The client writes the inputs, then
// the flag 1; the host serves a slot only when its flag is exactly 1, lets the
// operation write the outputs straight into the block, stores the result and
// sets the flag to 0. The event area works the other way round: the host
// fills it and sets `pending` to 1; the client takes the event and sets 0.
//
// Memory order: a side writes all data of an exchange before it writes the
// flag, and reads the data only after it has seen the flag. Flags, heartbeats
// and `destroyRequest` are read with MailboxLoad (acquire) and written with
// MailboxStore (release), on both sides. A side may also wake the other on
// `event.pending` (DetServiceWake.h); neither side depends on it.
//
// Pointers inside the block (Invoke data blocks, the image descriptor of an
// image event) are addresses in the host's own view; a client finds the bytes
// by the layout, never by those values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fpd/FpdAttrInfo.h"
#include "fpd/FpdAttrValue.h"
#include "fpd/FpdCommand.h"
#include "fpd/FpdDeviceInfo.h"

/// Size of the parameter area of the Invoke slot and of the event payload.
constexpr uint32_t kMailboxAreaSize = 0x3000000;
/// Capacities of the list outputs; a client asks for no more entries.
constexpr int32_t kMailboxMaxAttrIds = 1024;
constexpr int32_t kMailboxMaxCmds = 400;
constexpr int32_t kMailboxMaxCmdParams = 10;
/// Size of the event text field (255 bytes of text and its zero).
constexpr size_t kMailboxEventTextSize = 256;
/// Size of the whole block.
constexpr size_t kMailboxSize = 0x600FA30;

#pragma pack(push, 4)

/// OnDeviceFound; no result.
struct DeviceFoundSlot {
    int32_t flag;
    FpdDeviceInfo device;
};

/// GetAttr, served by the fast lane.
struct GetAttrSlot {
    int32_t flag;
    int32_t attrId;
    int32_t result;
    FpdAttrValue value;
};

/// SetAttr.
struct SetAttrSlot {
    int32_t flag;
    int32_t attrId;
    FpdAttrValue value;
    int32_t result;
};

/// Invoke. The parameter area holds `paramCount` FpdParam records (540 bytes
/// each) and after them the data blocks of the data parameters (kind 100) in
/// parameter order, without padding. The host points each record with a
/// nonzero length at its block and overwrites the client's pointer values.
struct InvokeSlot {
    int32_t flag;
    int32_t cmdId;
    int32_t paramCount;
    uint8_t params[kMailboxAreaSize];
    int32_t result;
};

/// Abort.
struct AbortSlot {
    int32_t flag;
    int32_t result;
};

/// GetAttrCount.
struct AttrCountSlot {
    int32_t flag;
    int32_t result;
    int32_t count;
};

/// GetAttrIDList: `capacity` is the count handed to the operation.
struct AttrIdListSlot {
    int32_t flag;
    int32_t capacity;
    int32_t result;
    int32_t ids[kMailboxMaxAttrIds];
};

/// GetAttrInfo, served by the fast lane.
struct AttrInfoSlot {
    int32_t flag;
    int32_t attrId;
    int32_t result;
    FpdAttrInfo info;
};

/// GetCmdCount.
struct CmdCountSlot {
    int32_t flag;
    int32_t result;
    int32_t count;
};

/// GetCmdList: `capacity` is the count handed to the operation.
struct CmdListSlot {
    int32_t flag;
    int32_t capacity;
    int32_t result;
    FpdCmdInfo cmds[kMailboxMaxCmds];
};

/// GetCmdParamCount.
struct CmdParamCountSlot {
    int32_t flag;
    int32_t cmdId;
    int32_t result;
    int32_t count;
};

/// GetCmdParamInfo: `capacity` is the count handed to the operation.
struct CmdParamInfoSlot {
    int32_t flag;
    int32_t cmdId;
    int32_t capacity;
    int32_t result;
    FpdCmdParamInfo params[kMailboxMaxCmdParams];
};

/// One event of the detector. For the image events 1001, 1002 and 1012 the
/// payload holds the 32-byte FpdImageDesc, the pixels at 32 (width x height
/// x 2 bytes) and the property records after them (528 bytes each), while
/// `dataLength` stays 32; an image that does not fit arrives with
/// `dataLength` 0. Any other event carries `dataLength` bytes of data at 0.
struct MailboxEvent {
    int32_t pending;
    int32_t detectorId;
    int32_t eventId;
    int32_t level;
    int32_t param1;
    int32_t param2;
    char text[kMailboxEventTextSize]; ///< narrow, zero-terminated
    int32_t dataLength;
    uint8_t payload[kMailboxAreaSize];
};

struct DetServiceMailbox {
    int32_t serviceHeartbeat; ///< counted up by the host while it lives
    int32_t clientHeartbeat;  ///< changed by the client; 0 suspends the timeout
    int32_t destroyRequest;   ///< 1 = end the service
    DeviceFoundSlot deviceFound;
    GetAttrSlot getAttr;
    SetAttrSlot setAttr;
    InvokeSlot invoke;
    AbortSlot abort;
    AttrCountSlot attrCount;
    AttrIdListSlot attrIdList;
    AttrInfoSlot attrInfo;
    CmdCountSlot cmdCount;
    CmdListSlot cmdList;
    CmdParamCountSlot cmdParamCount;
    CmdParamInfoSlot cmdParamInfo;
    MailboxEvent event;
};

#pragma pack(pop)

static_assert(std::atomic_ref<int32_t>::is_always_lock_free, "flags are shared between processes");
static_assert(std::atomic_ref<int32_t>::required_alignment <= 4);

/// Acquire load of a flag, heartbeat or destroyRequest of the block.
inline int32_t MailboxLoad(const int32_t& field)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(field)).load(std::memory_order_acquire);
}

/// Release store of a flag, heartbeat or destroyRequest of the block.
inline void MailboxStore(int32_t& field, int32_t value)
{
    std::atomic_ref<int32_t>(field).store(value, std::memory_order_release);
}

static_assert(sizeof(DetServiceMailbox) == 100727344);
static_assert(sizeof(DetServiceMailbox) == kMailboxSize);
static_assert(alignof(DetServiceMailbox) == 4);

#define FPD_MAILBOX_AT(member, offset) static_assert(offsetof(DetServiceMailbox, member) == (offset))
// Heartbeats
FPD_MAILBOX_AT(serviceHeartbeat, 0x000);
FPD_MAILBOX_AT(clientHeartbeat, 0x004);
FPD_MAILBOX_AT(destroyRequest, 0x008);
// DeviceFoundSlot
FPD_MAILBOX_AT(deviceFound, 0x00C);
FPD_MAILBOX_AT(deviceFound.flag, 0x00C);
FPD_MAILBOX_AT(deviceFound.device, 0x010);
// GetAttrSlot
FPD_MAILBOX_AT(getAttr, 0x29C);
FPD_MAILBOX_AT(getAttr.flag, 0x29C);
FPD_MAILBOX_AT(getAttr.attrId, 0x2A0);
FPD_MAILBOX_AT(getAttr.result, 0x2A4);
FPD_MAILBOX_AT(getAttr.value, 0x2A8);
// SetAttrSlot
FPD_MAILBOX_AT(setAttr, 0x4B4);
FPD_MAILBOX_AT(setAttr.flag, 0x4B4);
FPD_MAILBOX_AT(setAttr.attrId, 0x4B8);
FPD_MAILBOX_AT(setAttr.value, 0x4BC);
FPD_MAILBOX_AT(setAttr.result, 0x6C8);
// InvokeSlot
FPD_MAILBOX_AT(invoke, 0x6CC);
FPD_MAILBOX_AT(invoke.flag, 0x6CC);
FPD_MAILBOX_AT(invoke.cmdId, 0x6D0);
FPD_MAILBOX_AT(invoke.paramCount, 0x6D4);
FPD_MAILBOX_AT(invoke.params, 0x6D8);
FPD_MAILBOX_AT(invoke.result, 0x30006D8);
// AbortSlot
FPD_MAILBOX_AT(abort, 0x30006DC);
FPD_MAILBOX_AT(abort.flag, 0x30006DC);
FPD_MAILBOX_AT(abort.result, 0x30006E0);
// AttrCountSlot
FPD_MAILBOX_AT(attrCount, 0x30006E4);
FPD_MAILBOX_AT(attrCount.flag, 0x30006E4);
FPD_MAILBOX_AT(attrCount.result, 0x30006E8);
FPD_MAILBOX_AT(attrCount.count, 0x30006EC);
// AttrIdListSlot
FPD_MAILBOX_AT(attrIdList, 0x30006F0);
FPD_MAILBOX_AT(attrIdList.flag, 0x30006F0);
FPD_MAILBOX_AT(attrIdList.capacity, 0x30006F4);
FPD_MAILBOX_AT(attrIdList.result, 0x30006F8);
FPD_MAILBOX_AT(attrIdList.ids, 0x30006FC);
// AttrInfoSlot
FPD_MAILBOX_AT(attrInfo, 0x30016FC);
FPD_MAILBOX_AT(attrInfo.flag, 0x30016FC);
FPD_MAILBOX_AT(attrInfo.attrId, 0x3001700);
FPD_MAILBOX_AT(attrInfo.result, 0x3001704);
FPD_MAILBOX_AT(attrInfo.info, 0x3001708);
// CmdCountSlot
FPD_MAILBOX_AT(cmdCount, 0x3001AAC);
FPD_MAILBOX_AT(cmdCount.flag, 0x3001AAC);
FPD_MAILBOX_AT(cmdCount.result, 0x3001AB0);
FPD_MAILBOX_AT(cmdCount.count, 0x3001AB4);
// CmdListSlot
FPD_MAILBOX_AT(cmdList, 0x3001AB8);
FPD_MAILBOX_AT(cmdList.flag, 0x3001AB8);
FPD_MAILBOX_AT(cmdList.capacity, 0x3001ABC);
FPD_MAILBOX_AT(cmdList.result, 0x3001AC0);
FPD_MAILBOX_AT(cmdList.cmds, 0x3001AC4);
// CmdParamCountSlot
FPD_MAILBOX_AT(cmdParamCount, 0x300E904);
FPD_MAILBOX_AT(cmdParamCount.flag, 0x300E904);
FPD_MAILBOX_AT(cmdParamCount.cmdId, 0x300E908);
FPD_MAILBOX_AT(cmdParamCount.result, 0x300E90C);
FPD_MAILBOX_AT(cmdParamCount.count, 0x300E910);
// CmdParamInfoSlot
FPD_MAILBOX_AT(cmdParamInfo, 0x300E914);
FPD_MAILBOX_AT(cmdParamInfo.flag, 0x300E914);
FPD_MAILBOX_AT(cmdParamInfo.cmdId, 0x300E918);
FPD_MAILBOX_AT(cmdParamInfo.capacity, 0x300E91C);
FPD_MAILBOX_AT(cmdParamInfo.result, 0x300E920);
FPD_MAILBOX_AT(cmdParamInfo.params, 0x300E924);
// MailboxEvent
FPD_MAILBOX_AT(event, 0x300F914);
FPD_MAILBOX_AT(event.pending, 0x300F914);
FPD_MAILBOX_AT(event.detectorId, 0x300F918);
FPD_MAILBOX_AT(event.eventId, 0x300F91C);
FPD_MAILBOX_AT(event.level, 0x300F920);
FPD_MAILBOX_AT(event.param1, 0x300F924);
FPD_MAILBOX_AT(event.param2, 0x300F928);
FPD_MAILBOX_AT(event.text, 0x300F92C);
FPD_MAILBOX_AT(event.dataLength, 0x300FA2C);
FPD_MAILBOX_AT(event.payload, 0x300FA30);
#undef FPD_MAILBOX_AT

static_assert(sizeof(MailboxEvent::payload) == 48 * 1024 * 1024);
static_assert(sizeof(CmdListSlot::cmds) == 52800);
static_assert(sizeof(CmdParamInfoSlot::params) == 4080);
