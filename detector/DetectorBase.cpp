// CDetectorBase: construction, initialisation, teardown, the properties and
// the base behaviour of the hooks.
#include "detector/DetectorBase.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "catalogue/FpdCmdManager.h"
#include "catalogue/FpdEnumManager.h"
#include "catalogue/FpdErrorManager.h"
#include "catalogue/FpdProdManager.h"
#include "catalogue/ProductGeometry.h"
#include "detector/ValueCheck.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/FpdConfigManager.h"
#include "framework/attributes/RangeOverrides.h"
#include "framework/events/FpdEventManager.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/Job.h"
#include "framework/images/ImageComposer.h"
#include "framework/images/ReturnImgHolder.h"
#include "framework/util/FileSystem.h"
#include "framework/util/PathText.h"
#include "framework/util/TextConvert.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace {

/// Lets the driver's state machines start before the first client call.
constexpr uint32_t kStartSettleMs = 200;
/// How long the start waits for the machine's thread to take what its start
/// queued before it says so in the log (it waits on, as a join does).
constexpr uint32_t kStartPassWarnMs = 5000;

template <class T>
void DeleteAndClear(T*& pointer)
{
    delete pointer;
    pointer = nullptr;
}

} // namespace

CDetectorBase::CDetectorBase() : m_taskEnds([this](int32_t state) { return IsPassingState(state); })
{
    DetectorID.Bind([this] { return m_detectorId; });
    Attribute.BindIndexedGetter([this](int id) -> CAttr* {
        return m_attrManager != nullptr ? m_attrManager->Find(id) : nullptr;
    });
    Log.Bind([this] { return m_log; });
    State.Bind([this] { return ReadInt(ids::Attr_State); });
    ConnState.Bind([this] { return ReadInt(ids::Attr_ConnState); });
    ErrorManager.Bind([this] { return m_errorManager; });
    ProdManager.Bind([this] { return m_prodManager; });
    AttrManager.Bind([this] { return m_attrManager; });
    ConfigManager.Bind([this] { return m_configManager; });
    EventManager.Bind([this] { return m_eventManager; });
    CmdManager.Bind([this] { return m_cmdManager; });
    m_outputList = std::make_unique<CFpdImageList<10>>();
}

CDetectorBase::~CDetectorBase()
{
    try {
        // Before any lock: a client callback on one of these threads may
        // still read an attribute or invoke a command while it is waited for.
        StopActivity();
        DestroyUnderCommandLock();
    } catch (...) {
        // Nothing is left to report to: the log went with the managers.
    }
    m_outputList.reset();
}

// ---------------------------------------------------------------------------
// Hooks with a base behaviour

void CDetectorBase::OnDeviceFound(const FpdDeviceInfo* device) {}

int32_t CDetectorBase::ResumeReady()
{
    try {
        if (m_deferredReady.load()) SetDetectorState(ids::Enm_State_Ready);
    } catch (...) {
        Caught("ResumeReady");
    }
    return 0;
}

bool CDetectorBase::CanOutputImage() { return true; }

void CDetectorBase::OnFsmNoTransition(int32_t state, int32_t message) {}

void CDetectorBase::FsmNoTransitionForwarder(void* context, uint32_t state, uint32_t message)
{
    if (context == nullptr) return;
    try {
        static_cast<CDetectorBase*>(context)->OnFsmNoTransition(static_cast<int32_t>(state),
                                                               static_cast<int32_t>(message));
    } catch (...) {
        // The state machine's thread must go on.
    }
}

void CDetectorBase::CorrectionPreparedGetter(void* context, int32_t* out)
{
    if (context == nullptr || out == nullptr) return;
    try {
        *out = static_cast<CDetectorBase*>(context)->IsCorrectionPrepared() ? 1 : 0;
    } catch (...) {
        *out = 0;
    }
}

// ---------------------------------------------------------------------------
// Initialisation

