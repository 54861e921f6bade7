// CDetectorQ2: the detector object of the Brisa driver for Q2 panels. It
// implements the protocol driver hooks of CDetectorBase, is the connection
// plug-in's data sink and the calibration plug-in's event sink, binds the
// panel's device attributes to its own records, and runs two state machines:
// Q2_FSM (every panel task; held by CDetectorBase) and Q2_FSM_II (the image
// channel; held here), each on its own job thread.
//
// Life: created and initialised by CreateDetectorObj, deleted through its
// iNotifyOutputImageSink base. Construction talks to nothing.
//
// Teardown (the destructor): the being-destroyed flag is set first, so every
// sink entry and OnDeviceFound return at once; then Q2_FSM_II stops, then
// Q2_FSM, the plug-ins' threads and the image output (StopActivity); then
// the owned objects are deleted; then the framework's teardown runs while the
// members bound to configuration items still exist (it saves them).
//
// Threads: the host's threads enter through IDetector (DoInvoke, DoAbort);
// each machine's actions run on its own thread; the connection plug-in's
// threads through IFpdConnDataSink; the calibration plug-in's threads through
// ICalibrationEventSink. Flags, counters and tick stamps shared by them are
// atomics (relaxed); members bound to attributes are plain aligned words that
// the attributes read and write atomically, and that code here touches
// through std::atomic_ref. No operation lets an exception out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "drivers/q2/detector/CalibrationSinkBase.h"
#include "drivers/q2/proto/DeviceConfigCodec.h"
#include "drivers/q2/proto/DeviceConfigRecord.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/records/BatteryInfoRecord.h"
#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnDataSink.h"
#include "framework/attributes/PropertyT.h"
#include "framework/detector/DetectorBase.h"
#include "framework/images/FpdImage.h"
#include "framework/images/RingQueue.h"
#include "platform/clock/TickClock.h"

class AcquireImgMode;
class CAttr;
class CImageComposerHelper;
struct Q2HeadFrame;
class CFsm;
class CJob;
struct FsmControlBlock;

class CDetectorQ2 : public CDetectorBase, public IFpdConnDataSink, public CCalibrationSinkBase {
public:
    /// The detector object is constructed with NormalAcquire as its mode.
    CDetectorQ2();
    ~CDetectorQ2() override;
    CDetectorQ2(const CDetectorQ2&) = delete;
    CDetectorQ2& operator=(const CDetectorQ2&) = delete;

    // The client's attribute read, not the calibration sink's.
    using CDetectorBase::GetAttr;

    // --- IDetector --------------------------------------------------------
    void OnDeviceFound(const FpdDeviceInfo* device) override;

    // --- Protocol driver hooks --------------------------------------------
    /// Binds the records to their attributes and sets the defaults; 0.
    int32_t InitAttributes() override;
    /// Builds and starts Q2_FSM, then Q2_FSM_II, and sets the product's
    /// sizes; 0, or -1 when a machine cannot be built.
    int32_t StartMonitor() override;
    int32_t DoInvoke(int32_t cmdId, FpdParam* params, int32_t count) override;
    /// Aborts by the kind of the current acquisition mode: 1 started, 5
    /// nothing to abort, 7 in state 58.
    int32_t DoAbort() override;
    bool IsCorrectionPrepared() override;
    void OnFsmNoTransition(int32_t state, int32_t message) override;

    // --- Own virtual operations -------------------------------------------
    /// Posts event 59 when the current mode is the offset template mode (4).
    virtual void OnOffsetFramesDone();
    virtual void ReservedOperation() {}

    // --- IFpdConnDataSink (the connection plug-in's threads) ---------------
    bool CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength) override;
    void OnPacket(const uint8_t* data, int32_t length, int32_t reserved) override;
    void OnImage(const uint16_t* pixels, int32_t pixelCount, int32_t bytesPerPixel) override;
    void OnCommandChannelState(bool connected, int32_t reserved) override;
    void OnConnectionState(int32_t state, int32_t reserved) override;

    // --- ICalibrationEventSink (the calibration plug-in's threads) ---------
    void CorrectFinished(bool ok, const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo* info) override;
    void NotifyReserved() override {}
    bool QueryReserved() override { return false; }
    bool RequestDarkImage(int32_t value, int32_t type) override;
    bool RequestAttrWrite(int32_t attrId, const FpdAttrValue* value) override;

