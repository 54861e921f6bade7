// SimCalibration: a calibration plug-in for tests. It returns every frame
// unchanged through ICalibrationEventSink::CorrectFinished on its own
// thread (its record with the average and centre values of the frame and
// the correction flag of the last SetCorrectOption, unless scripted),
// records what the driver hands it, can be told to fail an operation or to
// call the driver back after a frame, drives each offset generation (as a
// test scripts it, or as its plain run: SimCalibrationControl.h), and writes
// a template file where a generation step makes one (OffsetGeneration,
// GainGeneration, DefectGeneration, GridGeneration).
//
// The template files are blank work-directory data files of their kind, in
// "offset.tpl", "gain.tpl", "defect.tpl" and "grid.tpl" of TemplateDir(). The
// subset's folder is resolved once per write to its real folder, which must
// lie inside the work directory (a subset may be a link that stays inside),
// and no link is followed below it. A template that cannot be written fails
// its step with 11 (37 only for a full disk), and the reason goes into the
// work directory's "Detector.log" at the log level the driver gave.
//
// Threads: the driver calls the operations from its threads; the sink is
// called only on the plug-in's thread (the frame counts of a scripted
// offset run aside, see ScriptOffsetRun), with no lock of this object held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/log/Log.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "sim/common/SimTaskThread.h"

class CSimCalibration final : public IFpdCalibration, public ISimCalibrationControl {
public:
    CSimCalibration();
    ~CSimCalibration();

    // IFpdCalibration
    int32_t Init(ICalibrationEventSink* sink, int32_t width, int32_t height, int32_t width2, int32_t height2,
                 const char* workDir, const char* subset, int32_t logLevel) override;
    void SetLogLevel(int32_t level) override;
    int32_t SetCaliSubset(const char* subset) override;
    int32_t SetCorrectOption(int32_t option) override;
    int32_t CorrectImage(const uint8_t* data, int32_t byteCount, const FpdCaliFrameInfo* info) override;
    int32_t PrepareOffsetGeneration() override;
    int32_t OffsetGeneration() override;
    int32_t GetOffsetTemplateFile(char* path) override;
    int32_t GainInit() override;
    int32_t GainSelectCurrent(int32_t image, int32_t param) override;
    void SelectDynamicImage(int32_t index) override;
    int32_t GainGeneration() override;
    int32_t GetGainTemplateFile(char* path) override;
    int32_t DefectInit() override;
    int32_t LoadTemporaryDefectFile(int32_t index, uint16_t* pixels, int32_t byteCount,
                                    FpdCaliFrameInfo* info) override;
    int32_t DefectSelectCurrent(int32_t image, int32_t param) override;
    int32_t DefectGeneration() override;
    int32_t GetDefectTemplateFile(char* path) override;
    int32_t GetTemplateDir(char* path) override;
    int32_t ExportDefectMap(char* path, int32_t* value) override;
    void LagInit() override;
    void GridInit() override;
    int32_t GridGeneration() override;
    int32_t GetGridTemplateFile(char* path) override;
    void FinishGenerationProcess() override;
    int32_t ApplyDefectCorrection(uint16_t* pixels, int32_t value) override;
    void AbortCalibration() override;

    // ISimCalibrationControl
    bool FailOperation(const std::string& operation, int32_t code) override;
    std::vector<std::string> Calls() const override;
    SimCaliInit InitArgs() const override;
    std::vector<SimCaliFrame> Frames() const override;
    std::string TemplateDir() const override;
    bool RunOnCalibrationThread(std::function<void(ICalibrationEventSink&)> call, uint32_t realTimeoutMs) override;
    bool WaitDelivered(uint32_t realTimeoutMs) override;
    void ScriptFrame(const SimCaliFrameScript& script) override;
    void ScriptRequest(const SimCaliRequest& request) override;
    std::vector<bool> RequestResults() const override;
    void SetFrameRecordLimit(size_t limit) override;
    void ReadyFrameBuffers(size_t count) override;
    int32_t FrameCount() const override;
    void ScriptOffsetRun(const SimCaliOffsetRun& run) override;
    void HoldCorrections(bool hold) override;
    void HoldCorrectionsFrom(int32_t frameIndex) override;
    void HoldAnswersFrom(int32_t frameIndex) override;
    void HoldOffsetGeneration(bool hold) override;
    int32_t HeldCorrections() const override;
    double PlugInCpuSeconds() const override;
    double SinkCpuSeconds() const override;

