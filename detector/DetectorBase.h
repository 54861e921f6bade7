// CDetectorBase: the framework's part of every detector object. It implements
// IDetector over the catalogue managers, loads the connection and calibration
// plug-ins, owns the log, the locks, the "VtMap" file, the response ring and
// the output image list, and hands finished images to the client. A protocol
// driver derives from it and fills in the hooks.
//
// Life cycle: construct, Initialize (once, or again after a teardown), then
// delete through the iNotifyOutputImageSink base (IDetector has no destructor
// slot). The driver's creation exports are DetectorExports.h.
//
// Teardown: threads that call into the object (the main state machine's job,
// the plug-ins' threads, the image output thread) are ended by StopActivity,
// which takes no detector lock, so a client callback running on one of them
// may still read attributes or invoke commands while it waits. Only then are
// the locks taken and the managers deleted. The base destructor runs after
// the derived driver's members are gone: a derived driver's destructor calls
// StopActivity itself first, ending its own threads before or in it.
//
// Locks: the command lock (Initialize, Invoke with DoInvoke, the teardown of
// the managers) and the attribute lock (GetAttr, SetAttr, the deletion of the
// managers); where both are held the command lock comes first. The client's
// callback runs under the event manager's handler-list lock and may take
// either: so that lock always comes before them. No event is fired while this
// object holds a lock of its own (an image that a command hands to the client
// goes out once Invoke has released the command lock), and the event manager
// is built before and deleted after the command lock (its bridge's
// registration and removal take the handler-list lock).
//
// Threads: the IDetector operations from any client thread; PushImage from
// the thread that finished the image; the sink operations from the return
// policy's output thread. No IDetector operation, hook call or sink operation
// lets an exception out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "detector/TaskEndHold.h"
#include "framework/fsm/StepTracker.h"
#include "fpd/FpdEventCallback.h"
#include "fpd/IDetector.h"
#include "framework/attributes/PropertyT.h"
#include "framework/events/FpdEventManager.h"
#include "framework/files/DataBlock.h"
#include "framework/files/VtMapFile.h"
#include "framework/fsm/FsmMessageQueue.h"
#include "framework/images/FpdImageList.h"
#include "framework/images/RingQueue.h"
#include "framework/images/iNotifyOutputImageSink.h"
#include "framework/plugins/PluginLoader.h"
#include "framework/util/Lock.h"

class CAttr;
class CFpdAttrManager;
class CFpdCmdManager;
class CFpdConfigManager;
class CFpdEnumManager;
class CFpdErrorManager;
class CFpdProdManager;
class CFsm;
class FsmTable;
class CJob;
class CLog;
class IImageComposer;
class ReturnImgHolder;

/// The main state machine's ready state: a deferred Ready waits for it.
constexpr int32_t kFsmReadyState = 2;

class CDetectorBase : public IDetector, public iNotifyOutputImageSink {
public:
    using Image = CFpdImageT<unsigned short>;

    /// Builds the members (nothing loaded, no manager) and the output list.
    CDetectorBase();

    // --- IDetector (slots 0-11) -------------------------------------------
    void OnDeviceFound(const FpdDeviceInfo* device) override;
    int32_t GetAttr(int32_t attrId, FpdAttrValue* value) override;
    int32_t SetAttr(int32_t attrId, const FpdAttrValue* value) override;
    int32_t Invoke(int32_t cmdId, FpdParam* params, int32_t count) override;
    int32_t Abort() override;
    int32_t GetAttrCount(int32_t* count) override;
    int32_t GetAttrIDList(int32_t* ids, int32_t count) override;
    int32_t GetAttrInfo(int32_t attrId, FpdAttrInfo* info) override;
    int32_t GetCmdCount(int32_t* count) override;
    int32_t GetCmdList(FpdCmdInfo* list, int32_t count) override;
    int32_t GetCmdParamCount(int32_t cmdId, int32_t* count) override;
    int32_t GetCmdParamInfo(int32_t cmdId, FpdCmdParamInfo* info, int32_t count) override;

