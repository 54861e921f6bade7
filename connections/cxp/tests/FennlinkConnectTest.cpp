// Connect, Close and the small operations of the plug-in, on a small ring,
// against the frame-grabber library stand-in.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "connections/cxp/tests/CxpTestSupport.h"
#include "fpd/FpdResult.h"
#include "framework/util/FileSystem.h"

namespace {

using namespace cxptest;

// Fixture for one plug-in object on the small ring. Each test drives `cxp` from above through its
// interface and from below through `control`, which scripts the library's answers and records the
// calls it gets, while `sink` records what the plug-in hands up and `folder` holds its log.
class FennlinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = KyfgSimControl();
        ASSERT_NE(control, nullptr);
        // Runs before the plug-in is built, so that answers and calls left by an earlier test
        // cannot reach the new object.
        control->Reset();
        cxp = std::make_unique<TestCxp>();
    }
    void TearDown() override
    {
        // The plug-in goes before the reset, so whatever it still holds is given up against the
        // answers it was opened with. It also goes before `sink` and `folder`, which it uses and
        // which live until the fixture is destroyed.
        cxp.reset();
        control->Reset();
    }

    // The trailing slash is required: the plug-in joins its file name to this text without adding
    // a separator.
    std::string WorkDir() const { return folder.Path() + "/"; }
    std::string LogPath() const { return folder.File("Fennlink.log"); }
    std::vector<std::string> Log() const { return LogTexts(LogPath()); }

    // Takes the parameters by value: the work folder is added to the copy, so a test can connect
    // twice with the same `Params` without a second 5001 entry. The list `Get` returns points into
    // that copy, which lives until Connect has returned.
    int32_t Connect(Params params = {})
    {
        params.Text(5001, WorkDir());
        return cxp->Connect(params.Get(), &sink);
    }
    // Names of the recorded calls in order, without the port accesses. Those come from the polling
    // worker at moments no test controls, so an exact comparison with them included would vary
    // from run to run.
    std::vector<std::string> CallNames() const
    {
        std::vector<std::string> names;
        for (const KyfgCall& call : control->Calls())
            if (call.function != "KYFG_ReadPortBlock" && call.function != "KYFG_WritePortBlock")
                names.push_back(call.function);
        return names;
    }

    IKyfgSimControl* control = nullptr;
    TempFolder folder;
    CxpSink sink;
    std::unique_ptr<TestCxp> cxp;
};

// --- Connect's result table -------------------------------------------------

struct ConnectCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Runs after the fixture's reset and before Connect, so it changes just the one answer its row
    // is about.
    std::function<void(IKyfgSimControl&)> setUp;
    // Also decides the expected state: 0 goes with OK and connected, every other value with
    // Unknown and not connected.
    int32_t result;
    const char* line;  // the line that says which step failed; null: none
    const char* level; // its level
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectTableTest : public FennlinkTest, public ::testing::WithParamInterface<ConnectCase> {};

// Checks one row from three sides: the result, the state that must agree with it, and the log. The
// log must open with the start line and end with the row's line, so a step that went on logging
// after the failure would be noticed.
TEST_P(ConnectTableTest, ResultAndLogLine)
{
    const ConnectCase& c = GetParam();
    c.setUp(*control);
    EXPECT_EQ(Connect(), c.result);
    EXPECT_EQ(cxp->GetState(), c.result == 0 ? FpdConnState_OK : FpdConnState_Unknown);
    EXPECT_EQ(cxp->IsConnected(), c.result == 0);
    const auto log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "-------------start connect-------------");
    if (c.line != nullptr) {
        EXPECT_EQ(log.back(), c.line);
    } else {
        EXPECT_EQ(log.size(), 1u) << log.back(); // nothing after the start line
    }
    const auto lines = LogLines(LogPath());
    // The file is read a second time for the levels; equal counts show that both readings saw the
    // same lines before their last entries are compared.
    ASSERT_EQ(lines.size(), log.size());
    EXPECT_EQ(lines.front().level, "ALWAYS");
    if (c.line != nullptr) {
        EXPECT_EQ(lines.back().level, c.level) << c.line;
    }
}

