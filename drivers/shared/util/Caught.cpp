/*
 * Turns exceptions caught at noexcept boundaries into alarm lines, and guards the attribute write
 * the same way, reporting its failure through LogCaught.
 */
#include "drivers/shared/util/Caught.h"

#include <exception>

#include "fpd/FpdAttrValue.h"
#include "framework/attributes/Attr.h"
#include "framework/fsm/FsmControlBlock.h"
#include "platform/log/Log.h"

namespace drv {

void LogCaught(CLog* log, const char* owner, const char* operation) noexcept
{
    try {
        const char* what = "unknown exception";
        try {
            // Rethrows the exception the caller's catch block is handling, to learn its type; with
            // none being handled this ends in std::terminate, which the outer catch cannot stop.
            throw;
        } catch (const std::exception& e) {
            // The text stays valid after this inner handler, because the caller's handler still
            // keeps the exception object alive.
            what = e.what();
        } catch (...) {
        }
        if (log != nullptr) log->alarm("%s::%s failed: %s", owner, operation, what);
    } catch (...) {
    }
}

void LogActionCaught(CLog* log, const char* owner, const FsmControlBlock* block, const char* what) noexcept
{
    try {
        if (log != nullptr)
            log->alarm("%s::%s action in state %d failed: %s", owner,
                       block != nullptr ? block->machineName.c_str() : "", block != nullptr ? block->currentState.load() : 0,
                       what);
    } catch (...) {
    }
}

bool WriteAttrFromCalibration(CLog* log, const char* owner, CAttr* attr, const FpdAttrValue* value) noexcept
{
    if (attr == nullptr || value == nullptr) return false;
    try {
        attr->SetValue(*value);
        return true;
    } catch (...) {
        LogCaught(log, owner, "RequestAttrWrite");
        return false;
    }
}

} // namespace drv