    // --- Protocol driver hooks (slots 12-19) ------------------------------
    /// Applies a Ready that SetDetectorState deferred; 0. The driver calls it
    /// when its main state machine is back in its ready state.
    virtual int32_t ResumeReady();
    /// Once, before "config.ini" is loaded: binds the driver's attributes.
    /// Nonzero ends the initialisation with that code.
    virtual int32_t InitAttributes() = 0;
    /// Once, after the plug-ins are loaded: builds and starts the driver's
    /// state machines (storing the main one with SetMainFsm). Nonzero ends
    /// the initialisation with that code.
    virtual int32_t StartMonitor() = 0;
    /// A command that passed its checks: 0 done, 1 pending, or an error code.
    /// Runs under the command lock.
    virtual int32_t DoInvoke(int32_t cmdId, FpdParam* params, int32_t count) = 0;
    virtual int32_t DoAbort() = 0;
    /// Asked before each image goes out; false drops it. True here.
    virtual bool CanOutputImage();
    /// The value of Attr_CorrectionPrepared: the corrections an acquisition
    /// needs are ready.
    virtual bool IsCorrectionPrepared() = 0;
    /// A message that the main state machine had no row for. Nothing here.
    virtual void OnFsmNoTransition(int32_t state, int32_t message);
    /// A state of the main machine that it leaves by itself, on its tick or
    /// a message of its own, to go where a task that ended in it leads (a
    /// pause before Ready): a task's end waits while the machine is in it.
    /// None here.
    virtual bool IsPassingState(int32_t state) const;

    /// Tears down what Initialize made (StopActivity, then the managers
    /// under both locks), then releases the members.
    ~CDetectorBase() override;

    // --- iNotifyOutputImageSink (the output list) -------------------------
    bool OnImageReady() override;
    bool IsEmpty() override;
    int32_t GetCapacity() override;
    int32_t PushImage(const Image& image, uint32_t frameNumber) override;
    int32_t PushImageTaken(Image& image, uint32_t frameNumber) override;
    Image* GetFront(uint32_t frameNumber) override;

    // --- Life cycle -------------------------------------------------------
    /// Builds the managers, prepares the work directory, loads "config.ini"
    /// and the plug-ins and starts the driver: 0, or the code of the first
    /// step that failed (everything made so far is torn down again).
    int32_t Initialize(const char* workDir, FpdEventCallback callback, int32_t detectorId);
    /// Releases everything Initialize made; the plug-in libraries stay
    /// loaded. Any number of times. Call it from the thread that owns the
    /// object's life, not from a callback of the object and not while
    /// holding the command or attribute lock (the event manager is deleted
    /// outside them).
    void Destory();
    /// Destory as a derived driver's destructor needs it: the teardown under
    /// the command lock (no command runs while the managers go), the event
    /// manager deleted after that lock is released (its deletion waits for
    /// a client callback in progress, which may be invoking a command).
    void DestroyUnderCommandLock();
    /// Ends every thread that can call into this object: stops the main
    /// state machine's job, destroys the plug-in objects and ends the image
    /// output. Takes no detector lock. Any number of times; a derived
    /// driver's destructor calls it first.
    void StopActivity();

    // --- Services for protocol drivers ------------------------------------
    /// Hands a finished image to the client through the return policy:
    /// true when it was stored for output, false when the output list was
    /// full or output has ended. The caller keeps its image.
    bool PushImage(const Image& image);
    /// The same, handing over the image itself instead of a copy: when it
    /// was stored, `image` holds the memory of an earlier image (content
    /// unspecified) for the caller to refill; when not, it is unchanged.
    bool PushImageTaken(Image& image);
    /// Readies the output list's memory for images of this size, so that
    /// the first images of a stream are not held up allocating it.
    void PrepareImageOutput(uint16_t width, uint16_t height);
    /// Sets Attr_State; a Ready while the main state machine exists and is
    /// not in its ready state waits for ResumeReady.
    void SetDetectorState(int32_t state);
    /// Copies a product's record into the product attributes.
    bool InitProductInfo(int32_t prodNo);
    /// Sets Attr_Width and Attr_Height from the product and the modes.
    bool InitActualSizeAttr(int32_t prodNo, int32_t binningMode, int32_t zoomMode);
    /// Initialises the image composer from the product attributes and the
    /// image size; true (the composer's own refusal is its log's business).
    bool InitImgComposer();
    /// The value check shared by SetAttr and Invoke: 0 or 20.
    int32_t CheckValue(const FpdAttrValue& value, int32_t editorKind, float minimum, float maximum,
                       const std::string& enumName) const;
    int32_t CheckAttrValue(const FpdAttrValue& value, const CAttr& attr) const;
    /// Loads a user's defect file through the calibration plug-in and hands
    /// it to the client as Evt_Image: 0, 12 when copying or loading failed,
    /// or the plug-in's code for its template directory.
    int32_t LoadTemporaryDefectFile(const std::string& folder, int32_t imageIndex);
    /// The subset a driver hands the calibration plug-in when it starts:
    /// Cfg_DefaultSubset's text, and true. False, with `subset` empty (as
    /// when none is configured), when it leads out of the work directory
    /// (SubsetLeadsOut): that is logged at alarm level with the name. Any
    /// thread.
    bool ConfiguredSubset(std::string& subset) const;
    /// Whether the subset name `subset` leads out of the work directory: a
    /// path from the root, a ".." component, or a symbolic link on its way
    /// whose real path lies outside the work directory's (LinkLeadsOutOf).
    bool SubsetLeadsOut(const std::string& subset) const;
    /// Runs `action` now, or, when this thread holds the command lock inside
    /// Invoke, right after that Invoke has released it. For work that fires
    /// events from inside a command.
    void RunOutsideCommandLock(std::function<void()> action);

