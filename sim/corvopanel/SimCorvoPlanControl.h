// The state behind a simulated Corvo panel's test-only plan controls (the
// file transfers, the stored-image upload): the plan the tests set and the
// requests the panel took, under one lock, one state per panel address.
// Sources of the panel only; any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace simcorvo {

template <class Interface, class Plan, class Request>
class SimCorvoPlanControl final : public Interface {
public:
    void Reset() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_plan = Plan{};
        m_requests.clear();
    }
    void SetPlan(const Plan& plan) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_plan = plan;
    }
    std::vector<Request> Requests() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    Plan CurrentPlan() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_plan;
    }
    void Add(Request request)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back(std::move(request));
    }

    /// The control of the panel at `address`, made on first use.
    static SimCorvoPlanControl& Of(const std::string& address)
    {
        static std::mutex lock;
        static std::map<std::string, SimCorvoPlanControl> controls;
        std::lock_guard<std::mutex> guard(lock);
        return controls[address];
    }

private:
    mutable std::mutex m_lock;
    Plan m_plan;
    std::vector<Request> m_requests;
};

} // namespace simcorvo
