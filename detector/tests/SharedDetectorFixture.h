// A fixture whose tests share one initialised test detector and its work
// directory (one per test suite): for tests that only read, or that check
// what they write themselves. `Base` is the GoogleTest fixture base
// (::testing::Test, or ::testing::TestWithParam<Case> for a table).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "detector/tests/TestDetector.h"
#include "testing/TestWorkDir.h"

template <class Base = ::testing::Test>
class SharedDetectorFixture : public Base {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TestWorkDir>(TestConfigText().c_str());
        s_detector = std::make_unique<CTestDetector>();
        ASSERT_EQ(s_detector->Initialize(s_dir->Path().c_str(), nullptr, 1), 0);
    }
    static void TearDownTestSuite()
    {
        s_detector.reset();
        s_dir.reset();
    }

    /// Runs `call` and returns what it added to the log.
    template <class Call>
    static std::string LogOf(Call call)
    {
        const size_t before = s_dir->Log().size();
        call();
        return After(s_dir->Log(), before);
    }

    static inline std::unique_ptr<TestWorkDir> s_dir;
    static inline std::unique_ptr<CTestDetector> s_detector;
};

/// The test name of a table case: its `name` member.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}