    // --- Properties (read-only) -------------------------------------------
    CPropertyT<int32_t> DetectorID;
    /// Indexed by attribute id: the attribute, or null.
    CPropertyT<CAttr*> Attribute;
    CPropertyT<CLog*> Log;
    /// The value of Attr_State (an Enm_DetectorState item); 0 without managers.
    CPropertyT<int32_t> State;
    /// The value of Attr_ConnState (an Enm_ConnectionState item).
    CPropertyT<int32_t> ConnState;
    CPropertyT<CFpdErrorManager*> ErrorManager;
    CPropertyT<CFpdProdManager*> ProdManager;
    CPropertyT<CFpdAttrManager*> AttrManager;
    CPropertyT<CFpdConfigManager*> ConfigManager;
    CPropertyT<CFpdEventManager*> EventManager;
    CPropertyT<CFpdCmdManager*> CmdManager;

    /// The no-transition callback for the main state machine (its owner must
    /// be the detector object): forwards to OnFsmNoTransition.
    static void FsmNoTransitionForwarder(void* context, uint32_t state, uint32_t message);
    /// The value getter of Attr_CorrectionPrepared (context: the detector).
    static void CorrectionPreparedGetter(void* context, int32_t* out);
    /// The value getter of Attr_FsmState (context: the detector).
    static void MainFsmStateGetter(void* context, int32_t* out);
    /// The main machine's pass-end callback (its owner must be the detector
    /// object): tells the task-end hold.
    static void FsmPassEndForwarder(void* context);

    // --- The main state machine (any thread) ---------------------------------
    /// Posts to the main machine; nothing without one. The message's number
    /// in the machine's order (CFsm::Post), 0 when it was not queued.
    uint64_t Post(uint32_t message);
    uint64_t PostWithData(uint32_t message, uint32_t data, uint32_t dataEx);
    /// The main machine's current state, 0 when it does not run.
    int32_t MachineState() const;
    /// The message the main machine is dispatching (its own thread).
    FsmMessage CurrentMessage() const;

protected:
    /// Stores the main state machine and its job (both owned from now on);
    /// StartMonitor calls it. The job must run the machine.
    void SetMainFsm(std::unique_ptr<CFsm> fsm, std::unique_ptr<CJob> job);
    /// Builds the main state machine from the tables (this object as its
    /// owner, the no-transition forwarder installed), stores it with its job
    /// (named `jobName`, or after the machine when empty) and starts the job,
    /// then waits until the machine's thread has taken what its start queued
    /// (its initial state's message); false when the machine or its thread
    /// cannot start.
    bool StartMainFsm(const std::string& machineName, const std::string& ownerName, const FsmTable* stateTable,
                      const FsmTable* transitionTable, const std::string& jobName = {});
    CFsm* MainFsm() const { return m_fsm.get(); }
    /// Attr_FsmState shows the main machine's state from now on.
    void ShowMainFsmState();
    /// Logs at alarm level that the driver's state machines could not start
    /// ("Initialize detector FSM failed, ..."): StartMonitor's -1.
    int32_t MachineStartFailed();