protected:
    /// The sink's GetAttr: true when the detector's GetAttr gives 0.
    bool CalibrationGetAttr(int32_t attrId, FpdAttrValue* value) override;

public:

    // --- State machine actions (on the machine's thread) -------------------
    // Q2_FSM
    int32_t OnFsmInit();
    int32_t OnLinkLost();
    int32_t OnEnterReady();
    int32_t OnEnterDisconnected();
    /// Enter action of the armed synchronised start: the flow command ends.
    int32_t ClearFlowCommand();
    // Q2_FSM_II
    int32_t LogImageChannelState();

    // --- Services for the flows and the modes -----------------------------
    /// Build one machine each (StartMonitor calls them in this order): false
    /// when the machine exists already or cannot be built.
    bool CreateMainFsm();
    bool CreateImageFsm();
    /// True for products 61, 123, 166 and 167 in continuous exposure mode
    /// (Attr_UROM_ProductNo and Attr_UROM_ExpMode, read now).
    bool IsExpModeContinuous();
    /// Installs `mode` (ownership passes here; null is ignored). A mode of
    /// the current mode's id is deleted at once and changes nothing;
    /// otherwise the current mode leaves and is deleted, and `mode` enters.
    /// Installs on the calling thread; installations are serialised, so each
    /// installed mode gets one Enter and one Leave. A caller that reaches the
    /// current mode keeps its reference for the call (AcqMode): a mode that
    /// is replaced meanwhile is deleted when its last user is done.
    void SetAcquireImgMode(AcquireImgMode* mode);
    /// The current mode, shared with the caller for as long as it keeps it.
    std::shared_ptr<AcquireImgMode> AcqMode() const { return m_acqMode.load(); }
    /// The current mode's id, 0 when there is none.
    int32_t CurrentModeId() const;
    /// The current state of Q2_FSM, 0 when it does not run.
    int32_t MainState();
    /// Post to Q2_FSM and Q2_FSM_II; dropped while the machine does not run.
    void PostMain(uint32_t event);
    void PostMainWithData(uint32_t event, uint32_t data, uint32_t dataEx);
    void PostImage(uint32_t event);
    /// The calibration plug-in, or null before it is loaded.
    IFpdCalibration* CalibrationPlugin() const { return Calibration(); }
    /// An attribute's value as an int, 0 for an id without attribute.
    int32_t ReadAttrInt(int32_t attrId) const;
    /// Sets an attribute's value (its change callback runs); nothing for an
    /// id without attribute.
    void WriteAttrInt(int32_t attrId, int32_t value);
    /// The exposure delay of the current acquisition, in ms.
    uint32_t ExposureDelayMs() const { return m_exposureDelayMs.load(std::memory_order_relaxed); }
    bool IsBeingDestroyed() const { return m_destroying.load(std::memory_order_relaxed); }

    // --- Image channel, acquisition modes, calibration calls, output -------
    // Q2_FSM_II actions (the image machine's thread).
    int32_t PopImages();
    int32_t AddExpectedImages();
    int32_t DropExpectedImage();
    int32_t CheckNoImage();
    int32_t ResetImageChannel();
    int32_t ImageChannelBroken();
    /// Image channel (receive thread): an image control frame (0xABBA) of
    /// `length` bytes; it is echoed to the panel as its acknowledgement.
    void OnImageControl(const uint8_t* data, int32_t length);
    /// Image channel (receive thread): one image packet into the composer;
    /// the composer's result code (0, or the packet's error).
    int32_t AddImagePacket(uint16_t frameNo, uint16_t head, uint16_t rowCode, uint16_t packetNo,
                           std::span<const uint8_t> pixels);
    /// The composer drops its frames and expects no image.
    void ResetComposer();
    /// The composer is reset at the next frame begin.
    void RequestComposerReset() { m_composerResetRequest.store(true, std::memory_order_relaxed); }
    /// The next full frame begin reports the exposure delay (client event 1008).
    void RequestExposureDelayReport() { m_exposureDelayReport.store(true, std::memory_order_relaxed); }
    /// Images with an id below `imageId` go out as retransferred (1012).
    void SetRetransferMarker(uint32_t imageId);
    /// Sets up the composer from the product attributes (drive mode, size,
    /// packets, bytes per packet, bit depth) and the preview divisor; its
    /// result code.
    int32_t InitComposer();
    /// The composer; never null while the object lives.
    CImageComposerHelper& Composer() const { return *m_composer; }
    /// The no-image time-out of the image channel, in ms.
    void SetImageWaitMs(int32_t ms) { m_imageWaitMs.store(ms, std::memory_order_relaxed); }
    /// The sequence acquisition's counters of frames begun and of frames
    /// that arrived incomplete; read and cleared by the sequence task.
    int32_t TakeSequenceFrames() { return m_sequenceFrames.exchange(0); }
    int32_t TakeSequenceIncomplete() { return m_sequenceIncomplete.exchange(0); }
    /// A new mode of the default kind: FreeSyncAcquire under the free-sync
    /// trigger, else NormalAcquire (ownership to the caller).
    AcquireImgMode* NewDefaultMode();
    /// Installs the default mode.
    void InstallDefaultMode();
    /// Initialises the calibration plug-in on the first call (the frame size,
    /// the work directory, Cfg_DefaultSubset, Cfg_LogLevel); later calls do
    /// nothing. Always true.
    bool InitCalibrationObj();
    /// Applies a correction option for the acquisition modes; 0 when applied.
    int32_t SetCorrectOption(int32_t option);
    /// One of the plug-in's template paths (kind: 0 offset, 1 gain, 2
    /// defect, 3 grid) as it writes it into a zeroed buffer, read no further
    /// than the buffer; empty without a plug-in.
    std::string CalibrationTemplatePath(int32_t kind);
    /// Images the output refused since construction.
    uint32_t RefusedImages() const { return m_outputRefused.load(std::memory_order_relaxed); }
    /// Post to Q2_FSM_II with data; dropped while it does not run.
    void PostImageWithData(uint32_t event, uint32_t data, uint32_t dataEx = 0);

    /// The detector behind a machine's owner pointer (the CDetectorBase the
    /// machines are built with), or null.
    static CDetectorQ2* FromFsmOwner(FsmControlBlock* block);
    /// Logs an exception that a state machine action let out.
    void LogActionFailure(FsmControlBlock* block, const char* what) noexcept;

