// The file-transfer service's stand-in of SimConnection.so, reached through
// its test-only export, started for each test and stopped after it. The
// programs that use it are registered ISOLATED (a namespace of their own for
// its port and shared-memory name).
#pragma once

#include <gtest/gtest.h>

#include "framework/plugins/SysDll.h"
#include "sim/transferservice/SimTransferServiceControl.h"

namespace corvo {

namespace corvotest {

class TransferServiceHolder {
public:
    /// Loads SimConnection.so and reaches the stand-in; null on failure.
    simtransfer::ISimTransferServiceControl* Reach()
    {
        m_lib.Load("SimConnection.so");
        auto find = reinterpret_cast<simtransfer::SimTransferServiceControlFn>(
            m_lib.Symbol(simtransfer::kSimTransferServiceControlExport));
        m_service = find != nullptr ? find() : nullptr;
        return m_service;
    }
    /// Reaches the stand-in and starts it with accounts only (its shared
    /// block would count other programs' plug-ins); null on failure.
    simtransfer::ISimTransferServiceControl* StartAccountsOnly()
    {
        simtransfer::SimTransferSettings settings;
        settings.sharedMemory = false;
        return Reach() != nullptr && m_service->Start(settings) ? m_service : nullptr;
    }
    /// A test-only control of SimConnection.so through its maker `Fn`
    /// exported as `name`; null when there is none.
    template <class Fn>
    auto Control(const char* name)
    {
        auto find = reinterpret_cast<Fn>(m_lib.Symbol(name));
        return find != nullptr ? find() : nullptr;
    }
    ~TransferServiceHolder()
    {
        if (m_service != nullptr) m_service->Stop();
    }

private:
    sysutil::sysdll m_lib;
    simtransfer::ISimTransferServiceControl* m_service = nullptr;
};

} // namespace corvotest

} // namespace corvo
