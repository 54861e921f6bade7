/*
 * Checks that MakeNetProbe builds the Linux probe while no maker is installed and the fake one
 * while MakeFake is.
 */
#include <memory>

#include <gtest/gtest.h>

#include "platform/linuxnet/LinuxNetProbe.h"
#include "platform/net/FakeNetProbe.h"
#include "platform/net/NetProbeSource.h"

namespace {

std::unique_ptr<platform::INetProbe> MakeFake() { return std::make_unique<platform::FakeNetProbe>(); }

TEST(NetProbeSourceTest, DriversGetTheSystemsProbeUnlessATestInstalledItsMaker)
{
    // This program installs nothing: what a driver plug-in in production gets.
    ASSERT_EQ(platform::InstalledNetProbeMaker(), nullptr);
    // The temporary owner lives until the full expression ends, so the cast reads a live probe.
    EXPECT_NE(dynamic_cast<platform::LinuxNetProbe*>(platform::MakeNetProbe().get()), nullptr);

    platform::SetNetProbeMaker(&MakeFake);
    EXPECT_EQ(platform::InstalledNetProbeMaker(), &MakeFake);
    EXPECT_NE(dynamic_cast<platform::FakeNetProbe*>(platform::MakeNetProbe().get()), nullptr);

    // Null takes the maker out again.
    platform::SetNetProbeMaker(nullptr);
    EXPECT_NE(dynamic_cast<platform::LinuxNetProbe*>(platform::MakeNetProbe().get()), nullptr);
}

} // namespace
