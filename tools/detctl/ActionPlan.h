// detctl's command line checked before anything runs: each action's name,
// its parameter count and the syntax of its values (checked against the
// built-in catalogue, which every driver carries), and, once the work
// directory is found to be there, the folder of every file an `acquire`
// writes. A fault anywhere stops the run before a detector is made.
// Stateless, main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One action of the command line.
struct PlannedAction {
    enum class Kind { Attrs, Cmds, Get, Set, Invoke, AcquireOne, AcquireFrames };
    Kind kind = Kind::Attrs;
    /// Attrs, Cmds: the keys, ids or key prefixes to list (none: all). Get:
    /// {ATTR}. Set: {ATTR, VALUE}. Invoke: {CMD, PARAM...}. AcquireOne:
    /// {FILE}. AcquireFrames: {PATTERN}.
    std::vector<std::string> args;
    long frames = 0; ///< AcquireFrames: N. Invoke: N of the acquire it feeds
    /// Invoke: it starts a continuous acquisition and an `acquire N PATTERN`
    /// right after it saves that acquisition's frames, so that the invoke
    /// does not wait for the task's end. AcquireFrames: the invoke right
    /// before it started the acquisition whose frames it saves.
    bool feeds = false;
};

/// The actions of `words`, or the first fault: `exitCode` 1 (not understood)
/// with `error`.
struct ActionPlan {
    std::vector<PlannedAction> actions;
    /// Every image file the acquires write, in order: checked with
    /// OutputProblem once the work directory is found to be there (a file
    /// in a work directory that is missing is that folder's fault).
    std::vector<std::string> outputFiles;
    int exitCode = 0;
    std::string error;
};

ActionPlan PlanActions(const std::vector<std::string>& words);

/// Why the image files `files` cannot be written, or "": a folder that
/// cannot take them, or something at a file's name that the writer refuses
/// to replace (a folder, a link, a FIFO), as it would refuse it later.
std::string OutputProblem(const std::vector<std::string>& files);

/// The most frames a continuous acquisition that detctl starts may have (its
/// command's parameter range); one that an invoke right before the acquire
/// starts with a frame count of 0 runs until detctl stops it.
constexpr long kMaxStartedFrames = 255;
/// The most frames one `acquire N` saves.
constexpr long kMaxFrames = 100000;

/// The one text for an N of `acquire N PATTERN` that is out of range or no
/// whole number (`first`, as given): the range with and without an invoke
/// that starts the acquisition right before the acquire.
std::string FrameCountFault(const std::string& first);

/// Whether command `cmdId` starts a continuous acquisition, whose frames a
/// following `acquire N` saves (however many it asks for).
bool StartsContinuousAcquisition(int32_t cmdId);

/// A data block parameter: "file:PATH" (the file's bytes) or "zeros:N" (N
/// zero bytes, printed in hex after the call for the command to fill).
struct BlockArg {
    std::vector<uint8_t> bytes;
    bool printAfter = false;
};

/// Reads a block parameter's text; false when it is no block, with `why`
/// (when given) saying what is wrong in words: for file:PATH the file and
/// the system's reason ("'/x' cannot be opened: No such file or directory"),
/// otherwise what a block looks like.
bool ParseBlockArg(const std::string& text, BlockArg& out, std::string* why = nullptr);

/// True when `pattern` holds exactly one integer conversion (%d, %03d, ...)
/// and no other conversion but "%%": a file name pattern of `acquire N`.
bool IsFramePattern(const std::string& pattern);

/// The file name of frame `place` (1..N) by a frame pattern.
std::string FrameFile(const std::string& pattern, long place);

/// Whether a listing filter (keys, ids or key prefixes; none: all) takes
/// the row `key` with `id`.
bool FilterTakes(const std::vector<std::string>& filters, const std::string& key, int32_t id);