// An answer to the camera listing. The default handle 0x200 is the one the later camera calls are
// expected to carry.
KyfgSimCameraList List(KyStatus status, int32_t count, KyHandle camera = 0x200) { return {status, count, camera}; }

// The rows fix the order of the checks as well as the results. The count comes before the status:
// 0x3003 gives 34 with no camera but 35 with one. The handle comes before the status too: 0x3002
// gives 35 with an invalid handle but 34 with a valid one. 0x3005 to 0x3007 return 20 without a
// line of their own, hence the null entries.
INSTANTIATE_TEST_SUITE_P(
    Connect, ConnectTableTest,
    ::testing::Values(
        ConnectCase{"OpenFails", [](IKyfgSimControl& c) { c.SetOpenResult(kKyInvalidHandle); }, 34,
                    "KYFG_Open failed", "ALARM"},
        ConnectCase{"NoCameraWithBusyStatus", [](IKyfgSimControl& c) { c.SetCameraList(List(0x3003, 0)); }, 34,
                    "device count:0", "WARN"},
        ConnectCase{"NoCameraWithOtherStatus", [](IKyfgSimControl& c) { c.SetCameraList(List(0x3001, 0)); }, 34,
                    "device count:0", "WARN"},
        ConnectCase{"NoCameraWithArgumentStatus", [](IKyfgSimControl& c) { c.SetCameraList(List(0x3005, 0)); },
                    34, "device count:0", "WARN"},
        ConnectCase{"CameraHandleNone",
                    [](IKyfgSimControl& c) { c.SetCameraList(List(0x3002, 1, kKyInvalidHandle)); }, 35,
                    "Maybe device is using", "WARN"},
        ConnectCase{"NotFound", [](IKyfgSimControl& c) { c.SetCameraList(List(0x3002, 1)); }, 34,
                    "No device be found", "WARN"},
        ConnectCase{"Busy", [](IKyfgSimControl& c) { c.SetCameraList(List(0x3003, 1)); }, 35,
                    "Device is busy(occupied)", "WARN"},
        ConnectCase{"Status3005", [](IKyfgSimControl& c) { c.SetCameraList(List(0x3005, 1)); }, 20, nullptr, nullptr},
        ConnectCase{"Status3006", [](IKyfgSimControl& c) { c.SetCameraList(List(0x3006, 1)); }, 20, nullptr, nullptr},
        ConnectCase{"Status3007", [](IKyfgSimControl& c) { c.SetCameraList(List(0x3007, 1)); }, 20, nullptr, nullptr},
        ConnectCase{"OtherStatus", [](IKyfgSimControl& c) { c.SetCameraList(List(0x3010, 1)); }, 2,
                    "UpdateCameraList error:0x3010", "ALARM"},
        ConnectCase{"CameraOpenFails", [](IKyfgSimControl& c) { c.SetCameraOpenStatus(0x3001); }, 34,
                    "CameraOpen failed", "ALARM"},
        ConnectCase{"StreamFails", [](IKyfgSimControl& c) { c.SetStreamCreateStatus(0x3001); }, 38,
                    "StreamCreateAndAlloc failed", "ALARM"},
        ConnectCase{"Succeeds", [](IKyfgSimControl&) {}, 0, "connect succeed", "ALWAYS"}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// The only device is one the scan passes over, so Connect gives up before it opens a grabber and
// before it writes even the start line.
TEST_F(FennlinkTest, NoDeviceGives34AndWritesNoLog)
{
    control->SetDevices({MakeKyfgSimDevice("in use", 1)});
    EXPECT_EQ(Connect(), fpd::kDeviceNotFound);
    EXPECT_FALSE(PathExists(LogPath()));
    EXPECT_TRUE(control->CallsOf("KYFG_Open").empty());
}

// The usable device sits at index 1 behind a skipped one, so an index that was assumed to be 0, or
// counted among usable devices only, would show up in the open call and in the polling.
TEST_F(FennlinkTest, ConnectSetsUpTheCameraAndStream)
{
    control->SetDevices({MakeKyfgSimDevice("flagged", 1), MakeKyfgSimDevice("usable")});
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(cxp->GetState(), FpdConnState_OK);
    EXPECT_TRUE(cxp->IsConnected());
    EXPECT_TRUE(cxp->HasAcquireControl());

    const auto opens = control->CallsOf("KYFG_Open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].args[0], 1); // the index of the device the scan found
    const auto ints = control->CallsOf("KYFG_SetCameraValueInt");
    ASSERT_EQ(ints.size(), 2u);
    EXPECT_EQ(ints[0].texts[0], "Width");
    // 1024 x 1024 is what Connect uses when the parameters give no width or height.
    EXPECT_EQ(ints[0].args[1], 1024);
    EXPECT_EQ(ints[1].texts[0], "Height");
    EXPECT_EQ(ints[1].args[1], 1024);
    const auto enums = control->CallsOf("KYFG_SetCameraValueEnum_ByValueName");
    ASSERT_EQ(enums.size(), 1u);
    EXPECT_EQ(enums[0].texts, (std::vector<std::string>{"PixelFormat", "Mono16"}));
    const auto streams = control->CallsOf("KYFG_StreamCreateAndAlloc");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].args[0], 0x200);
    EXPECT_EQ(streams[0].args[2], 10);
    EXPECT_TRUE(control->HasFrameCallback());
    EXPECT_TRUE(control->HasDeviceEventCallback());
    // The workers poll through the device index found by the scan.
    ASSERT_TRUE(Eventually([&] { return !control->CallsOf("KYFG_ReadPortBlock").empty(); }));
    // The first read comes from the polling worker, which is why the line above waits for it. Its
    // arguments are the grabber handle 0x100, the device index 1 and the port address.
    const KyfgCall poll = control->CallsOf("KYFG_ReadPortBlock").front();
    EXPECT_EQ(poll.args[0], 0x100);
    EXPECT_EQ(poll.args[1], 1);
    EXPECT_EQ(poll.args[2], 0x800C);
}

int64_t AddressOf(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

// A function pointer does not convert to `const void*` implicitly, so it needs this explicit cast
// before `AddressOf` can take it.
template <class Fn>
int64_t FunctionAddress(Fn* fn)
{
    return AddressOf(reinterpret_cast<const void*>(fn));
}

/// Each library call but the port accesses, as its name and arguments.
std::vector<std::pair<std::string, std::vector<int64_t>>> CallsWithArgs(IKyfgSimControl& control)
{
    std::vector<std::pair<std::string, std::vector<int64_t>>> calls;
    for (const KyfgCall& call : control.Calls())
        if (call.function != "KYFG_ReadPortBlock" && call.function != "KYFG_WritePortBlock")
            calls.emplace_back(call.function, call.args);
    return calls;
}

// Pins the whole call sequence, because each step needs the handle an earlier one returned: 0x100
// from the open, 0x200 from the camera list, 0x300 from the stream. A call added, dropped or moved
// in Connect fails here.
TEST_F(FennlinkTest, ConnectCallsTheLibraryStepByStep)
{
    ASSERT_EQ(Connect(), 0);
    // Taken from a `TestCxp` pointer, this equals the context the base class registers only while
    // that base starts at the same address as the derived object.
    const int64_t self = AddressOf(cxp.get());
    const auto calls = CallsWithArgs(*control);
    // Must be fatal: the lines below index up to `calls[10]`.
    ASSERT_EQ(calls.size(), 11u);
    // Scan for one device, open its grabber, list one camera, open it.
    EXPECT_EQ(calls[0].first, "KYFG_Scan");
    EXPECT_EQ(calls[1], (std::pair<std::string, std::vector<int64_t>>{"KY_DeviceInfo", {0}}));
    EXPECT_EQ(calls[2], (std::pair<std::string, std::vector<int64_t>>{"KYFG_Open", {0}}));
    EXPECT_EQ(calls[3].first, "KYFG_UpdateCameraList");
    EXPECT_EQ(calls[3].second[0], 0x100);
    EXPECT_EQ(calls[3].second[2], 1); // room for one camera
    EXPECT_EQ(calls[4], (std::pair<std::string, std::vector<int64_t>>{"KYFG_CameraOpen2", {0x200, 0}}));
    // Geometry and pixel format, then the stream of 10 buffers.
    EXPECT_EQ(calls[5].first, "KYFG_SetCameraValueInt");
    EXPECT_EQ(calls[6].first, "KYFG_SetCameraValueInt");
    EXPECT_EQ(calls[7].first, "KYFG_SetCameraValueEnum_ByValueName");
    EXPECT_EQ(calls[8], (std::pair<std::string, std::vector<int64_t>>{"KYFG_StreamCreateAndAlloc", {0x200, 0x300, 10, 0}}));
    // The frame callback on the camera, the device-event callback on the
    // grabber, both with the object as their context.
    EXPECT_EQ(calls[9], (std::pair<std::string, std::vector<int64_t>>{
                            "KYFG_CameraCallbackRegister", {0x200, FunctionAddress(&TestCxp::OnFrame), self}}));
    EXPECT_EQ(calls[10], (std::pair<std::string, std::vector<int64_t>>{
                             "KYDeviceEventCallBackRegister", {0x100, FunctionAddress(&TestCxp::OnDeviceEvent), self}}));
}

// Two connects share one parameter set: the first fails to show the log filter, the second
// succeeds to show the geometry.
TEST_F(FennlinkTest, ConnectTakesGeometryAndLogLevelFromItsParameters)
{
    control->SetCameraList(List(0x3002, 1));
    Params params;
    params.Int(1003, 3072).Int(1004, 2048).Int(7, 4); // always-level lines only
    // The same camera list logs "No device be found" as a warning in the table above; at level 4
    // that line must be missing, leaving the start line alone.
    EXPECT_EQ(Connect(params), fpd::kDeviceNotFound);
    EXPECT_EQ(Log(), (std::vector<std::string>{"-------------start connect-------------"}));

    // Brings back the answers that let a connect succeed, which the replaced camera list would
    // otherwise prevent.
    control->Reset();
    cxp = std::make_unique<TestCxp>();
    ASSERT_EQ(Connect(params), 0);
    const auto ints = control->CallsOf("KYFG_SetCameraValueInt");
    ASSERT_EQ(ints.size(), 2u);
    EXPECT_EQ(ints[0].args[1], 3072);
    EXPECT_EQ(ints[1].args[1], 2048);
    // The stream key is 3072 x 2048 x 10: the same product touches nothing.
    control->ClearCalls();
    // 3072 x 2048 x 10 = 62,914,560 is the product Connect stored, so the call succeeds without
    // reaching the library. Had Connect kept the default geometry as its key, the stream would be
    // rebuilt here.
    EXPECT_TRUE(cxp->SetImageParam(3072, 2048, 0, 10));
    EXPECT_TRUE(CallNames().empty());
}

// Without a work folder every logging path must stay silent, including a change of level, a start
// and a close.
TEST_F(FennlinkTest, ConnectWithoutWorkDirWritesNoLog)
{
    // The temporary `Params` lives until the end of the full expression, so the list is valid
    // throughout Connect but must not be used after it.
    ASSERT_EQ(cxp->Connect(Params().Int(7, 0).Get(), &sink), 0);
    EXPECT_EQ(cxp->SetLogLevel(0), 0);
    cxp->StartAcquire(1);
    cxp->Close();
    EXPECT_FALSE(PathExists(LogPath()));
    // A relative path: an empty folder text joined with the file name would have put the log into
    // the current directory.
    EXPECT_FALSE(PathExists("Fennlink.log"));
    // Null parameters are the same as none.
    ASSERT_EQ(cxp->Connect(nullptr, &sink), 0);
}

TEST_F(FennlinkTest, LogFileNameIsAppendedToTheFolderText)
{
    // No separator is inserted: the text names the folder with its own.
    Params params;
    params.Text(5001, folder.Path() + "/cxp-");
    ASSERT_EQ(cxp->Connect(params.Get(), &sink), 0);
    cxp->Close();
    EXPECT_TRUE(PathExists(folder.File("cxp-Fennlink.log")));
}

// --- Close --------------------------------------------------------------------

TEST_F(FennlinkTest, CloseStopsAndReleasesInOrder)
{
    ASSERT_EQ(Connect(), 0);
    // With acquisition running, Close has a camera to stop; otherwise KYFG_CameraStop would not be
    // in the list below.
    ASSERT_TRUE(cxp->StartAcquire(0));
    control->ClearCalls();
    cxp->Close();
    // Frames are stopped and their callback is removed before the camera closes, and the event
    // callback is removed before the grabber closes. The stream is deleted last, when no frame can
    // refer to it.
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"KYFG_CameraStop", "KYFG_CameraCallbackUnregister",
                                                     "KYFG_CameraClose", "KYDeviceEventCallBackUnregister",
                                                     "KYFG_Close", "KYFG_StreamDelete"}));
    const auto calls = CallsWithArgs(*control);
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].second, (std::vector<int64_t>{0x200}));
    EXPECT_EQ(calls[1].second, (std::vector<int64_t>{0x200, FunctionAddress(&TestCxp::OnFrame)}));
    EXPECT_EQ(calls[2].second, (std::vector<int64_t>{0x200}));
    EXPECT_EQ(calls[3].second, (std::vector<int64_t>{0x100, FunctionAddress(&TestCxp::OnDeviceEvent)}));
    EXPECT_EQ(calls[4].second, (std::vector<int64_t>{0x100}));
    EXPECT_EQ(calls[5].second, (std::vector<int64_t>{0x300}));
    EXPECT_EQ(cxp->GetState(), FpdConnState_Unknown);
    EXPECT_FALSE(cxp->IsConnected());
    EXPECT_FALSE(control->HasFrameCallback());
    const auto log = Log();
    ASSERT_GE(log.size(), 2u);
    // Close ends acquisition with the same log line as AbortAcquire; the digit is 1 when
    // acquisition was running and 0 when it was not.
    EXPECT_EQ(log[log.size() - 2], "AbortAcquire:1");
    EXPECT_EQ(log.back(), "-----------------close-----------------");

    // Nothing is held any more: a second Close touches nothing.
    control->ClearCalls();
    cxp->Close();
    // Looks at all calls, port accesses included, so it also shows that the polling worker has
    // ended.
    EXPECT_TRUE(control->Calls().empty());
}