    /// The live object whose IFpdCalibration is `calibration` (null: the
    /// newest live object), or null.
    static CSimCalibration* Find(IFpdCalibration* calibration);

private:
    /// Records the call and answers the code set for it (0 when none).
    int32_t Called(const char* operation, const std::string& args = {});
    std::string TemplateDirLocked() const;
    /// A generation step: writes the kind's template unless it fails.
    int32_t Generate(const char* operation, const char* kind);
    /// One line into the work directory's log (none before Init).
    void Log(LogLevel level, const std::string& text);
    /// On the plug-in's thread: the offset run `number`'s request number
    /// `index` (from 0), unless the driver has ended that run since; a plain
    /// run that the driver refuses asks no more.
    void MakeOffsetRequest(ICalibrationEventSink* sink, const SimCaliOffsetRun& run, uint32_t number, int32_t index);
    /// A template getter: the kind's path when its file exists, else "".
    int32_t GetTemplateFile(const char* operation, const char* kind, char* path);

    mutable std::mutex m_mutex;
    ICalibrationEventSink* m_sink = nullptr;
    /// The work directory's "Detector.log", from Init on.
    std::unique_ptr<CLog> m_log;
    SimCaliInit m_init;
    std::string m_subset;
    std::map<std::string, int32_t> m_failures;
    std::vector<std::string> m_calls;
    std::vector<SimCaliFrame> m_frames;
    size_t m_frameRecordLimit = kSimCaliFrameRecordLimit;
    int32_t m_frameCount = 0;
    int32_t m_correctOption = 0; // the last SetCorrectOption that succeeded
    std::map<int32_t, SimCaliFrameScript> m_frameScripts;
    std::vector<SimCaliRequest> m_requests;
    std::vector<bool> m_requestResults;
    SimCaliOffsetRun m_offsetRun;   // scripted for the next generation
    bool m_offsetScripted = false;
    SimCaliOffsetRun m_activeRun;   // the generation under way (scripted or plain)
    bool m_offsetActive = false;    // between PrepareOffsetGeneration and the last frame
    int32_t m_offsetValid = 0;
    uint32_t m_runNumber = 0;       // counts the generations started
    bool m_runEnded = false;        // the driver ended run m_runNumber (OffsetGeneration, AbortCalibration)
    bool m_plainRun = false;        // run m_runNumber is the plain run
    bool m_askingFrames = false;    // run m_runNumber asks for its dark frames
    /// Frame buffers of corrections that have finished, reused by the next
    /// ones so that a stream does not allocate (and fault in) a frame each.
    std::vector<std::shared_ptr<std::vector<uint16_t>>> m_sparePixels;
    /// Frames handed in whose correction has not finished (or was dropped).
    size_t m_framesInFlight = 0;
    /// Signalled when a frame's buffer comes back.
    std::condition_variable m_frameReturned;
    /// Gives a frame's buffer back when its correction task is done with it.
    void ReturnFrame(std::shared_ptr<std::vector<uint16_t>> pixels);
    /// HoldCorrections: whether CorrectImage waits, how many calls do, and
    /// the signal of the release.
    bool m_holding = false;
    int32_t m_holdFrom = -1; ///< HoldCorrectionsFrom's call, -1: none waiting
    int32_t m_answerHoldFrom = -1; ///< HoldAnswersFrom's call, -1: no answer held
    bool m_holdingGeneration = false; ///< HoldOffsetGeneration
    int32_t m_held = 0;
    std::condition_variable m_holdReleased;
    /// Waits while the corrections are held (bounded in real time).
    void AwaitHoldRelease();
    /// On the plug-in's thread: waits while the answers are held (bounded
    /// in real time).
    void AwaitAnswerRelease();

    /// Thread CPU nanoseconds spent in CorrectImage, and by the plug-in's
    /// thread in the driver's sink.
    std::atomic<int64_t> m_correctNanos{0};
    std::atomic<int64_t> m_sinkNanos{0};

    // Last member: stopped first, before anything its tasks use goes.
    CSimTaskThread m_worker;
};
