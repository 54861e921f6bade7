// The service object served in this process: a block the test maps itself
// (anonymous memory of the block's size, zero until touched), a recording
// fake detector, and the protected steps of CDetService opened to the test,
// so that one lane pass, one Invoke or one event can be run and looked at.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fpd/DetServiceMailbox.h"
#include "fpd/FpdResult.h"
#include "host/DetService.h"

/// The block, mapped for one test.
/// `unit` written `times` times in a row.
inline std::string Repeat(const std::string& unit, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i) text += unit;
    return text;
}

class TestBlock {
public:
    TestBlock()
    {
        void* address = ::mmap(nullptr, sizeof(DetServiceMailbox), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        m_block = address == MAP_FAILED ? nullptr : static_cast<DetServiceMailbox*>(address);
    }
    ~TestBlock()
    {
        if (m_block != nullptr) ::munmap(m_block, sizeof(DetServiceMailbox));
    }
    TestBlock(const TestBlock&) = delete;
    TestBlock& operator=(const TestBlock&) = delete;

    DetServiceMailbox* get() const { return m_block; }
    DetServiceMailbox* operator->() const { return m_block; }

private:
    DetServiceMailbox* m_block = nullptr;
};

/// An Invoke parameter as the detector saw it during the call.
struct SeenParam {
    int32_t kind = 0;
    int32_t blockLength = 0;
    const void* block = nullptr;
    std::vector<uint8_t> bytes; ///< the block's bytes when it had an address
};

/// A detector that records each call in order and answers with `result`.
/// The list operations write a recognisable entry at every index they are
/// given, so a test sees how far they wrote.
class RecordingDetector : public IDetector {
public:
    static constexpr int32_t kResult = 4242;

    void OnDeviceFound(const FpdDeviceInfo* device) override
    {
        Record("OnDeviceFound " + std::string(device->serialNumber, strnlen(device->serialNumber, 64)));
    }
    int32_t GetAttr(int32_t attrId, FpdAttrValue* value) override
    {
        Record("GetAttr " + std::to_string(attrId));
        value->type = FpdValueType_Int;
        value->intValue = attrId * 2;
        return kResult;
    }
    int32_t SetAttr(int32_t attrId, const FpdAttrValue* value) override
    {
        Record("SetAttr " + std::to_string(attrId));
        return kResult;
    }
    int32_t Invoke(int32_t cmdId, FpdParam* params, int32_t count) override
    {
        std::vector<SeenParam> seen;
        for (int32_t i = 0; i < count; ++i) {
            SeenParam param;
            param.kind = params[i].kind;
            param.blockLength = params[i].blockLength;
            param.block = params[i].block;
            if (param.kind == FpdParamKind_Block && param.block != nullptr && param.blockLength > 0)
                param.bytes.assign(static_cast<const uint8_t*>(param.block),
                                   static_cast<const uint8_t*>(param.block) + param.blockLength);
            seen.push_back(std::move(param));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("Invoke " + std::to_string(cmdId) + " " + std::to_string(count));
        m_invokeParams = std::move(seen);
        return kResult;
    }
    int32_t Abort() override
    {
        Record("Abort");
        return kResult;
    }
    int32_t GetAttrCount(int32_t* count) override
    {
        Record("GetAttrCount");
        *count = 693;
        return kResult;
    }
    int32_t GetAttrIDList(int32_t* ids, int32_t count) override
    {
        Record("GetAttrIDList " + std::to_string(count));
        for (int32_t i = 0; i < count; ++i) ids[i] = i + 1;
        return kResult;
    }
    int32_t GetAttrInfo(int32_t attrId, FpdAttrInfo* info) override
    {
        Record("GetAttrInfo " + std::to_string(attrId));
        info->id = attrId;
        return kResult;
    }
    int32_t GetCmdCount(int32_t* count) override
    {
        Record("GetCmdCount");
        *count = 112;
        return kResult;
    }
    int32_t GetCmdList(FpdCmdInfo* list, int32_t count) override
    {
        Record("GetCmdList " + std::to_string(count));
        for (int32_t i = 0; i < count; ++i) list[i].id = i + 1;
        return kResult;
    }
    int32_t GetCmdParamCount(int32_t cmdId, int32_t* count) override
    {
        Record("GetCmdParamCount " + std::to_string(cmdId));
        *count = 3;
        return kResult;
    }
    int32_t GetCmdParamInfo(int32_t cmdId, FpdCmdParamInfo* info, int32_t count) override
    {
        Record("GetCmdParamInfo " + std::to_string(cmdId) + " " + std::to_string(count));
        for (int32_t i = 0; i < count; ++i) info[i].valueType = i + 1;
        return kResult;
    }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<SeenParam> InvokeParams()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_invokeParams;
    }

private:
    void Record(std::string call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<SeenParam> m_invokeParams;
};

/// CDetService with its steps callable from the test.
class ServiceUnderTest : public CDetService {
public:
    using CDetService::Beat;
    using CDetService::BeginServing;
    using CDetService::FastLaneProc;
    using CDetService::ForwardEvent;
    using CDetService::HeartbeatPass;
    using CDetService::MainLaneProc;
    using CDetService::ServeInvoke;
    using CDetService::SetTakeRecheck;
    using CDetService::StartLanes;

    /// "Service.Log" as Create would open it.
    void OpenLog(const std::string& path) { CreateLogger(path); }
};

/// A service serving a test block with a recording detector; lanes not
/// started unless a test starts them.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_block.get(), nullptr);
        m_service = std::make_unique<ServiceUnderTest>();
        m_service->BeginServing(m_block.get(), &m_detector);
    }
    void TearDown() override { m_service.reset(); }

    /// Sets `flag` to 1 as a client does.
    static void Raise(int32_t& flag) { MailboxStore(flag, 1); }

    /// Fires one event on a thread of its own, as a driver does, waits until
    /// it is pending, lets `inspect` look at the block, then takes it; the
    /// firing call must return after that.
    void FireAndTake(const std::function<void()>& fire, const std::function<void()>& inspect)
    {
        std::atomic<bool> returned{false};
        std::thread driver([&] {
            fire();
            returned = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (MailboxLoad(m_block->event.pending) != 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (MailboxLoad(m_block->event.pending) != 1) {
            ADD_FAILURE() << "the event never became pending";
            m_service->Terminate(); // ends the wait of an event that came after all
            driver.join();
            return;
        }
        // The host waits for the client: nothing returns before the take.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(returned.load());
        inspect();
        MailboxStore(m_block->event.pending, 0);
        driver.join();
        EXPECT_TRUE(returned.load());
    }

    TestBlock m_block;
    RecordingDetector m_detector;
    std::unique_ptr<ServiceUnderTest> m_service;
};