TEST_F(FennlinkTest, CloseOnANeverConnectedObjectDoesNothing)
{
    cxp->Close();
    EXPECT_TRUE(control->Calls().empty());
    EXPECT_FALSE(PathExists(LogPath()));
}

// The stream step fails after the grabber and camera are open. Connect leaves both handles in
// place, so the caller must still call Close to release them, although IsConnected is already
// false.
TEST_F(FennlinkTest, FailedConnectKeepsItsHandlesUntilClose)
{
    control->SetStreamCreateStatus(0x3001);
    ASSERT_EQ(Connect(), fpd::kNoMemory);
    EXPECT_FALSE(cxp->IsConnected());
    control->ClearCalls();
    cxp->Close();
    // No stop and no stream deletion, as nothing was started or created. Both callbacks are still
    // unregistered, although Connect registers them only after the stream step.
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"KYFG_CameraCallbackUnregister", "KYFG_CameraClose",
                                                     "KYDeviceEventCallBackUnregister", "KYFG_Close"}));
}

// --- Acquisition --------------------------------------------------------------

TEST_F(FennlinkTest, StartAcquireStartsOnceAndLogsEachCall)
{
    ASSERT_EQ(Connect(), 0);
    EXPECT_TRUE(cxp->StartAcquire(1));
    EXPECT_TRUE(cxp->StartAcquire(2));
    const auto starts = control->CallsOf("KYFG_CameraStart");
    // The second call reports success because acquisition is already running; it logs its line but
    // does not start the camera again.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].args, (std::vector<int64_t>{0x200, 0x300, 0}));
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "StartAcquire(single)"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "StartAcquire(continuous)"), 1);
}