int32_t CDetectorBase::Initialize(const char* workDir, FpdEventCallback callback, int32_t detectorId)
{
    try {
        // A repeated initialisation tears the object down first; its threads
        // end before the command lock is taken, as in the destructor.
        if (m_initialised.load()) StopActivity();
        // Built (its bridge registered in its handler list) before the command
        // lock is taken, and deleted after it is released: the client's
        // callback holds that list's lock while it calls into this object, so
        // this object never waits for the list's lock under a lock of its own.
        auto events = std::make_unique<CFpdEventManager>();
        int32_t result = 0;
        {
            CAutoLock lock(m_cmdLock);
            try {
                result = InitializeLocked(workDir, callback, detectorId, events);
            } catch (...) {
                result = Caught("Initialize");
                TearDown();
            }
        }
        events.reset();
        ReleaseRetiredEvents();
        return result;
    } catch (...) {
        return Caught("Initialize");
    }
}

int32_t CDetectorBase::FailInitialize(const char* message, int32_t code)
{
    if (m_log != nullptr) m_log->alarm("%s", message);
    TearDown();
    return code;
}

int32_t CDetectorBase::InitializeLocked(const char* workDir, FpdEventCallback callback, int32_t detectorId,
                                        std::unique_ptr<CFpdEventManager>& events)
{
    if (m_initialised.load()) TearDown();
    m_detectorId = detectorId;

    m_errorManager = new CFpdErrorManager;
    m_errorManager->BuildTable();
    m_enumManager = new CFpdEnumManager;
    m_enumManager->BuildTable();
    m_prodManager = new CFpdProdManager;
    m_prodManager->BuildTable();
    m_attrManager = new CFpdAttrManager;
    m_configManager = new CFpdConfigManager;
    m_eventManager = events.release();
    m_taskEnds.Attach(m_eventManager);
    m_cmdManager = new CFpdCmdManager;
    m_cmdManager->BuildTable();
    auto* composer = new CImageComposer;
    m_composer = composer;

    m_workDir = AnsiToWide(workDir);
    if (!m_workDir.empty()) m_workDir = EnsureTrailingSlash(m_workDir);

    try {
        m_log = new CLog(m_workDir + "Detector.log");
    } catch (const std::exception&) {
        m_log = nullptr;
    }
    if (m_log == nullptr) {
        TearDown();
        return fpd::kOpenLogFailed;
    }
    composer->SetLog(m_log);
    m_configManager->SetLog(m_log);

    m_log->always("%s", std::string(93, '=').c_str());
    m_log->always("Start to initialize detector object, ID = %d, work_dir = '%s'", detectorId, m_workDir.c_str());

    const std::string configPath = m_workDir + "config.ini";
    if (!PathExists(configPath)) {
        m_log->alarm("Initialize detector object failed, can not find config file at '%s'", configPath.c_str());
        TearDown();
        return fpd::kOpenFileFailed;
    }

    if (CAttr* workDirAttr = m_attrManager->Find(ids::Attr_WorkDir)) workDirAttr->BindValue(&m_workDir);

    const std::string rangePath = m_workDir + "ParamRange.ini";
    if (!LoadAttributeRanges(*m_attrManager, rangePath, m_log))
        m_log->info("Load custom attribute value range failed, default values used");
    if (!LoadCmdParameterRanges(*m_cmdManager, rangePath, m_log))
        m_log->info("Load custom command parameter value range failed, default values used");

    const std::string vtMapPath = m_workDir + "VtMap";
    // Read into a map of its own and taken only when whole: a file refused
    // half-way leaves the map empty, never holding what was read of it.
    CVtMapFile loaded;
    const int vtMapLoaded = loaded.Load(vtMapPath);
    if (vtMapLoaded == fpd::kOk) {
        std::copy(loaded.HeaderImage().begin(), loaded.HeaderImage().end(), m_vtMap.HeaderImage().begin());
        m_vtMap.GetBlocks() = std::move(loaded.GetBlocks());
    }
    if (vtMapLoaded == fpd::kInvalidFileFormat) m_log->debug("Load VT mapping failed, file format is invalid");
    // A map that is there but refused leaves the panel's VT formula unmapped:
    // said where it is seen, with the reason.
    if (const std::string why = DataFileRefusal(vtMapPath, vtMapLoaded); !why.empty())
        m_log->warn("VT mapping file %s refused: %s", vtMapPath.c_str(), why.c_str());

    if (CAttr* prepared = m_attrManager->Find(ids::Attr_CorrectionPrepared))
        prepared->BindComputed(this, &CDetectorBase::CorrectionPreparedGetter);

    if (const int32_t r = InitAttributes(); r != 0)
        return FailInitialize("Initialize detector object failed, attributes initialization failed", r);

    m_configManager->SetPath(configPath);
    m_configManager->SetAttrManager(m_attrManager);
    // The items the file gives are checked as a client's write would be.
    m_configManager->SetValueCheck([this](const CAttr& attr) {
        FpdAttrValue value{};
        attr.GetValue(value);
        return CheckAttrValue(value, attr);
    });
    // A failed save reaches the client as a general error; the event manager
    // outlives the final save at destruction (it is retired, not deleted,
    // before the configuration manager goes).
    m_configManager->SetSaveFailure([events = m_eventManager](const std::string& reason) {
        if (events != nullptr)
            events->Fire(ids::Evt_GeneralError, ("Save config file failed: " + reason).c_str(),
                         fpd::kOpenFileFailed, 0, nullptr, 0);
    });
    if (const int32_t r = m_configManager->Load(); r != 0)
        return FailInitialize("Initialize detector object failed, config manager initialization failed", r);
    m_attrManager->ChangeEvent.Get().Add(&m_configManager->ChangeHandler());
    m_configManager->AutoSaveJob().Start();

    if (const int32_t r = LoadConnectionDll(ReadText(ids::Cfg_ConnImp) + sysutil::kLibrarySuffix); r != 0)
        return FailInitialize("Initialize detector object failed, create connection object failed", r);
    if (const int32_t r = LoadCalibrationDll(ReadText(ids::Cfg_CaliImp) + sysutil::kLibrarySuffix); r != 0)
        return FailInitialize("Initialize detector object failed, create calibration object failed", r);

    m_log->SetPriority(ReadInt(ids::Cfg_LogLevel));
    m_eventManager->SetCallback(callback);
    m_eventManager->SetDetectorID(detectorId);

    if (const int32_t r = StartMonitor(); r != 0)
        return FailInitialize("Initialize detector object failed, start monitor threads failed", r);

    platform::Sleep(kStartSettleMs);

    auto holder = std::make_unique<ReturnImgHolder>(this, m_log);
    holder->Select(ReadInt(ids::Cfg_TimingOutput) != 0 ? kReturnImgTimer : kReturnImgInstance);
    {
        std::lock_guard<std::mutex> lock(m_holderMutex);
        m_holder = std::move(holder);
    }

    m_initialised = true;
    m_log->always("Initialize detector object completed, ID = %d", detectorId);
    return 0;
}