private:
    friend class CDetectorQ2TestAccess;

    /// The destructor's steps; a second run finds nothing left to do.
    void Teardown() noexcept;
    /// Attr_Width/Height from the product's full size, and the preview size
    /// from it and m_previewDivisor.
    void SetImageSizes();
    /// m_offsetBase from the INI file of product 45.
    void LoadOffsetBase();
    /// The value getter of Attr_FsmState (context: this object).
    static void FsmStateGetter(void* context, int32_t* out);
    /// Logs an exception caught at an interface boundary.
    void Caught(const char* operation) noexcept;

    // Members in declaration order. Those that later flows own are added by
    // them in this order.
    CQ2Request m_lastRequest; ///< the last request sent on the command channel
    std::atomic<bool> m_calibInitDone{false};
    std::atomic<bool> m_calibAbortPending{false};
    std::atomic<bool> m_disconnectExpected{true};
    std::atomic<int32_t> m_flowCmd{0};
    std::atomic<int32_t> m_panelProcedure{0};
    alignas(4) int32_t m_resetTimeout = 90; ///< storage of Cfg_ResetTimeout, in s
    std::atomic<int32_t> m_waitMs{3000};
    std::atomic<int32_t> m_imageWaitMs{30000};
    std::atomic<int32_t> m_transferWaitMs{0};
    std::atomic<int32_t> m_progressBase{0};
    alignas(4) int32_t m_subjoinDelayMs = 0; ///< storage of Cfg_SubjoinDelayTime
    std::atomic<uint32_t> m_readyTick{platform::GetTickCount()};
    std::atomic<uint32_t> m_sleepWakeTick{platform::GetTickCount()};
    std::atomic<uint32_t> m_preOffsetTick{0};
    alignas(4) int32_t m_progress = 0; ///< storage of Attr_FWUpdateProgress
    std::atomic<int32_t> m_offsetBase{100};
    std::atomic<bool> m_connectPendingReady{false};
    std::atomic<bool> m_outExpEnabled{true};
    std::atomic<bool> m_outExpPending{false};
    std::atomic<bool> m_pendingImageMark{false};
    // The flows' other scalar members.
    std::atomic<bool> m_destroying{false};        ///< set first by the destructor
    std::atomic<bool> m_connectInProgress{false}; ///< the connect flow runs
    std::atomic<uint32_t> m_exposureDelayMs{0};   ///< set when an acquisition starts
    alignas(4) int32_t m_imageTransProgress = 0;  ///< storage of Attr_ImageTransProgress
    alignas(4) int32_t m_totalPacketNumber = 0;   ///< storage of Attr_Prod_TotalPacketNumber
    alignas(4) int32_t m_correctOption = 0;       ///< storage of Attr_CurrentCorrectOption
    CAttr* m_dataBytesPerPacket = nullptr;        ///< Attr_Prod_DataBytesPerPacket, read per packet

    DeviceConfigRecord m_userRom;      ///< user ROM as read
    DeviceConfigRecord m_userRomW;     ///< user ROM to be written (the _W attributes)
    DeviceConfigRecord m_factoryRom;   ///< factory ROM as read
    DeviceConfigRecord m_factoryRomW;  ///< factory ROM to be written
    DeviceConfigRecord m_romSnapshot;  ///< taken by the correction-option flows
    DeviceConfigBlock m_configBlock{}; ///< the configuration block last read
    DeviceConfigBlock m_romConfigBlock{};
    WifiConfigRecord m_wifiConfig;
    WifiConfigRecord m_wifiConfigW;
    NetworkSettingsRecord m_netSettings;
    NetworkSettingsRecord m_netSettingsW;
    WifiLinkStatus m_linkStatus;
    BatteryInfoRecord m_batteryInfo;
    alignas(4) std::array<uint8_t, 64> m_readResults{};
    CSafeRingQueue<Image, 1> m_imageBuffer;
    std::atomic<int32_t> m_savedState{kDetectorStateUnknown};