// The running mark may be set only after the library accepted the start. If a failed start set it,
// the second call would return true without reaching the library, and one start would be counted
// instead of two.
TEST_F(FennlinkTest, FailedStartIsNotReportedAsStartedLater)
{
    ASSERT_EQ(Connect(), 0);
    control->SetCameraStartStatus(0x3001);
    EXPECT_FALSE(cxp->StartAcquire(1));
    control->SetCameraStartStatus(kKyStatusOk);
    EXPECT_TRUE(cxp->StartAcquire(1));
    EXPECT_EQ(control->CallsOf("KYFG_CameraStart").size(), 2u);
    cxp->AbortAcquire();
    EXPECT_EQ(control->CallsOf("KYFG_CameraStop").size(), 1u);
}

TEST_F(FennlinkTest, AbortAcquireActsOnlyOnAConnectedLink)
{
    cxp->AbortAcquire(); // state 0
    EXPECT_TRUE(control->Calls().empty());

    ASSERT_EQ(Connect(), 0);
    cxp->AbortAcquire(); // not started: logged, nothing stopped
    EXPECT_TRUE(Contains(Log(), "AbortAcquire:0"));
    EXPECT_TRUE(control->CallsOf("KYFG_CameraStop").empty());

    // Acquisition is running when the link breaks, so the missing stop below is due to the state
    // and not to a start that never happened.
    ASSERT_TRUE(cxp->StartAcquire(0));
    control->RaiseDeviceEvent(1);
    // The event is handled on another thread; the state must not be read before that is done.
    ASSERT_TRUE(control->WaitIdle(20000));
    ASSERT_EQ(cxp->GetState(), FpdConnState_HardwareBreak);
    // Counted after the break has been logged, so an equal count below means that the abort itself
    // wrote nothing.
    const size_t lines = Log().size();
    cxp->AbortAcquire(); // state 1
    EXPECT_TRUE(control->CallsOf("KYFG_CameraStop").empty());
    EXPECT_EQ(Log().size(), lines);
}