int32_t CDetectorBase::LoadConnectionDll(const std::string& fileName) { return m_connectionLib.Load(fileName, m_log); }

int32_t CDetectorBase::LoadCalibrationDll(const std::string& fileName)
{
    return m_calibrationLib.Load(fileName, m_log);
}

// ---------------------------------------------------------------------------
// Teardown

void CDetectorBase::StopActivity()
{
    if (m_job) m_job->Stop();
    if (m_fsm) m_fsm->Stop();
    m_taskEnds.MachineStopped();
    m_connectionLib.DestroyObject();
    m_calibrationLib.DestroyObject();
    // The output thread may be inside the client's callback, which may push
    // again: it finds no holder from here on.
    std::unique_ptr<ReturnImgHolder> holder;
    {
        std::lock_guard<std::mutex> lock(m_holderMutex);
        holder = std::move(m_holder);
    }
    holder.reset();
    m_taskEnds.OutputEnded();
}

void CDetectorBase::Destory()
{
    TearDown();
    ReleaseRetiredEvents();
}

void CDetectorBase::DestroyUnderCommandLock()
{
    {
        CAutoLock lock(m_cmdLock);
        TearDown();
    }
    ReleaseRetiredEvents();
}

void CDetectorBase::TearDown()
{
    StopActivity();
    if (m_log != nullptr) m_log->always("CDetectorBase::Destory");

    // Taken out before the attribute lock and deleted by the caller once it
    // holds no lock of this object (ReleaseRetiredEvents): its deletion waits
    // for a client callback in progress, which may be reading an attribute.
    if (m_eventManager != nullptr) {
        m_taskEnds.Attach(nullptr);
        m_retiredEvents.emplace_back(std::exchange(m_eventManager, nullptr));
    }

    CAutoLock lock(m_attrLock);
    m_job.reset();
    m_fsm.reset();
    // The work directory attribute reads a member that outlives it, and the
    // correction getter only this object: nothing to unbind.
    DeleteAndClear(m_composer);
    DeleteAndClear(m_configManager); // saves pending configuration changes
    DeleteAndClear(m_attrManager);
    DeleteAndClear(m_cmdManager);
    DeleteAndClear(m_prodManager);
    DeleteAndClear(m_enumManager);
    DeleteAndClear(m_errorManager);
    DeleteAndClear(m_log);
    m_initialised = false;
}

