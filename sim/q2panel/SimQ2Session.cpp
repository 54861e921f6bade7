// The ISimPanel that SimConnection creates for each Connect naming "q2": it
// attaches the one simulated Q2 panel to that link and detaches it at Close.
// No exception leaves these calls: they come from the connection's
// operations, which must not throw.
#include <memory>

#include "fpd/FpdResult.h"
#include "sim/q2panel/SimQ2Panel.h"

namespace simq2 {

namespace {

class CSimQ2Session final : public ISimPanel {
public:
    int32_t OnConnect(ISimPanelLink& link, const FpdConnParams& params) override
    {
        try {
            const int32_t result = CSimQ2Panel::Instance().Attach(link, params);
            if (result == fpd::kOk) m_link = &link;
            return result;
        } catch (...) {
            return fpd::kUnknownError;
        }
    }

    void OnReceive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length, uint8_t flag) override
    {
        try {
            CSimQ2Panel::Instance().Receive(link, channel, data, length, flag);
        } catch (...) {
            // The bytes are lost, as on a panel that could not take them.
        }
    }

    void OnClose() override
    {
        if (m_link == nullptr) return;
        try {
            CSimQ2Panel::Instance().Detach(*m_link);
        } catch (...) {
        }
        m_link = nullptr;
    }

private:
    ISimPanelLink* m_link = nullptr;
};

const SimPanelRegistration kQ2(kSimQ2PanelName, [] { return std::unique_ptr<ISimPanel>(new CSimQ2Session); });

} // namespace

} // namespace simq2
