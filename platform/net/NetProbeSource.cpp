// The test seam of the network probe; in the shared platform library.
#include "platform/net/NetProbeSource.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<NetProbeMaker> g_maker{nullptr};
} // namespace

void SetNetProbeMaker(NetProbeMaker maker) { g_maker.store(maker, std::memory_order_release); }

NetProbeMaker InstalledNetProbeMaker() { return g_maker.load(std::memory_order_acquire); }

} // namespace platform