void CDetectorBase::ReleaseRetiredEvents() { m_retiredEvents.clear(); }

void CDetectorBase::SetMainFsm(std::unique_ptr<CFsm> fsm, std::unique_ptr<CJob> job)
{
    // The job goes first: it runs the machine.
    m_taskEnds.WatchMachine(nullptr);
    m_job.reset();
    m_fsm = std::move(fsm);
    m_job = std::move(job);
    m_taskEnds.WatchMachine(m_fsm.get());
}

bool CDetectorBase::StartMainFsm(const std::string& machineName, const std::string& ownerName,
                                 const FsmTable* stateTable, const FsmTable* transitionTable,
                                 const std::string& jobName)
{
    auto fsm = std::make_unique<CFsm>();
    if (!fsm->Init(std::make_unique<FsmControlBlock>(), machineName, ownerName, stateTable, transitionTable,
                   static_cast<CDetectorBase*>(this)))
        return false;
    fsm->SetNoTransitionCallback(&CDetectorBase::FsmNoTransitionForwarder);
    fsm->SetPassEndCallback(&CDetectorBase::FsmPassEndForwarder);
    auto job = std::make_unique<CJob>(jobName.empty() ? machineName.c_str() : jobName.c_str(), &CFsm::Loop, fsm.get());
    CJob* started = job.get();
    CFsm* machine = fsm.get();
    // What the machine's start queued (its initial state's message): the
    // object is handed out only once the machine's thread has taken it, so
    // that a client's first command finds the machine in the state its
    // start leads to, however late that thread first runs.
    const uint64_t startMessages = machine->PostedCount();
    SetMainFsm(std::move(fsm), std::move(job));
    if (!started->Start()) return false;
    if (!machine->AwaitTaken(startMessages, kStartPassWarnMs)) {
        if (m_log != nullptr)
            m_log->warn("State machine %s has not taken its start %u ms after it began; waiting for it",
                        machineName.c_str(), kStartPassWarnMs);
        machine->AwaitTaken(startMessages, CFsm::kNoBound);
    }
    return true;
}

bool CDetectorBase::IsPassingState(int32_t /*state*/) const { return false; }

void CDetectorBase::FsmPassEndForwarder(void* context)
{
    if (context == nullptr) return;
    try {
        auto* self = static_cast<CDetectorBase*>(context);
        if (CFsm* fsm = self->MainFsm()) self->m_taskEnds.MachinePassEnded(*fsm);
    } catch (...) {
        // The state machine's thread must go on.
    }
}

void CDetectorBase::OnImageDone()
{
    // The image is gone whatever happens here: a failed release must not
    // make the output path drop the next one.
    try {
        m_taskEnds.ImageDone();
    } catch (...) {
        Caught("OnImageDone");
    }
}

uint64_t CDetectorBase::Post(uint32_t message)
{
    CFsm* fsm = MainFsm();
    return fsm != nullptr ? fsm->Post(message) : 0;
}

