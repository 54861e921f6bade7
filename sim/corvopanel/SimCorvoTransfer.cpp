// The simulated Corvo panel's file transfers (SimCorvoTransferControl.h).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "fpd/FpdPluginExport.h"
#include "sim/corvomodel/SimCorvoModel.h"
#include "sim/corvopanel/SimCorvoPanel.h"
#include "sim/corvopanel/SimCorvoPanelControl.h"
#include "sim/corvopanel/SimCorvoPlanControl.h"
#include "sim/corvopanel/SimCorvoTransferControl.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/transferservice/SimTransferServiceControl.h"

namespace simcorvo {

namespace {

// Plays the panel's side of five transfer commands. HandleTransfer copies the current plan of the
// panel's address and gathers what it finds in one SimCorvoTransferRequest. ReadServer decodes the
// connection fields and yields the registered folder, Fetch reads the file for the two downloads,
// and 231 writes a file instead. Broken rules collect in the request's problems, and that list
// decides between the planned outcome and a failed login. The finished record goes to the control,
// where tests read it.
constexpr uint8_t kEnterFirmware = 224;
constexpr uint8_t kDownloadFirmware = 225;
constexpr uint8_t kEnterCorrection = 226;
constexpr uint8_t kDownloadCorrection = 227;
constexpr uint8_t kReadFile = 231;
constexpr uint8_t kNoticeFinished = 235;
constexpr uint8_t kAnswerOk = 0x80;
constexpr uint8_t kAnswerFtp = 0xC3;
constexpr uint16_t kServicePort = 0x5208;
// Path, user, password, host and port: 326 bytes. With the three bytes ahead of it, a complete
// 225, 227 or 231 request is 329 bytes long.
constexpr size_t kServerPart = 256 + 32 + 32 + 4 + 2;
constexpr uint32_t kFirmwareStepMs = 200;
/// How long the final notice precedes the answer to 225 (firmwareOutcomeFirst).
constexpr uint32_t kOutcomeAheadMs = 50;
constexpr uint8_t kFtpLoginFailed = 1;

using TransferControl = SimCorvoPlanControl<ISimCorvoTransferControl, SimCorvoTransferPlan, SimCorvoTransferRequest>;

/// One control per panel address.
TransferControl& ControlOf(const std::string& address) { return TransferControl::Of(address); }

std::string Text(const std::vector<uint8_t>& p, size_t offset, size_t size)
{
    // Stops at the first zero or at the field's full width, so a 32-character user needs no
    // terminator. The caller must have checked that the whole field lies inside p.
    size_t end = offset;
    while (end < offset + size && p[end] != 0) ++end;
    return std::string(p.begin() + static_cast<std::ptrdiff_t>(offset), p.begin() + static_cast<std::ptrdiff_t>(end));
}

/// Reads the server part at `offset` and checks it against the stand-in's
/// registrations; the registered folder, or empty.
std::string ReadServer(SimCorvoTransferRequest& request, size_t offset)
{
    const std::vector<uint8_t>& p = request.payload;
    // The length must match exactly because the fixed offsets below index without further checks.
    // The min keeps the reported count at 0 for a payload shorter than the offset; 2 bytes with
    // offset 3 would otherwise wrap around.
    if (p.size() != offset + kServerPart) {
        request.problems.push_back("server part of " + std::to_string(p.size() - std::min(p.size(), offset)) + " bytes");
        return {};
    }
    request.path = Text(p, offset, 256);
    request.user = Text(p, offset + 256, 32);
    request.password = Text(p, offset + 288, 32);
    std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(offset + 320), 4, request.host.begin());
    // High byte first: 52 08 gives 0x5208. With offset 3 these are bytes 327 and 328, the last of
    // the request.
    request.port = static_cast<uint16_t>(p[offset + 324] << 8 | p[offset + 325]);
    // Noted without returning, so the account is still checked and the folder still handed back;
    // the noted problem is enough to fail the transfer.
    if (request.port != kServicePort) request.problems.push_back("port is not 52 08");
    simtransfer::SimFtpRegistration account;
    if (!simtransfer::SimTransferService().FindAccount(request.user, account)) {
        request.problems.push_back("account " + request.user + " was not registered");
        return {};
    }
    if (account.password != request.password) {
        request.problems.push_back("password differs from the registered one");
        return {};
    }
    return account.folder;
}

bool Inside(const std::string& folder, const std::string& path)
{
    // Resolves "." and ".." before comparing: /srv/a/../b/x becomes /srv/b/x and no longer matches
    // /srv/a.
    const std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
    const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
    // Compares whole path components, so /srv/ab/x is not inside /srv/a. Passing both ends lets
    // the path be shorter than the folder.
    const auto [end, rest] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    // The folder must be used up and something must follow it; the folder itself does not count as
    // a file in it.
    return end == base.end() && rest != file.end();
}

void Fetch(SimCorvoTransferRequest& request, const std::string& folder)
{
    // 225 sends a name relative to the registered folder, 227 the complete path.
    const std::string path = request.command == kDownloadFirmware ? folder + "/" + request.path : request.path;
    // Does not return: a name such as sub/image.bin is still read into fetched, while the noted
    // problem keeps the answer from being 0x80.
    if (request.command == kDownloadFirmware && request.path.find('/') != std::string::npos)
        request.problems.push_back("firmware name holds a folder");
    if (!Inside(folder, path)) {
        request.problems.push_back("path lies outside the registered folder");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        request.problems.push_back("no file at " + path);
        return;
    }
    request.fetched.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void AnswerAs(simq2::CSimQ2Exchange& exchange, SimCorvoTransferAnswer answer, uint8_t ftpError, uint32_t afterMs = 0)
{
    // Silent matches neither line, so nothing is sent.
    if (answer == SimCorvoTransferAnswer::Ok) exchange.Answer(kAnswerOk, {}, 0, afterMs);
    if (answer == SimCorvoTransferAnswer::FtpError) exchange.Answer(kAnswerFtp, {ftpError}, 0, afterMs);
}

std::vector<uint8_t> Le32Progress(uint8_t phase, uint32_t done, uint32_t total)
{
    std::vector<uint8_t> p{phase};
    // Both counts go out low byte first, nine bytes in all with the phase; 1000 becomes E8 03 00
    // 00.
    for (uint32_t v : {done, total})
        for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return p;
}

void HandleTransfer(simq2::CSimQ2Exchange& exchange)
{
    simq2::CSimQ2Panel& panel = exchange.Panel();
    TransferControl& control = ControlOf(panel.Address());
    // One copy serves the whole request, so a SetPlan from another thread cannot change the rules
    // halfway through.
    const SimCorvoTransferPlan plan = control.CurrentPlan();
    SimCorvoTransferRequest request;
    request.command = exchange.Request().command;
    request.payload = exchange.Request().payload;
    switch (request.command) {
    case kEnterFirmware:
    case kEnterCorrection:
        AnswerAs(exchange, plan.enterAnswer, plan.ftpError);
        break;
    case kDownloadFirmware:
    case kDownloadCorrection: {
        // The size test comes first so that a short payload is not indexed past its end.
        if (request.payload.size() < 3 || request.payload[0] != 0xFF || request.payload[1] != 0xFF ||
            request.payload[2] != 0xFF)
            request.problems.push_back("no FF FF FF before the server part");
        const std::string folder = ReadServer(request, 3);
        if (!folder.empty()) Fetch(request, folder);
        // A fetch that cannot work fails as the panel's FTP login does.
        const SimCorvoTransferAnswer answer = request.problems.empty() || plan.downloadAnswer != SimCorvoTransferAnswer::Ok
                                                  ? plan.downloadAnswer
                                                  : SimCorvoTransferAnswer::FtpError;
        // Problems turn a planned Ok into a login failure but leave a planned Silent silent.
        // Progress and outcome notices therefore go only with a download answered Ok.
        const bool firmware = request.command == kDownloadFirmware && answer == SimCorvoTransferAnswer::Ok;
        // The final notice ahead of the answer: a panel that stores the
        // image before its answer leaves.
        const bool outcomeFirst = firmware && plan.firmwareOutcomeFirst;
        if (outcomeFirst) exchange.Push(kDownloadFirmware, {plan.firmwareOutcome});
        // A noted problem also replaces the planned FTP error: with ftpError 5 and a wrong
        // password the panel answers 0xC3 [1].
        AnswerAs(exchange, answer, request.problems.empty() ? plan.ftpError : kFtpLoginFailed,
                 outcomeFirst ? kOutcomeAheadMs : 0);
        if (firmware && !plan.firmwareOutcomeFirst) {
            // An image of 1001 bytes gives 500 of 1001 after 200 ms, 1001 of 1001 after 400 ms and
            // the outcome after 600 ms.
            const uint32_t total = static_cast<uint32_t>(request.fetched.size());
            // Fetching and storing the image takes the panel a while.
            exchange.Push(kDownloadFirmware, Le32Progress(0, total / 2, total), kFirmwareStepMs);
            exchange.Push(kDownloadFirmware, Le32Progress(0, total, total), 2 * kFirmwareStepMs);
            exchange.Push(kDownloadFirmware, {plan.firmwareOutcome}, 3 * kFirmwareStepMs);
        }
        break;
    }
    case kReadFile: {
        // Sent before any check, so a failed 231 shows only in the later 235 notice.
        exchange.Answer(kAnswerOk);
        const std::vector<uint8_t>& p = request.payload;
        const uint8_t type = p.empty() ? 0 : p[0];
        if (p.size() < 3 || p[2] != 1) request.problems.push_back("not through the server");
        const std::string folder = ReadServer(request, 3);
        // The size test keeps size() - 3 from wrapping for a short or empty user, which is also
        // what a server part of the wrong length leaves.
        if (request.user.size() < 3 || request.user.compare(request.user.size() - 3, 3, "-UP") != 0)
            request.problems.push_back("account does not end in -UP");
        const std::string serial = ReadFields(CSimCorvoPanel::Model(panel).user).serial;
        std::string name;
        // An unlisted type leaves name empty: nothing is written, but no problem is noted and the
        // notice still carries the planned code.
        switch (type) {
        case 2: name = "corrections/correction.gn"; break;
        case 4: name = "corrections/correction.dft"; break;
        case 5: name = "corrections/correction.lag"; break;
        case 160: name = "logs/ARMLog.INFO.tar.bz2"; break;
        default: break;
        }
        if (!folder.empty() && !name.empty() && plan.writeUpload && request.problems.empty()) {
            const std::filesystem::path target = std::filesystem::path(folder) / serial / name;
            std::error_code error;
            // Opening the stream creates the file but not its folders, so they are made first.
            std::filesystem::create_directories(target.parent_path(), error);
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(plan.uploadContent.data()),
                      static_cast<std::streamsize>(plan.uploadContent.size()));
            request.written = target.string();
        }
        const uint8_t code = request.problems.empty() ? plan.uploadCode : kFtpLoginFailed;
        if (plan.reportUpload) exchange.Push(kNoticeFinished, {kReadFile, code});
        break;
    }
    default:
        break;
    }
    // Comes last because the steps above still fill in fetched, written and problems, and the move
    // gives the record away. Enter requests are kept too, with just command and payload set.
    control.Add(std::move(request));
}

struct TransferRegistrations {
    TransferRegistrations()
    {
        for (uint8_t command : {kEnterFirmware, kDownloadFirmware, kEnterCorrection, kDownloadCorrection, kReadFile})
            static_cast<void>(simq2::SimQ2HandlerRegistration(kSimCorvoPanelName, command, &HandleTransfer));
    }
};
// Constructed during static initialisation, which binds the five commands to HandleTransfer
// without any explicit call.
const TransferRegistrations kTransferRegistrations;

} // namespace

} // namespace simcorvo

extern "C" FPD_PLUGIN_EXPORT simcorvo::ISimCorvoTransferControl* SimCorvoTransferControl()
{
    // Points into the map behind Of, whose nodes stay put when other addresses are added. Reset
    // clears the contents, not the object, so a test can keep the pointer.
    return &simcorvo::ControlOf(simcorvo::kSimCorvoPanelName);
}