// --- SetImageParam ------------------------------------------------------------

TEST_F(FennlinkTest, SetImageParamRebuildsTheStreamOnlyForANewProduct)
{
    ASSERT_EQ(Connect(), 0);
    control->ClearCalls();
    // Only width x height x rate decides: 1024 x 1024 x 10 and 512 x 2048 x 10 both give
    // 10,485,760, the product from Connect. The third argument does not count, so 99 changes
    // nothing.
    EXPECT_TRUE(cxp->SetImageParam(1024, 1024, 99, 10));
    EXPECT_TRUE(cxp->SetImageParam(512, 2048, 0, 10)); // another geometry, same product
    EXPECT_TRUE(CallNames().empty());

    EXPECT_TRUE(cxp->SetImageParam(2048, 2048, 0, 1));
    // 2048 x 2048 x 1 = 4,194,304 is a new product. The old stream is deleted before the new one
    // is created, so a failed creation leaves the object with no stream at all.
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"KYFG_SetCameraValueInt", "KYFG_SetCameraValueInt",
                                                     "KYFG_SetCameraValueFloat", "KYFG_StreamDelete",
                                                     "KYFG_StreamCreateAndAlloc"}));
    const auto rate = control->CallsOf("KYFG_SetCameraValueFloat");
    EXPECT_EQ(rate[0].texts[0], "AcquisitionFrameRate");
    EXPECT_DOUBLE_EQ(rate[0].value, 1.0);
    const auto created = control->CallsOf("KYFG_StreamCreateAndAlloc");
    EXPECT_EQ(created[0].args[2], 2); // at least two buffers
    EXPECT_EQ(control->CallsOf("KYFG_StreamDelete")[0].args[0], 0x300);
    EXPECT_TRUE(cxp->IsConnected());
}