uint64_t CDetectorBase::PostWithData(uint32_t message, uint32_t data, uint32_t dataEx)
{
    CFsm* fsm = MainFsm();
    return fsm != nullptr ? fsm->PostWithData(message, data, dataEx) : 0;
}

int32_t CDetectorBase::MachineState() const
{
    CFsm* fsm = MainFsm();
    return fsm != nullptr ? fsm->CurrentState() : 0;
}

FsmMessage CDetectorBase::CurrentMessage() const
{
    CFsm* fsm = MainFsm();
    FsmControlBlock* block = fsm != nullptr ? fsm->Block() : nullptr;
    return block != nullptr ? block->currentMessage : FsmMessage{};
}

void CDetectorBase::MainFsmStateGetter(void* context, int32_t* out)
{
    if (context == nullptr || out == nullptr) return;
    try {
        *out = static_cast<CDetectorBase*>(context)->MachineState();
    } catch (...) {
        *out = 0;
    }
}

void CDetectorBase::ShowMainFsmState()
{
    if (CAttr* fsmState = Attribute.GetAt(ids::Attr_FsmState))
        fsmState->BindComputed(static_cast<void*>(this), &CDetectorBase::MainFsmStateGetter);
}

int32_t CDetectorBase::MachineStartFailed()
{
    if (m_log != nullptr)
        m_log->alarm("Initialize detector FSM failed, ID = %d, work_dir = '%s'", m_detectorId, WorkDir().c_str());
    return -1;
}

void CDetectorBase::DeleteComposer() { DeleteAndClear(m_composer); }

// ---------------------------------------------------------------------------
// Services for protocol drivers

bool CDetectorBase::InitProductInfo(int32_t prodNo)
{
    if (m_prodManager == nullptr || m_attrManager == nullptr) return false;
    return ::InitProductInfo(*m_prodManager, *m_attrManager, prodNo);
}

bool CDetectorBase::InitActualSizeAttr(int32_t prodNo, int32_t binningMode, int32_t zoomMode)
{
    if (m_prodManager == nullptr || m_attrManager == nullptr) return false;
    return ::InitActualSizeAttr(*m_prodManager, *m_attrManager, prodNo, binningMode, zoomMode);
}

bool CDetectorBase::InitImgComposer()
{
    if (m_composer == nullptr) return true;
    const int32_t bitDepth = ReadInt(ids::Attr_Prod_BitDepth);
    m_composer->Init(ReadInt(ids::Attr_Prod_DriveMode), ReadInt(ids::Attr_Width), ReadInt(ids::Attr_Height),
                     ReadInt(ids::Attr_Prod_TotalPacketNumber),
                     ComposerPixelsPerPacket(ReadInt(ids::Attr_Prod_DataBytesPerPacket), bitDepth), bitDepth);
    return true;
}

int32_t CDetectorBase::CheckValue(const FpdAttrValue& value, int32_t editorKind, float minimum, float maximum,
                                  const std::string& enumName) const
{
    return ::CheckValue(m_enumManager, value, editorKind, minimum, maximum, enumName);
}

int32_t CDetectorBase::CheckAttrValue(const FpdAttrValue& value, const CAttr& attr) const
{
    return ::CheckAttrValue(m_enumManager, value, attr);
}

int32_t CDetectorBase::ReadInt(int32_t attrId) const
{
    const CAttr* attr = m_attrManager != nullptr ? m_attrManager->Find(attrId) : nullptr;
    return attr != nullptr ? attr->GetInt() : 0;
}

std::string CDetectorBase::ReadText(int32_t attrId) const
{
    const CAttr* attr = m_attrManager != nullptr ? m_attrManager->Find(attrId) : nullptr;
    return attr != nullptr ? attr->GetString() : std::string();
}

int32_t CDetectorBase::Caught(const char* operation) noexcept
{
    int32_t code = fpd::kUnknownError;
    const char* what = "unknown error";
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        code = fpd::kNoMemory;
        what = e.what();
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    try {
        if (m_log != nullptr) m_log->alarm("%s failed: %s", operation, what);
    } catch (...) {
    }
    return code;
}
