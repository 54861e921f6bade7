// One detector made in this process from a driver library of the program's
// folder, its events printed as lines and its next image caught for saving.
//
// Threads: the session is used by the main thread; the event callback runs on
// the driver's threads and only prints and copies under the session's lock.
// One session per process (the callback is a plain function).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fpd/FpdAttrInfo.h"
#include "fpd/IDetector.h"
#include "framework/plugins/SysDll.h"

/// An image event's content, copied during the callback.
struct CapturedImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint16_t> pixels;
    std::string make;
    std::string model;
};

/// How a task that a command started ended (events 4, 5 and 6).
struct TaskEnd {
    int32_t eventId = 0; ///< 4 succeeded, 5 failed, 6 canceled
    int32_t code = 0;    ///< the failure's code
};

/// Writes one whole line to stdout; lines of different threads never mix.
void PrintLine(const std::string& line);

class DetectorSession {
public:
    DetectorSession();
    /// Destroys the detector, then unloads its library.
    ~DetectorSession();
    DetectorSession(const DetectorSession&) = delete;
    DetectorSession& operator=(const DetectorSession&) = delete;

    /// Loads `driver`.so and creates the detector on `workDir`; false with
    /// `error` set when either fails.
    bool Open(const std::string& driver, const std::string& workDir, int32_t detectorId, bool printEvents,
              std::string& error);
    IDetector& Detector() { return *m_detector; }

    /// The attribute or command named by key or by its number; false when
    /// the detector has none.
    bool FindAttr(const std::string& name, FpdAttrInfo& info);
    bool FindCmd(const std::string& name, int32_t& cmdId, std::string& key);

    /// From now on the next image event (1001) is copied.
    void ArmCapture();
    /// Waits up to `timeoutMs` of real time for the armed image.
    bool WaitCapture(uint32_t timeoutMs, CapturedImage& out);

    /// From now on the end of a task of command `cmdId` is kept; arm before
    /// the command is invoked, since its end may come before the answer.
    void ArmTaskEnd(int32_t cmdId);
    /// Waits up to `timeoutMs` of real time for the armed task's end.
    bool WaitTaskEnd(uint32_t timeoutMs, TaskEnd& out);

    /// Destroys the detector now (its final configuration save included);
    /// true when a save of the configuration failed while it lived.
    bool CloseReportingSaveFailure();

private:
    static void OnEvent(int32_t detectorId, int32_t eventId, int32_t level, const char* text, int32_t param1,
                        int32_t param2, int32_t dataLength, void* data);
    void Capture(const void* data, int32_t dataLength);
    void NoteTaskEnd(int32_t eventId, int32_t cmdId, int32_t code);
    void LoadCatalogues();

    sysutil::sysdll m_library;
    DestroyDetectorObjFn m_destroy = nullptr;
    IDetector* m_detector = nullptr;
    bool m_printEvents = true;

    std::map<std::string, FpdAttrInfo> m_attrs; ///< by key
    std::map<std::string, int32_t> m_cmds;      ///< by key

    std::mutex m_mutex;
    std::condition_variable m_captured;
    bool m_armed = false;
    bool m_hasImage = false;
    CapturedImage m_image;
    int32_t m_taskCmd = 0; ///< the command whose task end is awaited, 0: none
    bool m_hasTaskEnd = false;
    std::atomic<bool> m_saveFailed{false};
    TaskEnd m_taskEnd;

    static inline DetectorSession* s_current = nullptr;
};