TEST_F(FennlinkTest, FailedStreamRebuildLeavesNothingToDeleteTwice)
{
    ASSERT_EQ(Connect(), 0);
    control->SetStreamCreateStatus(0x3001);
    // 640 x 480 x 30 = 9,216,000 differs from the stored product, so the rebuild is tried. The old
    // stream is deleted, its replacement fails, and the handle must be cleared or Close would
    // delete it again.
    EXPECT_FALSE(cxp->SetImageParam(640, 480, 0, 30));
    EXPECT_FALSE(cxp->IsConnected());
    control->ClearCalls();
    cxp->Close();
    EXPECT_TRUE(control->CallsOf("KYFG_StreamDelete").empty());
}

TEST_F(FennlinkTest, FrameWithoutAStreamIsIgnored)
{
    ASSERT_EQ(Connect(), 0);
    control->SetStreamCreateStatus(0x3001);
    ASSERT_FALSE(cxp->SetImageParam(640, 480, 0, 30)); // the old stream is gone, no new one
    control->ClearCalls();
    control->PushFrames({{1, 2, 3}});
    ASSERT_TRUE(control->WaitIdle(20000));
    // Proves that the callback was reached; without this the empty results below would also hold
    // if no frame had arrived.
    EXPECT_EQ(control->FramesDelivered(), 1u); // the callback ran, with stream handle 0
    EXPECT_TRUE(control->CallsOf("KYFG_StreamGetSize").empty());
    EXPECT_EQ(sink.ImageCount(), 0u);
    EXPECT_FALSE(Contains(Log(), "Receive image"));
}

