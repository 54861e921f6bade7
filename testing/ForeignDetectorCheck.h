// What every driver's DestroyDetectorObj must leave alone: a null pointer,
// and the object of another driver loaded in the same process (here the
// stub driver's), which stays alive and unlogged until its own driver
// destroys it.
#pragma once

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "fpd/IDetector.h"
#include "framework/plugins/SysDll.h"
#include "testing/EventRecorder.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"

inline void ExpectDestroyLeavesNullAndOtherDriversObjectsAlone(DestroyDetectorObjFn destroy)
{
    destroy(nullptr);

    sysutil::sysdll stubLibrary;
    stubLibrary.Load("StubDetector.so");
    auto createStub = reinterpret_cast<CreateDetectorObjFn>(stubLibrary.Symbol("CreateDetectorObj"));
    auto destroyStub = reinterpret_cast<DestroyDetectorObjFn>(stubLibrary.Symbol("DestroyDetectorObj"));
    ASSERT_NE(createStub, nullptr);
    ASSERT_NE(destroyStub, nullptr);
    TestWorkDir dir(TestConfigText().c_str());
    IDetector* stub = createStub(dir.Path().c_str(), &EventRecorder::Callback, 4);
    ASSERT_NE(stub, nullptr);

    destroy(stub);
    FpdAttrValue value{};
    EXPECT_EQ(stub->GetAttr(ids::Cfg_RemotePort, &value), 0); // still alive
    EXPECT_FALSE(Contains(dir.Log(), "CDetectorBase::Destory"));
    destroyStub(stub);
}
