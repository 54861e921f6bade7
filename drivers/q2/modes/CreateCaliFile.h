// CreateCaliFile: what a gain template run keeps beside its mode, as a second
// base of CreateGainFile without operations of its own: the frame count of
// the command that started the run, the frames forwarded since, and the
// correction option that was applied before the run.
//
// Threads: the counters are atomics (the image machine's thread counts, the
// installing thread resets); the recorded option is written at Enter and read
// at Leave, both on the installing thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace q2 {

class CreateCaliFile {
protected:
    CreateCaliFile() = default;
    ~CreateCaliFile() = default;

    std::atomic<int32_t> m_requestedFrames{0};
    std::atomic<int32_t> m_frames{0};
    int32_t m_recordedOption = 0;
};

} // namespace q2
