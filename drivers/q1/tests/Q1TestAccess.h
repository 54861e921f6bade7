// Test seams of a CDetectorQ1 that its public surface does not give: the
// command link's stand-in (Q1LinkSeam: the requests sent, the
// acknowledgements the step checks read, the connection object) and the
// host's free room that the gate checks before a template flow. The image
// path's state is read through the image channel flow's public reads
// (Flows().ImageChannel()).
//
// They are protected members of CDetectorQ1: they are named through a class
// derived from the detector, which is never made. Set and read them between
// the client's calls, never while a task runs.
#pragma once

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
};

} // namespace q1
