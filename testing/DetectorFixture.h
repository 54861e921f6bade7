// What the fixtures of a driver's detector object made in the test's own
// process share: the parameter records a client builds for Invoke, and a
// fixture with the work directory, the recording client and the detector,
// read back through IDetector and taken down by the driver's own fixture.
//
// Ownership: the fixture owns the work directory; the detector is the
// driver fixture's to make (Create) and to take down (Destroy, from
// TearDown). Threads: the test's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "testing/EventRecorder.h"
#include "testing/TestWorkDir.h"

namespace fpdtest {

/// Parameter records as a client builds them.
inline FpdParam IntArg(int32_t value)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = MakeIntValue(value);
    return param;
}

inline FpdParam TextArg(const std::string& text)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value.type = FpdValueType_Text;
    WriteTextFieldZ(param.value.text, sizeof(param.value.text), text);
    return param;
}

inline FpdParam BlockArg(void* data, int32_t length)
{
    FpdParam param{};
    param.kind = FpdParamKind_Block;
    param.blockLength = length;
    param.block = data;
    return param;
}

/// `Detector` is the driver's detector class (an IDetector).
template <class Detector>
class DetectorFixture : public ::testing::Test {
protected:
    void TearDown() override { Destroy(); }
    /// Takes the detector down (nothing when there is none).
    virtual void Destroy() = 0;

    /// An integer attribute as a client reads it.
    int32_t Read(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        return value.intValue;
    }

    /// The detector's "Detector.log".
    std::string Log() { return m_dir->Log(); }

    EventRecorder m_client;
    std::unique_ptr<TestWorkDir> m_dir;
    Detector* m_detector = nullptr;
};

} // namespace fpdtest
