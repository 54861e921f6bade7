// The simulated Corvo panel's upload of its stored images
// (SimCorvoUploadControl.h).
#include <algorithm>
#include <map>
#include <mutex>

#include "fpd/FpdPluginExport.h"
#include "sim/corvomodel/SimCorvoModel.h"
#include "sim/corvopanel/SimCorvoPanel.h"
#include "sim/corvopanel/SimCorvoPlanControl.h"
#include "sim/corvopanel/SimCorvoUploadControl.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/transferservice/SimTransferServiceControl.h"

namespace simcorvo {

namespace storedupload {

namespace {

// Acts out the panel sending its stored images to a server, without moving any file.
// HandleStoredImages looks at the first payload byte: start and stop are handled here under the
// address's plan, while everything else goes to HandleServiceCommand. For a start, ReadStart
// decodes the request and notes its problems, then PushProgress schedules one notice per image and
// a closing one, using those problems to choose between planned outcomes and a failed login. Start
// and stop requests are recorded for the tests at the end.
constexpr uint8_t kStoredImages = 234;
constexpr uint8_t kNoticeFinished = 235;
constexpr uint8_t kStartUpload = 2;
constexpr uint8_t kStopUpload = 3;
constexpr uint8_t kProgress = 4;
constexpr uint8_t kAnswerOk = 0x80;
constexpr uint8_t kFtpLoginFailed = 1;
constexpr uint16_t kServicePort = 0x5208;
constexpr size_t kTextField = 32;
// 75 bytes: operation at 0, first image at 1, last at 3, user at 5, password at 37, host at 69,
// port at 73.
constexpr size_t kStartBytes = 1 + 2 + 2 + kTextField + kTextField + 4 + 2;
constexpr uint16_t kHighestImage = 200;
constexpr int32_t kOmitted = -1;

using UploadControl = SimCorvoPlanControl<ISimCorvoUploadControl, SimCorvoUploadPlan, SimCorvoUploadRequest>;

/// One control per panel address.
UploadControl& ControlOf(const std::string& address) { return UploadControl::Of(address); }

/// A zero-padded text field (no terminator needed when it fills the field).
std::string Field(const std::vector<uint8_t>& p, size_t offset)
{
    const auto begin = p.begin() + static_cast<std::ptrdiff_t>(offset);
    // The search ends at the field's own edge, so a full 32-character name does not run on into
    // the next field.
    return std::string(begin, std::find(begin, begin + static_cast<std::ptrdiff_t>(kTextField), uint8_t{0}));
}

uint16_t Le16(const std::vector<uint8_t>& p, size_t offset)
{
    return static_cast<uint16_t>(p[offset] | p[offset + 1] << 8);
}

/// Reads 234 [2, ...] into `request`, noting each rule it breaks; a broken
/// layout is the driver's fault (a violation), an unknown account only
/// fails the panel's login.
void ReadStart(simq2::CSimQ2Panel& panel, const std::vector<uint8_t>& p, SimCorvoUploadRequest& request)
{
    // Records the rule twice, for the test's request list and as a panel violation. The account
    // checks at the end fill only the request list.
    const auto broken = [&](const std::string& rule) {
        request.problems.push_back(rule);
        panel.AddViolation("234 [2]: " + rule);
    };
    // Nothing is decoded from a request of the wrong length, since the offsets below hold only for
    // the exact layout.
    if (p.size() != kStartBytes) {
        broken("start request of " + std::to_string(p.size()) + " bytes");
        return;
    }
    request.first = Le16(p, 1);
    request.last = Le16(p, 3);
    request.user = Field(p, 5);
    request.password = Field(p, 5 + kTextField);
    std::copy_n(p.begin() + 5 + 2 * kTextField, 4, request.host.begin());
    request.port = static_cast<uint16_t>(p[kStartBytes - 2] << 8 | p[kStartBytes - 1]);
    // Like the checks after it, this one does not return, so one request can collect several
    // problems.
    if (request.first < 1 || request.last < request.first || request.last > kHighestImage)
        broken("range " + std::to_string(request.first) + "-" + std::to_string(request.last));
    if (request.port != kServicePort) broken("port is not 52 08");
    if (request.user.size() < 3 || request.user.compare(request.user.size() - 3, 3, "-UP") != 0)
        broken("account does not end in -UP");
    simtransfer::SimFtpRegistration account;
    if (!simtransfer::SimTransferService().FindAccount(request.user, account))
        request.problems.push_back("account " + request.user + " was not registered");
    else if (account.password != request.password)
        request.problems.push_back("password differs from the registered one");
}

// Expects first not to exceed last. With images 5-7, intervalMs 100, firstFileNumber 10 and
// outcomes {0, -1}, it sends file 10 after 100 ms, nothing for image 6, file 12 after 300 ms and
// the end notice after 400 ms.
void PushProgress(simq2::CSimQ2Exchange& exchange, const SimCorvoUploadPlan& plan, const SimCorvoUploadRequest& request)
{
    uint32_t after = 0;
    const bool loginFails = !request.problems.empty();
    for (uint32_t i = 0; request.first + i <= request.last; ++i) {
        // Any problem makes every image report 1, even those the plan would omit. Images beyond
        // the planned outcomes report 0.
        const int32_t outcome = loginFails ? kFtpLoginFailed : i < plan.outcomes.size() ? plan.outcomes[i] : 0;
        // Advanced before the skip, so an omitted image still takes up its interval and its file
        // number.
        after += plan.intervalMs;
        if (outcome == kOmitted) continue;
        const auto file = static_cast<uint16_t>(plan.firstFileNumber + i);
        exchange.Push(kStoredImages,
                      {kProgress, static_cast<uint8_t>(outcome), static_cast<uint8_t>(file & 0xFF),
                       static_cast<uint8_t>(file >> 8)},
                      after);
    }
    if (plan.reportEnd) exchange.Push(kNoticeFinished, {kStoredImages}, after + plan.intervalMs);
}

void HandleStoredImages(simq2::CSimQ2Exchange& exchange)
{
    simq2::CSimQ2Panel& panel = exchange.Panel();
    const std::vector<uint8_t>& p = exchange.Request().payload;
    const uint8_t operation = p.empty() ? 0 : p[0];
    // An empty payload counts as operation 0 and takes this way too. Requests passed on are not
    // added to the control.
    if (operation != kStartUpload && operation != kStopUpload) {
        // The list and any other operation are the service answers'.
        HandleServiceCommand(exchange);
        return;
    }
    UploadControl& control = ControlOf(panel.Address());
    const SimCorvoUploadPlan plan = control.CurrentPlan();
    SimCorvoUploadRequest request;
    request.operation = operation;
    // A stop is acknowledged whatever the plan says.
    if (operation == kStopUpload) {
        exchange.Answer(kAnswerOk);
    } else {
        ReadStart(panel, p, request);
        // A start answer that is neither Refused nor Ok sends nothing, yet the request is still
        // recorded below.
        if (plan.startAnswer == SimCorvoUploadAnswer::Refused) exchange.Answer(plan.refusal);
        if (plan.startAnswer == SimCorvoUploadAnswer::Ok) {
            exchange.Answer(kAnswerOk);
            // A reversed range such as 7-5 is answered but brings no notices, not even the closing
            // one.
            if (request.last >= request.first) PushProgress(exchange, plan, request);
        }
    }
    control.Add(std::move(request));
}

struct UploadRegistrations {
    UploadRegistrations()
    {
        static_cast<void>(simq2::SimQ2HandlerRegistration(kSimCorvoPanelName, kStoredImages, &HandleStoredImages));
    }
};
// Registers the handler during static initialisation; ServiceRegistrations skips 234 so that this
// one receives it.
const UploadRegistrations kUploadRegistrations;

} // namespace

} // namespace storedupload

} // namespace simcorvo

extern "C" FPD_PLUGIN_EXPORT simcorvo::ISimCorvoUploadControl* SimCorvoUploadControl()
{
    return &simcorvo::storedupload::ControlOf(simcorvo::kSimCorvoPanelName);
}
