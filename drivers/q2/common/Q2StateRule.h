// The detector-state rule of the drivers that speak Q2 frames: how a task's
// own request and the panel's sleep or wake push set Attr_State, with the
// quiet times after the panel's last sleep or wake switch. Brisa's
// CDetectorQ2::ChangeState and Corvo's CDetectorQ2::UpdateDetectorState are
// this rule over their detector (IQ2StateHost); MarkBusy, MarkReady and
// RestoreState of both are requests of the driver's own. CQ2StateHostBase
// is the part of such a host that the drivers share: their scalars and
// their machine's numbers passed in, the detector itself behind three
// operations.
//
// Ownership: stateless; the host is the detector's and outlives the call.
// Threads: any (a machine's, the receive path's, the command gate's); what it
// reads and changes are the host's attributes and atomics.
#pragma once

#include <atomic>
#include <cstdint>

namespace q2 {

/// A sleep push is taken only when this long has passed since the panel's
/// last sleep or wake switch, ms.
inline constexpr uint32_t kSleepPushQuietMs = 12000;
/// A wake push (Ready from the panel while the detector sleeps) is taken
/// only when this long has passed since that switch, ms.
inline constexpr uint32_t kWakePushQuietMs = 6000;

/// Where the main machine is, as far as the rule tells places apart.
enum class Q2MachinePlace {
    kDisconnected, ///< the machine's disconnected state: the detector state is Unknown
    kReady,        ///< the machine's Ready state
    kElsewhere,
};

/// What the rule reads and changes of a detector. Any thread.
class IQ2StateHost {
public:
    /// Where the main machine is now.
    virtual Q2MachinePlace StateMachinePlace() = 0;
    /// Attr_State now, and Attr_State set through CDetectorBase::SetDetectorState.
    virtual int32_t CurrentState() = 0;
    virtual void SetState(int32_t state) = 0;
    /// A Ready asked while Attr_State is Unknown: a connect that waits for
    /// the detector's first Ready ends as succeeded, unless a panel task of
    /// the host's still runs (the host clears the wait once it ends it).
    virtual void EndPendingConnect() = 0;
    /// Keeps `state`, the one a Busy leaves, as the one to return to.
    virtual void SaveStateLeft(int32_t state) = 0;
    /// The tick of the panel's last sleep or wake switch, and its new stamp.
    virtual uint32_t SleepWakeTick() = 0;
    virtual void StampSleepWake(uint32_t tick) = 0;
    /// Posts the main machine's message that the panel sleeps, or is awake.
    virtual void PostPanelSleeping() = 0;
    virtual void PostPanelAwake() = 0;

protected:
    ~IQ2StateHost() = default;
};

/// What differs between the drivers in the shared part of their host: the
/// detector's scalars (the host's; they outlive it) and its main machine's
/// numbers.
struct Q2StateHostParts {
    /// A command the panel goes on with, 0 none.
    std::atomic<int32_t>& backgroundCommand;
    /// The connect ends at the detector's first Ready.
    std::atomic<bool>& connectPendingReady;
    /// The state a Busy left.
    std::atomic<int32_t>& savedDetectorState;
    /// The tick of the panel's last sleep or wake switch.
    std::atomic<uint32_t>& sleepWakeTick;
    /// The main machine's disconnected and Ready states.
    int32_t disconnectedState;
    int32_t readyState;
    /// The main machine's messages that the panel sleeps, or is awake.
    uint32_t panelSleepingMessage;
    uint32_t panelAwakeMessage;
};

/// IQ2StateHost over a driver's scalars: the machine's place by its two
/// states, the pending connect ended while no background command runs, the
/// state left, the switch tick and the two posts. The detector gives its
/// machine's state, Attr_State, the connect's success and its posts.
class CQ2StateHostBase : public IQ2StateHost {
public:
    explicit CQ2StateHostBase(const Q2StateHostParts& parts) : m_parts(parts) {}
    Q2MachinePlace StateMachinePlace() final;
    /// The connect succeeds while no background command runs.
    void EndPendingConnect() final;
    void SaveStateLeft(int32_t state) final;
    uint32_t SleepWakeTick() final;
    void StampSleepWake(uint32_t tick) final;
    void PostPanelSleeping() final;
    void PostPanelAwake() final;

protected:
    ~CQ2StateHostBase() = default;
    /// The main machine's state now.
    virtual int32_t MachineState() = 0;
    /// The connect waiting for the first Ready succeeds.
    virtual void SucceedConnect() = 0;
    /// Posts `message` to the main machine.
    virtual void PostToMachine(uint32_t message) = 0;

private:
    Q2StateHostParts m_parts;
};

/// Sets Attr_State for `state` (an Enm_DetectorState item):
/// - in the machine's disconnected state: Unknown, whatever was asked;
/// - a Ready while Attr_State is Unknown first ends a connect waiting for it
///   (EndPendingConnect);
/// - the driver's own request (`fromPanel` false): a Busy from another state
///   keeps the state it leaves; then the state asked is set;
/// - the panel's Sleeping: taken in the machine's Ready state once
///   kSleepPushQuietMs has passed (the sleeping message posted), else
///   nothing;
/// - the panel's Ready while Sleeping, once kWakePushQuietMs has passed:
///   the switch stamped, the awake message posted, then the rule again as
///   the driver's own Ready;
/// - any other panel push: while Attr_State is Unknown in the machine's
///   Ready state, the rule again as the driver's own Ready; else nothing.
void ApplyStateRule(IQ2StateHost& host, int32_t state, bool fromPanel);

} // namespace q2