    /// Loads a plug-in by its library file name: the loaders' results.
    int32_t LoadConnectionDll(const std::string& fileName);
    int32_t LoadCalibrationDll(const std::string& fileName);
    IFpdConnection* Connection() const { return m_connectionLib.Object(); }
    IFpdCalibration* Calibration() const { return m_calibrationLib.Object(); }

    CFpdEnumManager* EnumManager() const { return m_enumManager; }
    IImageComposer* Composer() const { return m_composer; }
    /// Deletes the composer (a driver that assembles frames with its own).
    void DeleteComposer();
    const std::string& WorkDir() const { return m_workDir; }
    CLock& CommandLock() { return m_cmdLock; }
    CLock& AttrLock() { return m_attrLock; }
    StepTracker& Steps() { return m_steps; }
    uint8_t& SequenceNumber() { return m_sequence; }
    CSafeRingQueue<CDataBlock, 10>& ResponseRing() { return m_responses; }
    bool IsInitialised() const { return m_initialised.load(); }

private:
    /// The output path is done with one image (delivered or dropped): the
    /// task-end hold learns it.
    void OnImageDone();

    /// What a policy's push result means for PushImage (logged).
    bool PushOutcome(int32_t result);
    int32_t InitializeLocked(const char* workDir, FpdEventCallback callback, int32_t detectorId,
                             std::unique_ptr<CFpdEventManager>& events);
    /// Destory without deleting the event manager: it is moved to the
    /// retired list, for ReleaseRetiredEvents.
    void TearDown();
    /// Deletes the event managers that TearDown took out. Only while this
    /// thread holds neither detector lock.
    void ReleaseRetiredEvents();
    int32_t FailInitialize(const char* message, int32_t code);
    int32_t SetAttrLocked(int32_t attrId, const FpdAttrValue* value);
    int32_t InvokeLocked(int32_t cmdId, FpdParam* params, int32_t count);
    int32_t CheckParams(const std::string& cmdName, int32_t cmdId, const FpdParam* params, int32_t count);
    int32_t ReadVtMap(FpdParam* params, int32_t count);
    int32_t WriteVtMap(FpdParam* params, int32_t count);
    void LogInvokeOutcome(const std::string& cmdName, int32_t result);
    /// Fires Evt_Image for an image of LoadTemporaryDefectFile.
    void FireDefectImage(Image& image);
    bool DeliverImage();
    int32_t ReadInt(int32_t attrId) const;
    std::string ReadText(int32_t attrId) const;
    /// Logs an exception caught at an interface boundary; the code to return.
    int32_t Caught(const char* operation) noexcept;

    // Destroyed in reverse order after the destructor's teardown: the output
    // list, ..., the calibration library, then the connection library, and
    // last the properties above. Each loader holds its library, the address
    // of its destroy export and the plug-in object it made.
    CConnectionLoader m_connectionLib;
    CCalibrationLoader m_calibrationLib;
    std::unique_ptr<CFsm> m_fsm;
    std::unique_ptr<CJob> m_job;
    StepTracker m_steps;
    int32_t m_detectorId = 0;
    CLog* m_log = nullptr;
    IImageComposer* m_composer = nullptr;
    CFpdErrorManager* m_errorManager = nullptr;
    CFpdEnumManager* m_enumManager = nullptr;
    CFpdProdManager* m_prodManager = nullptr;
    CFpdAttrManager* m_attrManager = nullptr;
    CFpdConfigManager* m_configManager = nullptr;
    CFpdEventManager* m_eventManager = nullptr;
    CFpdCmdManager* m_cmdManager = nullptr;
    std::vector<std::unique_ptr<CFpdEventManager>> m_retiredEvents;
    CLock m_cmdLock;
    CLock m_attrLock;
    std::string m_workDir;
    uint8_t m_sequence = 0;
    CSafeRingQueue<CDataBlock, 10> m_responses;
    CVtMapFile m_vtMap;
    std::unique_ptr<CFpdImageList<10>> m_outputList;
    // The return policies. The mutex guards the pointer only: a producer
    // pushes under it, and StopActivity takes the holder out under it before
    // it ends the output thread outside it.
    std::mutex m_holderMutex;
    std::unique_ptr<ReturnImgHolder> m_holder;
    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_deferredReady{false};
    /// When task ends may reach the client (CTaskEndHold).
    CTaskEndHold m_taskEnds;
};
