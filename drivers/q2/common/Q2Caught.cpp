/*
 * Rethrows the exception in flight to learn its type and logs the text found, swallowing even a
 * failure of the logging.
 */
#include "drivers/q2/common/Q2Caught.h"

#include <exception>

#include "platform/log/Log.h"

namespace q2 {

void LogCaught(CLog* log, const char* operation) noexcept
{
    try {
        const char* what = "unknown exception";
        try {
            throw;
        } catch (const std::exception& e) {
            // The text belongs to the exception object, which the caller's catch block keeps alive
            // until after the log call.
            what = e.what();
        } catch (...) {
        }
        if (log != nullptr) log->alarm("CDetectorQ2::%s failed: %s", operation, what);
    } catch (...) {
    }
}

} // namespace q2
