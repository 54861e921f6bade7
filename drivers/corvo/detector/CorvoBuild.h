// CorvoBuild: what tells the two builds of the Corvo driver apart. Each
// plug-in hands its detector object the value of its build; the driver's
// code reads these fields and never the build switch itself. Constant data,
// any thread.
#pragma once

#include <array>
#include <cstdint>

namespace corvo {

struct CorvoBuild {
    const char* name;    ///< the plug-in's version-block name
    const char* version; ///< the plug-in's file version
    /// The values of Attr_UROM_ProductNo for which the gate takes
    /// Cmd_AecPreExp.
    std::array<int32_t, 2> aecPreExpProducts;
    /// An image-channel break reported while an image is received is handled
    /// (not only logged), and every connection-state report is logged first.
    bool handlesImageBreakWhileReceiving;
    /// The configuration block's free-sync sub-flow 3 is kept (else it
    /// decodes as 1).
    bool keepsFreesyncSubFlow3;
};

inline constexpr CorvoBuild kCorvoFirstBuild{"Corvo_1", "4.1.0.7921", {37, 32}, false, false};
inline constexpr CorvoBuild kCorvoSecondBuild{"Corvo_2", "4.1.0.7921", {62, 59}, true, true};

} // namespace corvo