// --- Creation -----------------------------------------------------------------

/// A ring whose construction fails, as any member's may.
class FailingRing : public CRecvBuffer<1472, 1> {
public:
    // The base ring is complete when this throws, so unwinding destroys it before the exception
    // leaves the enclosing object's constructor.
    FailingRing() { throw std::bad_alloc(); }
};

// `std::nothrow` covers only the allocation, not what the constructor throws, which is why the
// export needs its catch as well as the null return.
TEST(FennlinkCreateTest, FailedConstructionGivesTheMemoryBack)
{
    // The no-throw form the export uses: the constructor's exception comes
    // through, and the zero-filled block goes back (the leak check of the
    // sanitizer build sees it otherwise).
    EXPECT_THROW(delete new (std::nothrow) FennlinkCXPT<FailingRing>, std::bad_alloc);
    // Plain `new` hands the block back through a different deallocation function than the no-throw
    // form, so both need exercising. The outer `delete` is not reached in either.
    EXPECT_THROW(delete new FennlinkCXPT<FailingRing>, std::bad_alloc);
}

// --- Scan ---------------------------------------------------------------------

class ScanTest : public FennlinkTest {
protected:
    void SetUp() override
    {
        // Must come first: it obtains `control` and resets it, which would wipe out a device list
        // set earlier.
        FennlinkTest::SetUp();
        KyfgSimDevice failing = MakeKyfgSimDevice("failing");
        failing.status = 0x3001;
        // Five devices at indexes 0 to 4. Index 1 is flagged and index 2 fails its query, so a
        // scan yields 0, 3 and 4; the last has a name of 256 characters.
        control->SetDevices({MakeKyfgSimDevice("zero"), MakeKyfgSimDevice("flagged", 1), failing,
                             MakeKyfgSimDevice("three"), MakeKyfgSimDevice(std::string(256, 'N'))});
    }
};

TEST_F(ScanTest, NullCountIs19)
{
    FpdScanEntry entries[2]{};
    EXPECT_EQ(cxp->Scan(entries, nullptr), fpd::kInvalidParamType);
}

TEST_F(ScanTest, NullEntriesCountEveryUsableDevice)
{
    // A count of 0 is accepted here because it is only an output when there is no array; with an
    // array the same value is refused.
    int32_t count = 0;
    EXPECT_EQ(cxp->Scan(nullptr, &count), 0);
    EXPECT_EQ(count, 3);
}

