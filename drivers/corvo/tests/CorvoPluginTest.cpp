// Corvo_V1.so and Corvo_V2.so as a client meets them: loaded by name, created
// through their exports on a temporary work directory (product 12) with
// SimConnection (no panel) and SimCalibration, driven through IDetector only;
// and both loaded in one process with Brisa.so and StubDetector.so.
#include <gtest/gtest.h>

#include <dirent.h>

#include <array>
#include <memory>
#include <set>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/tests/ElfExports.h"
#include "fpd/IDetector.h"
#include "framework/plugins/SysDll.h"
#include "testing/EventRecorder.h"
#include "testing/Polling.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace {

/// One loaded driver plug-in and its two exports.
struct DriverLibrary {
    explicit DriverLibrary(const std::string& fileName)
    {
        library.Load(fileName);
        create = reinterpret_cast<CreateDetectorObjFn>(library.Symbol("CreateDetectorObj"));
        destroy = reinterpret_cast<DestroyDetectorObjFn>(library.Symbol("DestroyDetectorObj"));
    }
    sysutil::sysdll library;
    CreateDetectorObjFn create = nullptr;
    DestroyDetectorObjFn destroy = nullptr;
};

int OpenDescriptorCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

int32_t FsmState(IDetector* detector)
{
    FpdAttrValue value{};
    return detector->GetAttr(ids::Attr_FsmState, &value) == 0 ? value.intValue : -1;
}

class CorvoPluginTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        m_driver = std::make_unique<DriverLibrary>(GetParam());
        ASSERT_NE(m_driver->create, nullptr);
        ASSERT_NE(m_driver->destroy, nullptr);
    }

    EventRecorder m_client;
    std::unique_ptr<DriverLibrary> m_driver;
};

TEST_P(CorvoPluginTest, ExportsExactlyItsTwoFunctions)
{
    const std::set<std::string> expected{"CreateDetectorObj", "DestroyDetectorObj"};
    EXPECT_EQ(ElfExportedNames(sysutil::sysdll::LoadingModuleFolder() + "/" + GetParam()), expected);
}

TEST_P(CorvoPluginTest, StartsDisconnectedAndLogsItsStart)
{
    TestWorkDir dir(TestConfigText().c_str());
    IDetector* detector = m_driver->create(dir.Path().c_str(), &EventRecorder::Callback, 9);
    ASSERT_NE(detector, nullptr);
    // The start is one posted message away: no tick has to pass.
    EXPECT_TRUE(WaitUntil([&] { return FsmState(detector) == 7; }, 2000));
    EXPECT_TRUE(WaitUntil([&] { return Contains(dir.Log(), "CDetectorQ2::OnFsmInit "); }));
    EXPECT_TRUE(Contains(dir.Log(), "Initialize detector object completed, ID = 9")) << dir.Log();
    m_driver->destroy(detector);
}

TEST_P(CorvoPluginTest, MissingConfigGivesNullAndLeavesNoThread)
{
    const int before = ThreadCount();
    TestWorkDir dir;
    EXPECT_EQ(m_driver->create(dir.Path().c_str(), &EventRecorder::Callback, 9), nullptr);
    EXPECT_EQ(ThreadCount(), before);
}

TEST_P(CorvoPluginTest, RepeatedCreationAndDestructionLeavesNoThreadOrDescriptor)
{
    // A first detector may start threads and open files that live as long
    // as the process (the sanitizer's own, a plug-in's shared worker):
    // counted from after it.
    {
        TestWorkDir dir(TestConfigText().c_str());
        IDetector* detector = m_driver->create(dir.Path().c_str(), &EventRecorder::Callback, 9);
        ASSERT_NE(detector, nullptr);
        m_driver->destroy(detector);
    }
    const int threads = ThreadCount();
    const int descriptors = OpenDescriptorCount();
    TestWorkDir dir(TestConfigText().c_str());
    // 25 rounds of each build: 50 in all.
    for (int round = 0; round < 25; ++round) {
        IDetector* detector = m_driver->create(dir.Path().c_str(), &EventRecorder::Callback, 9);
        ASSERT_NE(detector, nullptr) << round;
        EXPECT_GE(ThreadCount(), threads + 1); // the machine's job at least
        m_driver->destroy(detector);
        ASSERT_EQ(ThreadCount(), threads) << "round " << round;
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoPluginTest, ::testing::Values("Corvo_V1.so", "Corvo_V2.so"),
                         [](const auto& info) { return std::string(info.param).substr(0, 8); });

TEST(CorvoPluginsTogetherTest, EachDestroyLeavesNullAndTheOtherDriversObjectsAlone)
{
    EventRecorder client;
    const std::array<const char*, 4> names{"Corvo_V1.so", "Corvo_V2.so", "Brisa.so", "StubDetector.so"};
    std::array<std::unique_ptr<DriverLibrary>, 4> drivers;
    std::array<std::unique_ptr<TestWorkDir>, 4> dirs;
    std::array<IDetector*, 4> objects{};
    for (size_t i = 0; i < names.size(); ++i) {
        drivers[i] = std::make_unique<DriverLibrary>(names[i]);
        ASSERT_NE(drivers[i]->create, nullptr) << names[i];
        dirs[i] = std::make_unique<TestWorkDir>(TestConfigText().c_str());
        objects[i] = drivers[i]->create(dirs[i]->Path().c_str(), &EventRecorder::Callback, static_cast<int32_t>(i));
        ASSERT_NE(objects[i], nullptr) << names[i];
    }
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        drivers[i]->destroy(nullptr);
        for (size_t j = 0; j < names.size(); ++j)
            if (j != i) drivers[i]->destroy(objects[j]);
    }
    for (size_t j = 0; j < names.size(); ++j) {
        SCOPED_TRACE(names[j]);
        FpdAttrValue value{};
        EXPECT_EQ(objects[j]->GetAttr(ids::Cfg_RemotePort, &value), 0); // still alive
        EXPECT_FALSE(Contains(dirs[j]->Log(), "CDetectorBase::Destory"));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        drivers[i]->destroy(objects[i]);
        EXPECT_TRUE(Contains(dirs[i]->Log(), "CDetectorBase::Destory")) << names[i];
    }
}

} // namespace

} // namespace corvo
