// Test seams of a CDetectorQ1 that its public surface does not give: the
// command link's stand-in (Q1LinkSeam: the requests sent, the
// acknowledgements the step checks read, the connection object), the
// host's free room that the gate checks before a template flow, and reads
// of the image path's state (the retransfer controller, the composer, the
// current image and its record, the pending flag, the dropped-frame counts,
// the held images).
//
// They are protected members of CDetectorQ1: they are named through a class
// derived from the detector, which is never made. Set and read them between
// the client's calls, never while a task runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "drivers/q1/detector/DetectorQ1.h"
#include "testing/FakeHostResources.h"

namespace q1 {

class CDetectorQ1TestAccess {
    /// Names the protected seams: a pointer to a protected member, formed in
    /// the scope of a class derived from the detector, applies to any
    /// detector.
    struct Seams : CDetectorQ1 {
        static auto LinkSeamOf() { return &Seams::LinkSeam; }
        static auto UseHostResourcesOf() { return &Seams::UseHostResources; }
        static auto RetransferOf() { return &Seams::Retransfer; }
        static auto FrameComposerOf() { return &Seams::FrameComposer; }
        static auto CurrentImageOf() { return &Seams::CurrentImage; }
        static auto CurrentFrameInfoOf() { return &Seams::CurrentFrameInfo; }
        static auto ImagePendingOf() { return &Seams::ImagePending; }
        static auto ExtraFramesDroppedOf() { return &Seams::ExtraFramesDropped; }
        static auto PendingFramesDroppedOf() { return &Seams::PendingFramesDropped; }
        static auto HeldImageCountOf() { return &Seams::HeldImageCount; }
    };

public:
    static Q1LinkSeam& LinkSeam(CDetectorQ1& detector) { return (detector.*Seams::LinkSeamOf())(); }

    /// Gives the detector a fake host whose free room the test sets (plenty
    /// of disk and memory until it does); the detector owns it.
    static fpdtest::FakeHostResources& FakeHost(CDetectorQ1& detector)
    {
        auto fake = std::make_unique<fpdtest::FakeHostResources>();
        fpdtest::FakeHostResources& kept = *fake;
        (detector.*Seams::UseHostResourcesOf())(std::move(fake));
        return kept;
    }

    // Reads of the image path's state.
    static const CRetransController& Retransfer(const CDetectorQ1& detector)
    {
        return (detector.*Seams::RetransferOf())();
    }
    static IImageComposer* FrameComposer(const CDetectorQ1& detector)
    {
        return (detector.*Seams::FrameComposerOf())();
    }
    static const CDetectorQ1::Image& CurrentImage(const CDetectorQ1& detector)
    {
        return (detector.*Seams::CurrentImageOf())();
    }
    static const FpdCaliFrameInfo& CurrentFrameInfo(const CDetectorQ1& detector)
    {
        return (detector.*Seams::CurrentFrameInfoOf())();
    }
    static bool ImagePending(const CDetectorQ1& detector) { return (detector.*Seams::ImagePendingOf())(); }
    static uint32_t ExtraFramesDropped(const CDetectorQ1& detector)
    {
        return (detector.*Seams::ExtraFramesDroppedOf())();
    }
    static uint32_t PendingFramesDropped(const CDetectorQ1& detector)
    {
        return (detector.*Seams::PendingFramesDroppedOf())();
    }
    static size_t HeldImageCount(CDetectorQ1& detector) { return (detector.*Seams::HeldImageCountOf())(); }
};

} // namespace q1