public:
    /// Read-only: the detector state to return to when a task ends,
    /// m_savedState while Attr_State is known and Attr_ConnState is above 2,
    /// else Enm_State_Unknown. Any thread.
    CPropertyT<int32_t> m_resumeState;

private:
    Image m_currentImage;
    /// Owned with the callers that use it; never null while the object lives.
    std::atomic<std::shared_ptr<AcquireImgMode>> m_acqMode;
    std::string m_transferPath;
    std::string m_transferDesc;
    std::string m_currentSubset; ///< storage of Attr_CurrentSubset
    std::string m_hwTemplateInfo;
    std::atomic<int32_t> m_requestedOption{0};
    std::atomic<int32_t> m_previewDivisor{2};
    /// Allocated by the first custom ROM write.
    std::unique_ptr<std::array<uint8_t, 512>> m_customRomData;
    std::unique_ptr<std::array<uint8_t, 512>> m_customRomMask;
    std::unique_ptr<CFsm> m_imageFsm;
    std::unique_ptr<CJob> m_imageFsmJob;

    // The image channel, the modes' installation and the corrected output.
    /// One complete frame lent by the composer, handed on by kind.
    void DeliverFrame(const Q2HeadFrame& frame);
    /// The event number and data of the message Q2_FSM_II is dispatching.
    void ImageMessage(uint32_t& data, uint32_t& dataEx) const;
    /// CorrectFinished's full-image path.
    void OutputFullImage(const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo& info,
                         const std::shared_ptr<AcquireImgMode>& mode);
    /// Sends the acknowledgement of a control frame, retrying for 100 ms.
    void SendImageAck(const uint8_t* bytes, uint16_t length);

    std::unique_ptr<CImageComposerHelper> m_composer; ///< made by the constructor
    std::mutex m_modeInstallLock; ///< serialises SetAcquireImgMode
    std::atomic<uint32_t> m_lastImagePacketTick{platform::GetTickCount()}; ///< last-activity tick
    std::atomic<uint32_t> m_frameBeginTick{0};
    std::atomic<bool> m_composerResetRequest{false};
    std::atomic<bool> m_exposureDelayReport{false};
    std::atomic<int32_t> m_sequenceFrames{0};
    std::atomic<int32_t> m_sequenceIncomplete{0};
    std::atomic<uint32_t> m_outputRefused{0};
    std::atomic<bool> m_retransferMarked{false};
    std::atomic<uint32_t> m_retransferImageId{0};
    std::atomic<int32_t> m_requestedDarkParam{0};
};
