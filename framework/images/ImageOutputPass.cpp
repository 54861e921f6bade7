/*
 * Delivers one image or drains the sink, turning an exception from the sink into a log line so
 * that the calling worker survives it.
 */
#include "framework/images/ImageOutputPass.h"

#include <exception>

#include <boost/thread/exceptions.hpp>

#include "framework/images/iNotifyOutputImageSink.h"
#include "platform/log/Log.h"

void RunOutputPass(iNotifyOutputImageSink* sink, CLog* log, OutputPass pass)
{
    if (sink == nullptr) return;
    try {
        if (pass == OutputPass::kFrontImage) {
            sink->OnImageReady();
        } else {
            while (!sink->IsEmpty()) sink->OnImageReady();
        }
    } catch (const boost::thread_interrupted&) {
        // Boost's interruption type does not derive from std::exception, so without this clause
        // the catch-all below would swallow the interruption.
        throw;
    } catch (const std::exception& e) {
        if (log != nullptr) log->alarm("Image output failed: %s", e.what());
    } catch (...) {
        if (log != nullptr) log->alarm("Image output failed");
    }
}
