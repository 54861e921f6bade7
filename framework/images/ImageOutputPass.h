// One pass of a return policy's output thread: images handed from the output
// list to the client through the sink. Every policy's worker runs its passes
// through here, so an error of the sink is handled one way.
#pragma once

class CLog;
class iNotifyOutputImageSink;

/// What a pass hands out.
enum class OutputPass {
    kFrontImage,  ///< the front image of the list (one timer tick)
    kWholeList,   ///< every image waiting, until the list is empty
};

/// Hands out images of `sink` (nothing when null). An error from the sink is
/// logged to `log` (may be null) as "Image output failed" and ends the pass,
/// never the worker: later images would then never go out. A thread
/// interruption passes through. On the policy's output thread.
void RunOutputPass(iNotifyOutputImageSink* sink, CLog* log, OutputPass pass);
