// Test-only control of the simulated Q2 panel's exposure and power functions
// and its custom user ROM: what the panel has switched on, whether it sleeps
// deeply or went off, the magic packets it took, its MAC address and its
// 512-byte custom ROM. The panel behind it is the one of SimQ2PanelControl
// (same library, same lifetime); its Reset() puts this state back too.
//
// What the panel does (handlers/PowerControlHandlers.cpp):
//   0x08 PROCESS_ON_OFF [on/off, sub-function 2/3/5/6, 0, 0, 0, 0]: switches
//        user exposure, auto sleep, self-capture or the panel's activation
//        (0 activates) and answers [00]; a malformed request answers 0xC2.
//   0x09 QUERYSTATE [1, 1, 0, 0]: [01, 01, then the 64-byte condition block]
//        (byte 2 of the block: out-exposure on, byte 3: auto sleep on).
//   0x27 GET_PERIPHERAL [0 request / 1 release, eight zeros]: [00].
//   0x32 PREEMPTION_LOCK [lock ms BE16, 0, 0]: [00] (taken) and, 100 ticks
//        later, [00] again (locked). 0x33 UNLOCK_PREEMPTION: 0x80.
//   0x19 POWEROFF: 0x80, then the link drops `powerOffDropMs` later.
//   0x1A DEEP_SLEEP: 0x80 with the 6-byte MAC; the panel then sleeps deeply
//        and ignores every frame until a magic packet for its MAC comes on
//        the broadcast or command channel (logged with the note "magic
//        packet", not as a frame error).
//   0x6F READ_CUSTOM_USER_ROM: 0x80 with the 512 bytes.
//   0x6E WRITE_CUSTOM_USER_ROM [512 bytes]: stores them and answers 0x80
//        (a payload of another length answers 0xC2).
// Refusals, silence, short payloads and busy answers come from the fault
// plan of SimQ2PanelControl.
//
// Reaching it: the C function SimQ2PowerControl (kSimQ2PowerControlExport)
// of SimConnection.so for the panel at "q2", SimQ2PowerControlOf
// (kSimQ2PowerControlOfExport) for the panel at an address. Threads: any.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace simq2 {

struct SimQ2PowerState {
    bool userExposure = false;
    bool selfCapture = false;
    bool autoSleep = false;
    bool active = true;
    bool syncboxHeld = false;
    bool locked = false;
    bool deepSleep = false;
    bool poweredOff = false;
    int32_t magicPackets = 0;   ///< magic packets for this panel's MAC
    int32_t ignoredFrames = 0;  ///< frames that came while it slept deeply
    std::array<uint8_t, 6> mac{{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
    std::vector<uint8_t> customRom; ///< 512 bytes
    uint32_t powerOffDropMs = 10;   ///< from the power-off answer to the link's drop
    bool changeNextWrite = false;   ///< the next custom ROM write is stored with byte 511 inverted
};

class ISimQ2PowerControl {
public:
    virtual SimQ2PowerState State() const = 0;
    virtual void SetMac(const std::array<uint8_t, 6>& mac) = 0;
    /// False, with nothing changed, unless `rom` holds 512 bytes.
    virtual bool SetCustomRom(const std::vector<uint8_t>& rom) = 0;
    /// The next write is stored changed, so that its read-back differs.
    virtual void ChangeNextCustomRomWrite() = 0;
    virtual void SetPowerOffDropMs(uint32_t ms) = 0;
    /// The panel falls into deep sleep as after a deep-sleep request.
    virtual void SetDeepSleep(bool deepSleep) = 0;

protected:
    ~ISimQ2PowerControl() = default;
};

extern "C" {
typedef ISimQ2PowerControl* (*SimQ2PowerControlFn)();
typedef ISimQ2PowerControl* (*SimQ2PowerControlOfFn)(const char* address);
}

constexpr const char* kSimQ2PowerControlExport = "SimQ2PowerControl";
constexpr const char* kSimQ2PowerControlOfExport = "SimQ2PowerControlOf";

} // namespace simq2
