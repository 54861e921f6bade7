// Test seams of a CDetectorQ2 that its public surface does not give: the
// main and image state machines held still, the host network the checks
// see, and the first step of the destructor. Everything else a test reads or
// sets through the detector's own surface (Records, Shared, Link, StepWaits,
// Flows).
//
// ParkMainMachine replaces Q2_FSM by the test kit's parked machine
// (testing/ParkedMachine.h), put in the given state: what the detector posts
// to it stays in its queue, and PostedToMain takes it out.
//
// The image machine's seams are protected members of CDetectorQ2: they are
// named through a class derived from the detector, which is never made.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/Q2Flows.h"
#include "drivers/q2/proto/DeviceConfigMapping.h"
#include "fpd/FpdConnParams.h"
#include "fpd/IFpdConnection.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/fsm/Job.h"
#include "platform/net/FakeNetProbe.h"
#include "testing/ParkedMachine.h"

namespace q2 {

class CDetectorQ2TestAccess {
    /// Names the protected seams: a pointer to a protected member, formed in
    /// the scope of a class derived from the detector, applies to any
    /// detector.
    struct Seams : CDetectorQ2 {
        static auto ImageFsmOf() { return &Seams::ImageFsm; }
        static auto ReplaceImageFsmOf() { return &Seams::ReplaceImageFsm; }
        static auto BeginDestructionOf() { return &Seams::BeginDestruction; }
    };

public:
    static void ParkMainMachine(CDetectorQ2& detector, uint32_t state)
    {
        fpdtest::ParkedMachine::ParkMainMachine(detector, static_cast<int32_t>(state));
    }

    /// The messages posted to the parked machine since the last call.
    static std::vector<uint32_t> PostedToMain(CDetectorQ2& detector)
    {
        std::vector<uint32_t> posted;
        for (const FsmMessage& message : MessagesPostedToMain(detector)) posted.push_back(message.message);
        return posted;
    }

    /// The same with their data: Data() and DataEx() read what was posted.
    static std::vector<FsmMessage> MessagesPostedToMain(CDetectorQ2& detector)
    {
        return fpdtest::ParkedMachine::PostedToMain(detector);
    }

    /// Moves the running Q2_FSM into `state` without running an action: the
    /// rows of that state and of kAnyState take the next messages.
    static void SetMainState(CDetectorQ2& detector, uint32_t state)
    {
        fpdtest::ParkedMachine::SetMainState(detector, static_cast<int32_t>(state));
    }
    static CFsm* MainMachine(CDetectorQ2& detector) { return fpdtest::ParkedMachine::MainMachine(detector); }

    /// The highest state of the running Q2_FSM that has neither transition
    /// rows nor a state row, so that no message moves the machine there; 0
    /// when every state has some.
    static uint32_t StateWithoutRows(CDetectorQ2& detector)
    {
        CFsm* fsm = MainMachine(detector);
        if (fsm == nullptr || fsm->Block() == nullptr) return 0;
        const FsmControlBlock& b = *fsm->Block();
        for (uint32_t state = kFsmStateCount - 1; state > 4; --state)
            if (b.transitionIndex[state] == nullptr && b.stateIndex[state] == nullptr) return state;
        return 0;
    }

    /// Gives the detector's host network checks `probe` in place of the
    /// running system's.
    static void SetNetProbe(CDetectorQ2& detector, std::unique_ptr<platform::INetProbe> probe)
    {
        detector.WithNetProbe([&](std::unique_ptr<platform::INetProbe>& slot) { slot = std::move(probe); });
    }
    /// The interfaces flushed so far by the FakeNetProbe given with
    /// SetNetProbe (empty for another probe).
    static std::vector<uint32_t> FlushedInterfaces(CDetectorQ2& detector)
    {
        std::vector<uint32_t> flushed;
        detector.WithNetProbe([&](std::unique_ptr<platform::INetProbe>& slot) {
            if (const auto* fake = dynamic_cast<const platform::FakeNetProbe*>(slot.get())) flushed = fake->flushed;
        });
        return flushed;
    }

    /// The first step of the destructor: the sinks return at once from now on.
    static void BeginDestruction(CDetectorQ2& detector) { (detector.*Seams::BeginDestructionOf())(); }

    /// Decodes `block` into the user-ROM and factory-ROM records as read,
    /// as the configuration reads do.
    static void DecodeRom(CDetectorQ2& detector, const DeviceConfigBlock& block)
    {
        DecodeDeviceConfig(block, detector.Records().userRom);
        DecodeDeviceConfig(block, detector.Records().factoryRom);
    }

    /// Connects the loaded connection plug-in with `params`, the detector as its sink.
    static int32_t Connect(CDetectorQ2& detector, const FpdConnParams& params)
    {
        IFpdConnection* connection = detector.Connection();
        return connection != nullptr ? connection->Connect(&params, &detector) : -1;
    }
    /// Parks `frame` as the receive side would, whatever its parking rules say.
    static void Park(CDetectorQ2& detector, const std::vector<uint8_t>& frame)
    {
        detector.Link().Responses().Park(frame.data(), static_cast<uint32_t>(frame.size()));
    }

    /// Replaces Q2_FSM_II by a machine without rows and without a thread, in
    /// `state`, as ParkMainMachine does for Q2_FSM: what the detector posts
    /// to it stays in its queue.
    static void ParkImageMachine(CDetectorQ2& detector, uint32_t state)
    {
        if (std::unique_ptr<CFsm> fsm =
                fpdtest::ParkedMachine::Make(detector, static_cast<int32_t>(state), "parked image"))
            (detector.*Seams::ReplaceImageFsmOf())(std::move(fsm));
    }
    static CFsm* ImageMachine(CDetectorQ2& detector) { return (detector.*Seams::ImageFsmOf())(); }
    static std::vector<FsmMessage> MessagesPostedToImage(CDetectorQ2& detector)
    {
        return fpdtest::ParkedMachine::Posted(ImageMachine(detector));
    }
    /// The messages posted to the parked image machine since the last call.
    static std::vector<FsmMessage> PostedToImage(CDetectorQ2& detector) { return MessagesPostedToImage(detector); }
    /// Makes the parked image machine dispatch `event` with its data, as the
    /// actions read it.
    static void SetImageMessage(CDetectorQ2& detector, uint32_t event, uint32_t data, uint32_t dataEx)
    {
        if (CFsm* fsm = ImageMachine(detector); fsm != nullptr && fsm->Block() != nullptr)
            fsm->Block()->currentMessage = FsmMessage{16, event, data, dataEx};
    }

    // Exposure and power control, and the custom user ROM.
    static void SetCustomRom(CDetectorQ2& detector, const std::array<uint8_t, 512>& data,
                             const std::array<uint8_t, 512>& mask)
    {
        detector.Shared().customRomData = std::make_unique<std::array<uint8_t, 512>>(data);
        detector.Shared().customRomMask = std::make_unique<std::array<uint8_t, 512>>(mask);
    }
    static bool HasCustomRomBuffers(CDetectorQ2& detector)
    {
        return detector.Shared().customRomData || detector.Shared().customRomMask ||
               detector.Flows().PowerControl().HoldsCustomRomRead();
    }
};

} // namespace q2