TEST_F(ScanTest, EntriesAreFilledUpToTheCount)
{
    FpdScanEntry entries[3];
    // The pattern makes any byte that Scan leaves alone recognisable afterwards.
    std::memset(entries, 0x5A, sizeof entries);
    // With an array the count is its room on entry and the number filled on return: 2 of the 3
    // usable devices fit.
    int32_t count = 2;
    EXPECT_EQ(cxp->Scan(entries, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(entries[0].index.type, FpdValueType_Int);
    EXPECT_EQ(entries[0].index.intValue, 0);
    EXPECT_EQ(entries[0].description.type, FpdValueType_Text);
    EXPECT_STREQ(entries[0].description.text, "zero");
    // Entries carry the device's own index and not its place in the array: the second entry is
    // device 3, as 1 and 2 were skipped.
    EXPECT_EQ(entries[1].index.intValue, 3);
    EXPECT_STREQ(entries[1].description.text, "three");
    // Only the index, type and text are written; the third entry is untouched.
    EXPECT_EQ(static_cast<uint8_t>(entries[0].index.text[0]), 0x5A);
    EXPECT_EQ(static_cast<uint8_t>(entries[2].index.type & 0xFF), 0x5A);
}

TEST_F(ScanTest, FullLengthNameIsTerminated)
{
    FpdScanEntry entries[3];
    std::memset(entries, 0x5A, sizeof entries);
    int32_t count = 3;
    EXPECT_EQ(cxp->Scan(entries, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(entries[2].index.intValue, 4);
    // The string is built by reading up to the terminator. The array was filled with 0x5A, so if
    // none had been written after the 256th character, the text would run on and the comparison
    // fail.
    EXPECT_EQ(std::string(entries[2].description.text), std::string(256, 'N'));
}

TEST_F(ScanTest, ArrayWithNoRoomIsRefusedAndFilledWithNothing)
{
    for (int32_t given : {0, -1}) {
        FpdScanEntry entry;
        std::memset(&entry, 0x5A, sizeof entry);
        int32_t count = given;
        // Zero and negative room give the same error, and both the count and the entry must come
        // back as they were.
        EXPECT_EQ(cxp->Scan(&entry, &count), fpd::kInvalidParamValue);
        EXPECT_EQ(count, given);
        EXPECT_EQ(entry.index.type, 0x5A5A5A5A);
    }
}

// --- Device event -------------------------------------------------------------

TEST_F(FennlinkTest, DeviceEventOneBreaksTheLink)
{
    ASSERT_EQ(Connect(), 0);
    // Raised before event 1, so the single state report checked below also shows that this one
    // produced none.
    control->RaiseDeviceEvent(2); // ignored
    control->RaiseDeviceEvent(1);
    ASSERT_TRUE(control->WaitIdle(20000));
    EXPECT_EQ(cxp->GetState(), FpdConnState_HardwareBreak);
    // A break changes the state but releases nothing: the handles are still held, so the object
    // counts as connected until Close.
    EXPECT_TRUE(cxp->IsConnected());
    ASSERT_TRUE(sink.WaitFor([&] { return sink.states.size() == 1; }));
    EXPECT_EQ(sink.states[0], std::make_pair(1, 0));
    // The report arrives on a thread other than the caller's, so a sink must protect what it
    // shares with the thread that uses the plug-in.
    EXPECT_NE(sink.stateThreads[0], std::this_thread::get_id());
    EXPECT_TRUE(Contains(Log(), "link state changed:break"));

    cxp->StopWorkers(); // no polling: every port access now is Send's
    control->ClearCalls();
    const Bytes frame = MakePacket(14, 1);
    // On a broken link Send returns 0 although the frame goes nowhere, so a caller cannot take
    // that result as proof of transmission.
    EXPECT_EQ(cxp->Send(frame.data(), 14, 0), 0);
    EXPECT_EQ(control->PortAccessCount(), 0u);
}

} // namespace
