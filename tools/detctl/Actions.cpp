#include "tools/detctl/Actions.h"

#include <utility>

#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/AttrValue.h"
#include "framework/util/RegularFile.h"
#include "tools/detctl/DetectorSession.h"
#include "tools/detctl/ResultText.h"
#include "tools/detctl/RetryWhileNotReady.h"
#include "tools/detctl/TiffWriter.h"
#include "tools/detctl/ValueNotes.h"
#include "tools/detctl/ActionPlan.h"
#include "tools/detctl/ValueParse.h"

namespace {

/// The most frame numbers that the note on unasked images lists.
constexpr size_t kMaxListedFrames = 20;

std::string ValueText(const FpdAttrValue& value)
{
    switch (value.type) {
    case FpdValueType_Int: return std::to_string(value.intValue);
    case FpdValueType_Float: return BoundText(value.floatValue, FpdValueType_Float);
    default: return ReadTextField(value.text);
    }
}

/// "key, value" and, for an enumeration item, its name in a third column.
std::string ValueLine(const FpdAttrInfo& info, const FpdAttrValue& value)
{
    std::string line = ReadTextField(info.key) + "\t" + ValueText(value);
    if (value.type == FpdValueType_Int) {
        const std::string name = EnumItemName(ReadTextField(info.enumName), value.intValue);
        if (!name.empty()) line += "\t" + name;
    }
    return line;
}

/// The parameter as `cmds` lists it.
std::string ParamListText(const FpdCmdParamInfo& p)
{
    return ParamText(ReadTextField(p.name), p.isPointer != 0, p.valueType, p.minimum, p.maximum,
                     p.isEnum != 0 ? ReadTextField(p.enumName) : std::string());
}

int Fail(const std::string& message, int code = kExitFailed)
{
    PrintError("detctl: " + message);
    return code;
}

int Interrupted() { return kExitInterrupted; }

/// A wait that ran out (`what`, with the wait's length): the next steps,
/// a longer wait or the driver's own account in its log.
int FailTimedOut(DetectorSession& session, const std::string& what)
{
    return Fail(what + "; --timeout MS sets a longer wait, and " + session.LogPath() + " may say why", kExitTimeout);
}

/// Whether the detector says it has no connection to its panel (a detector
/// without the attribute is taken as connected).
bool NotConnected(DetectorSession& session)
{
    FpdAttrValue state{};
    return session.Detector().GetAttr(ids::Attr_ConnState, &state) == fpd::kOk &&
           state.type == FpdValueType_Int && state.intValue <= ids::Enm_ConnState_NotConnected;
}

/// "KEY failed: CODE (message)" with a hint a person can act on, where detctl
/// knows one: a state error of a detector that is not connected.
int FailCommand(DetectorSession& session, const std::string& key, int32_t code)
{
    std::string message = key + " failed: " + DescribeResult(code);
    if (code == fpd::kStateError && NotConnected(session)) message += ": not connected: invoke Cmd_Connect first";
    return Fail(message);
}

int ListAttrs(DetectorSession& session, const std::vector<std::string>& filters)
{
    IDetector& detector = session.Detector();
    int32_t count = 0;
    if (const int32_t r = detector.GetAttrCount(&count); r != 0) return Fail("GetAttrCount failed: " + DescribeResult(r));
    std::vector<int32_t> ids(static_cast<size_t>(count));
    if (const int32_t r = detector.GetAttrIDList(ids.data(), count); r != 0)
        return Fail("GetAttrIDList failed: " + DescribeResult(r));
    PrintLine("id\tkey\ttype\tconfig\twritable\teditor\tminimum\tmaximum\tenumeration\tcategory\tname\tunit\titems");
    for (int32_t id : ids) {
        FpdAttrInfo info{};
        if (const int32_t r = detector.GetAttrInfo(id, &info); r != 0)
            return Fail("GetAttrInfo " + std::to_string(id) + " failed: " + DescribeResult(r));
        if (!FilterTakes(filters, ReadTextField(info.key), info.id)) continue;
        // A text's bounds are those of its length: integers too.
        const int32_t boundType = info.valueType == FpdValueType_Float ? FpdValueType_Float : FpdValueType_Int;
        const std::string enumName = ReadTextField(info.enumName);
        PrintLine(std::to_string(info.id) + "\t" + ReadTextField(info.key) + "\t" + ValueTypeName(info.valueType) + "\t" +
                  std::to_string(info.isConfigItem) + "\t" + std::to_string(info.isWritable) + "\t" +
                  std::to_string(info.editorKind) + "\t" + BoundText(info.minimum, boundType) + "\t" +
                  BoundText(info.maximum, boundType) + "\t" + enumName + "\t" + ReadTextField(info.category) + "\t" +
                  ReadTextField(info.displayName) + "\t" + ReadTextField(info.unit) + "\t" +
                  EnumItemList(enumName));
    }
    return kExitOk;
}

int ListCmds(DetectorSession& session, const std::vector<std::string>& filters)
{
    IDetector& detector = session.Detector();
    int32_t count = 0;
    if (const int32_t r = detector.GetCmdCount(&count); r != 0) return Fail("GetCmdCount failed: " + DescribeResult(r));
    std::vector<FpdCmdInfo> list(static_cast<size_t>(count));
    if (const int32_t r = detector.GetCmdList(list.data(), count); r != 0)
        return Fail("GetCmdList failed: " + DescribeResult(r));
    for (const FpdCmdInfo& command : list) {
        if (!FilterTakes(filters, ReadTextField(command.key), command.id)) continue;
        int32_t params = 0;
        detector.GetCmdParamCount(command.id, &params);
        std::vector<FpdCmdParamInfo> infos(static_cast<size_t>(params));
        if (params > 0 && detector.GetCmdParamInfo(command.id, infos.data(), params) != 0) infos.clear();
        std::string line = std::to_string(command.id) + "\t" + ReadTextField(command.key) + "\t" +
                           std::to_string(params);
        for (const FpdCmdParamInfo& p : infos) line += "\t" + ParamListText(p);
        PrintLine(line);
    }
    return kExitOk;
}

int GetAttr(DetectorSession& session, const std::string& name)
{
    FpdAttrInfo info{};
    if (!session.FindAttr(name, info)) return Fail("no attribute '" + name + "' (attrs lists them)", kExitUsage);
    FpdAttrValue value{};
    if (const int32_t r = session.Detector().GetAttr(info.id, &value); r != 0)
        return Fail("get " + name + " failed: " + DescribeResult(r));
    PrintLine(ValueLine(info, value));
    return kExitOk;
}

int SetAttr(DetectorSession& session, const std::string& name, const std::string& text)
{
    FpdAttrInfo info{};
    if (!session.FindAttr(name, info)) return Fail("no attribute '" + name + "' (attrs lists them)", kExitUsage);
    const std::string key = ReadTextField(info.key);
    FpdAttrValue value{};
    const std::string enumName = ReadTextField(info.enumName);
    if (!ParseValueText(text, info.valueType, enumName, value))
        return Fail("'" + text + "' is not " + ExpectedValueText(info.valueType, enumName) + " for " + key, kExitUsage);
    const int32_t r = session.Detector().SetAttr(info.id, &value);
    if (r == fpd::kOk) {
        PrintLine(ValueLine(info, value));
        return kExitOk;
    }
    std::string message = "set " + key + " failed: " + DescribeResult(r);
    if (r == fpd::kNotPermitted && info.isWritable == 0) {
        message += ": " + key + " is read-only";
        // Where the catalogue links it to the command that changes it, that
        // command is what to do instead.
        if (const catalogue::CommandRow* command = CommandSettingAttr(key))
            message += "; invoke the command that changes it: " +
                       ParamCountText(command->key, CatalogueParamTexts(*command));
    }
    if (r == fpd::kInvalidParamValue) {
        const std::string reason = RefusalReason(text, value, info.editorKind, info.minimum, info.maximum,
                                                 ReadTextField(info.enumName));
        if (!reason.empty()) message += ": " + reason;
    }
    return Fail(message);
}

/// The end `end` of the task of command `key`: its line, and kExitOk when it
/// succeeded.
int ReportEnd(const std::string& key, const TaskEnd& end)
{
    PrintTaskEnd(key, end);
    if (end.eventId == ids::Evt_TaskSucceed) return kExitOk;
    return Fail(key + " " +
                (end.eventId == ids::Evt_TaskFailed ? "failed: " + DescribeResult(end.code) : std::string("was canceled")));
}

/// After a command answered 1: waits for its task's end and prints it.
int AwaitTask(DetectorSession& session, const std::string& key, uint32_t timeoutMs)
{
    TaskEnd end;
    switch (session.WaitTaskEnd(timeoutMs, end)) {
    case WaitResult::Interrupted: return Interrupted();
    case WaitResult::TimedOut:
    case WaitResult::TaskEnded:
        return FailTimedOut(session, key + ": no end of its task within " + std::to_string(timeoutMs) + " ms");
    case WaitResult::Done: break;
    }
    return ReportEnd(key, end);
}

/// Invokes `cmdId` again while the detector answers 5 (not ready yet), up to
/// `timeoutMs`; a detector without a connection that nobody asked for, or an
/// interrupted run, ends the retries at once (the connection state of a
/// connect that just ended may lag its task's end). `beforeEach` runs before
/// each call.
int32_t InvokeWhenReady(DetectorSession& session, int32_t cmdId, std::vector<FpdParam>& params, uint32_t timeoutMs,
                        const std::function<void()>& beforeEach)
{
    return RetryWhileNotReady(
        [&] {
            beforeEach();
            return session.Detector().Invoke(cmdId, params.empty() ? nullptr : params.data(),
                                             static_cast<int32_t>(params.size()));
        },
        timeoutMs, 20,
        [&] { return !session.Interrupted() && (session.ConnectAsked() || !NotConnected(session)); });
}

int Invoke(DetectorSession& session, const PlannedAction& action, uint32_t timeoutMs)
{
    const std::vector<std::string>& args = action.args;
    size_t next = 0;
    if (next >= args.size()) return Fail("invoke needs a command", kExitUsage);
    const std::string name = args[next++];
    int32_t cmdId = 0;
    std::string key;
    if (!session.FindCmd(name, cmdId, key)) return Fail("no command '" + name + "' (cmds lists them)", kExitUsage);
    IDetector& detector = session.Detector();
    int32_t count = 0;
    detector.GetCmdParamCount(cmdId, &count);
    std::vector<FpdCmdParamInfo> infos(static_cast<size_t>(count));
    if (count > 0 && detector.GetCmdParamInfo(cmdId, infos.data(), count) != 0)
        return Fail("cannot describe the parameters of " + key);
    if (args.size() - next < static_cast<size_t>(count)) {
        std::vector<std::string> params;
        for (const FpdCmdParamInfo& p : infos) params.push_back(ParamListText(p));
        return Fail(ParamCountText(key, params), kExitUsage);
    }

    std::vector<FpdParam> params(static_cast<size_t>(count));
    std::vector<BlockArg> blocks(static_cast<size_t>(count));
    std::vector<std::string> texts(static_cast<size_t>(count));
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string& text = args[next++];
        texts[i] = text;
        FpdParam& param = params[i];
        param = FpdParam{};
        if (infos[i].isPointer != 0) {
            std::string why;
            if (!ParseBlockArg(text, blocks[i], &why))
                return Fail("'" + text + "' is not a block for " + key + ": " + why, kExitUsage);
            param.kind = FpdParamKind_Block;
            param.block = blocks[i].bytes.data();
            param.blockLength = static_cast<int32_t>(blocks[i].bytes.size());
        } else {
            const std::string enumName = infos[i].isEnum != 0 ? ReadTextField(infos[i].enumName) : std::string();
            if (!ParseValueText(text, infos[i].valueType, enumName, param.value))
                return Fail("'" + text + "' is not " + ExpectedValueText(infos[i].valueType, enumName) + " for " + key,
                            kExitUsage);
        }
    }
    // An acquisition whose frames the `acquire N` right after this invoke
    // saves: every frame from its start on is that acquire's, and its task
    // (which may run until it is stopped) is awaited by that acquire.
    const bool feeds = action.feeds && StartsContinuousAcquisition(cmdId) && count == 1;
    if (feeds) session.Images().Arm(static_cast<int32_t>(action.frames), false, true);
    session.ArmTaskEnd(cmdId);
    // The answer line first, then the blocks the command filled, then the
    // events it caused while it was being invoked.
    session.HoldEventLines();
    const int32_t r = detector.Invoke(cmdId, params.empty() ? nullptr : params.data(), count);
    std::vector<std::string> lines{key + "\t" + std::to_string(r)};
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].printAfter) continue;
        std::string hex;
        static const char kDigits[] = "0123456789abcdef";
        for (uint8_t byte : blocks[i].bytes) {
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 15];
        }
        lines.push_back("block\t" + std::to_string(i) + "\t" + hex);
    }
    session.PrintHeldEventsAfter(lines);
    if ((r == fpd::kOk || r == fpd::kPending) && cmdId == ids::Cmd_Connect) session.NoteConnectAsked();
    if (feeds && (r == fpd::kOk || r == fpd::kPending)) {
        session.NoteFeedingAcquisition(FeedingAcquisition{cmdId, key, r == fpd::kPending, params[0].value.intValue});
        return kExitOk;
    }
    if (feeds) session.Images().Disarm();
    // Its frames may come after its task's end: a later `acquire N` takes them.
    if ((r == fpd::kOk || r == fpd::kPending) && StartsContinuousAcquisition(cmdId)) session.NoteContinuousStarted();
    if (r == fpd::kPending) return AwaitTask(session, key, timeoutMs);
    if (r == fpd::kOk) return kExitOk;
    if (r == fpd::kInvalidParamValue) {
        for (size_t i = 0; i < infos.size(); ++i) {
            if (infos[i].isPointer != 0) continue;
            const std::string reason = RefusalReason(texts[i], params[i].value, infos[i].editorKind, infos[i].minimum,
                                                     infos[i].maximum,
                                                     infos[i].isEnum != 0 ? ReadTextField(infos[i].enumName) : "");
            if (!reason.empty())
                return Fail(key + " failed: " + DescribeResult(r) + ": " + ReadTextField(infos[i].name) + ": " + reason);
        }
    }
    return FailCommand(session, key, r);
}

/// "YYYY:MM:DD HH:MM:SS", the TIFF form of a local time.
std::string TiffDateTime(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

/// Saves `image` as `file`, prints its line and notes it as the running
/// acquire's; kExitOk or kExitFile.
int SaveImage(DetectorSession& session, const CapturedImage& image, const std::string& file)
{
    TiffImage16 tiff;
    tiff.width = static_cast<uint32_t>(image.width);
    tiff.height = static_cast<uint32_t>(image.height);
    tiff.pixels = image.pixels.data();
    tiff.make = image.make;
    tiff.model = image.model;
    tiff.software = image.software.empty() ? "detctl" : image.software;
    tiff.dateTime = TiffDateTime(image.arrivedAt);
    std::string error;
    if (!WriteTiff16(file, tiff, error)) return Fail("cannot write '" + file + "': " + error, kExitFile);
    PrintLine("acquire\t" + std::to_string(image.width) + "x" + std::to_string(image.height) + "\t" + file + "\t" +
              (image.hasFrameNo ? std::to_string(image.frameNo) : std::string("-")));
    session.NoteImageSaved(file);
    return kExitOk;
}

/// Frame numbers for a note: at most kMaxListedFrames, "-" for an image without.
std::string FrameList(const std::vector<int32_t>& frames)
{
    std::string numbers;
    for (size_t i = 0; i < frames.size() && i < kMaxListedFrames; ++i)
        numbers += (i == 0 ? "" : ", ") + (frames[i] < 0 ? std::string("-") : std::to_string(frames[i]));
    if (frames.size() > kMaxListedFrames) numbers += ", ...";
    return numbers;
}

/// The acquisition's task ended without success while its images were
/// awaited: its line, and what was saved of what was asked for.
int TaskEndedEarly(DetectorSession& session, const std::string& key, long saved, long wanted)
{
    TaskEnd end;
    if (session.WaitTaskEnd(0, end) != WaitResult::Done) end = TaskEnd{ids::Evt_TaskCanceled, 0};
    PrintTaskEnd(key, end);
    const std::string how = end.eventId == ids::Evt_TaskFailed ? "failed: " + DescribeResult(end.code)
                                                                : std::string("was canceled");
    return Fail(key + " " + how + "; " + std::to_string(saved) + " of " + std::to_string(wanted) +
                " image(s) saved, no more will come");
}

/// Waits for the next kept image; kExitOk with `image`, or the exit code.
int NextImage(DetectorSession& session, uint32_t timeoutMs, CapturedImage& image, const std::string& key, long saved,
              long wanted)
{
    switch (session.Images().Wait(timeoutMs, image)) {
    case WaitResult::Done: return kExitOk;
    case WaitResult::Interrupted: return Interrupted();
    case WaitResult::TaskEnded: return TaskEndedEarly(session, key, saved, wanted);
    case WaitResult::TimedOut: break;
    }
    return FailTimedOut(session, "no image within " + std::to_string(timeoutMs) + " ms (" + std::to_string(saved) +
                                     " of " + std::to_string(wanted) + " saved)");
}

/// Ctrl-C while an acquire waits: the images that arrived for it before the
/// interrupt are saved at the places `fileOf` gives from `place` on; those
/// still on their way are counted as arrived after it.
void SaveArrived(DetectorSession& session, long place, const std::function<std::string(long)>& fileOf)
{
    for (CapturedImage& image : session.Images().TakeKept()) {
        if (!image.dropped && SaveImage(session, image, fileOf(place)) != kExitOk) break;
        ++place;
    }
}

int Acquire(DetectorSession& session, const std::string& file, uint32_t timeoutMs)
{
    int32_t cmdId = 0;
    std::string key;
    if (!session.FindCmd("Cmd_StartAcq", cmdId, key)) return Fail("the detector has no Cmd_StartAcq");
    // Only the image of the exposure this action starts: images that came
    // before, or while the detector refused to start (the frames of an
    // acquisition that still runs), are not it.
    session.Images().Arm(1, false);
    session.TakeContinuousStarted();
    session.ArmTaskEnd(cmdId);
    std::vector<FpdParam> none;
    const int32_t r = InvokeWhenReady(session, cmdId, none, timeoutMs, [&] { session.Images().Restart(); });
    if (session.Interrupted()) return Interrupted();
    if (r != fpd::kOk && r != fpd::kPending) {
        session.Images().Disarm();
        return FailCommand(session, key, r);
    }
    CapturedImage image;
    const int waited = NextImage(session, timeoutMs, image, key, 0, 1);
    if (waited == kExitInterrupted) {
        SaveArrived(session, 1, [&](long) { return file; });
        return waited;
    }
    session.Images().Disarm();
    if (waited != kExitOk) return waited;
    if (const int saved = SaveImage(session, image, file); saved != kExitOk) return saved;
    return r == fpd::kPending ? AwaitTask(session, key, timeoutMs) : kExitOk;
}

/// Saves the next `frames` kept images at the places 1..frames of `pattern`;
/// `dropped` gets the frame numbers of those that kept their place only.
/// kExitOk, or the exit code of the wait or save that failed (interrupted:
/// the images that arrived are saved).
int SaveFrames(DetectorSession& session, long frames, const std::string& pattern, uint32_t timeoutMs,
               const std::string& key, std::vector<int32_t>& dropped)
{
    long saved = 0;
    for (long place = 1; place <= frames; ++place) {
        CapturedImage image;
        const int waited = NextImage(session, timeoutMs, image, key, saved, frames);
        if (waited == kExitInterrupted) {
            SaveArrived(session, place, [&](long at) { return FrameFile(pattern, at); });
            return waited;
        }
        if (waited != kExitOk) {
            session.Images().Disarm();
            return waited;
        }
        if (image.dropped) {
            dropped.push_back(image.hasFrameNo ? image.frameNo : -1);
            continue;
        }
        if (const int result = SaveImage(session, image, FrameFile(pattern, place)); result != kExitOk) {
            session.Images().Disarm();
            return result;
        }
        ++saved;
    }
    session.Images().Disarm();
    return kExitOk;
}

int NoteDropped(const std::vector<int32_t>& dropped, long frames)
{
    return Fail(std::to_string(dropped.size()) + " of " + std::to_string(frames) +
                    " frame(s) not saved: they came while detctl's images in memory were at their bound "
                    "(frame numbers: " + FrameList(dropped) + ")",
                kExitFile);
}

/// Stops the acquisition `feed` with Cmd_StopAcq once the acquire has its
/// frames, and waits for the stop's task and the acquisition's own end.
/// The stop asked for is a Cmd_StopAcq that answers 0, or 1 and its task
/// succeeds; the drivers then end the acquisition's task as canceled, as
/// succeeded (a sequence that was stopped) or not at all (the stop's task
/// took its place): each prints as canceled, after detctl's line that it
/// stopped the acquisition after its `frames` frames. A stop that is
/// refused, fails or does not end, or an acquisition that then fails, fails
/// the run.
int StopAcquisition(DetectorSession& session, const FeedingAcquisition& feed, long frames, uint32_t timeoutMs)
{
    int32_t stopId = 0;
    std::string stopKey;
    if (!session.FindCmd("Cmd_StopAcq", stopId, stopKey)) return Fail("the detector has no Cmd_StopAcq to end " + feed.key);
    session.ArmAlsoTaskEnd(stopId);
    session.HoldEventLines();
    const int32_t r = session.Detector().Invoke(stopId, nullptr, 0);
    session.PrintHeldEventsAfter({stopKey + "\t" + std::to_string(r)});
    if (r != fpd::kOk && r != fpd::kPending) {
        // Refused: the acquisition may have ended by itself meanwhile.
        TaskEnd end;
        if (feed.hasTask && session.WaitTaskEnd(ImageInbox::kAfterTaskEndMs, end) == WaitResult::Done)
            return ReportEnd(feed.key, end);
        return FailCommand(session, stopKey, r);
    }
    if (r == fpd::kPending) {
        TaskEnd stopEnd;
        switch (session.WaitTaskEndOf(stopId, timeoutMs, stopEnd)) {
        case WaitResult::Interrupted: return Interrupted();
        case WaitResult::TimedOut:
        case WaitResult::TaskEnded:
            return FailTimedOut(session, stopKey + ": no end of its task within " + std::to_string(timeoutMs) + " ms");
        case WaitResult::Done: break;
        }
        PrintTaskEnd(stopKey, stopEnd);
        // Where the stop's task takes the acquisition's place, its end is
        // the acquisition's (frames lost on the way fail it).
        if (stopEnd.eventId != ids::Evt_TaskSucceed)
            return Fail(feed.key + " was stopped once its frames were saved, and " + stopKey + " " +
                        (stopEnd.eventId == ids::Evt_TaskFailed ? "failed: " + DescribeResult(stopEnd.code)
                                                                : std::string("was canceled")));
    }
    // detctl's own account of the end, whatever the driver's events said of
    // it: the acquisition ran until detctl stopped it.
    const std::string stopped = feed.key + "\tstopped after " + std::to_string(frames) +
                                (frames == 1 ? " frame (" : " frames (") + stopKey + ")";
    if (!feed.hasTask) {
        PrintLine(stopped);
        return kExitOk;
    }
    // The stop is done: the acquisition's own end comes with it, or not at
    // all where the stop's task took its place.
    TaskEnd end;
    const WaitResult waited = session.WaitTaskEnd(kStoppedTaskEndWaitMs, end);
    if (waited == WaitResult::Interrupted) return Interrupted();
    PrintLine(stopped);
    if (waited == WaitResult::Done && end.eventId == ids::Evt_TaskFailed) return ReportEnd(feed.key, end);
    PrintTaskEnd(feed.key, TaskEnd{ids::Evt_TaskCanceled, 0});
    return kExitOk;
}

/// `acquire N PATTERN` right after the invoke that started a continuous
/// acquisition for it: its next N frames (every one since the invoke), then
/// the acquisition's end: awaited when its frame count is N, otherwise
/// stopped unless it ended by itself.
int AcquireFedFrames(DetectorSession& session, const FeedingAcquisition& feed, long frames,
                     const std::string& pattern, uint32_t timeoutMs)
{
    std::vector<int32_t> dropped;
    if (const int result = SaveFrames(session, frames, pattern, timeoutMs, feed.key, dropped); result != kExitOk)
        return result;
    int ended = kExitOk;
    if (TaskEnd end; feed.hasTask && session.PeekTaskEnd(end)) {
        session.WaitTaskEnd(0, end);
        ended = ReportEnd(feed.key, end);
    } else if (feed.hasTask && feed.frames == frames) {
        ended = AwaitTask(session, feed.key, timeoutMs);
    } else if (feed.frames == 0 || feed.frames > frames) {
        ended = StopAcquisition(session, feed, frames, timeoutMs);
    }
    if (ended != kExitOk) return ended;
    return dropped.empty() ? kExitOk : NoteDropped(dropped, frames);
}

/// `acquire N PATTERN`: the next N frames of the continuous acquisition that
/// runs (an earlier action started one, images came unasked since the last
/// action, or the detector is busy), or of one it starts with
/// Cmd_ForceContinuousAcq N.
int AcquireFrames(DetectorSession& session, const PlannedAction& action, uint32_t timeoutMs)
{
    const long frames = action.frames;
    const std::string& pattern = action.args[0];
    if (action.feeds) {
        if (const FeedingAcquisition feed = session.TakeFeedingAcquisition(); feed.cmdId != 0)
            return AcquireFedFrames(session, feed, frames, pattern, timeoutMs);
    }
    FpdAttrValue state{};
    const bool running = session.TakeContinuousStarted() || session.Images().HasWaiting() ||
                         (session.Detector().GetAttr(ids::Attr_State, &state) == fpd::kOk &&
                          state.type == FpdValueType_Int && state.intValue == ids::Enm_State_Busy);
    int32_t started = fpd::kOk;
    std::string key = "the acquisition";
    if (running) {
        session.Images().Arm(static_cast<int32_t>(frames), true);
    } else {
        int32_t cmdId = 0;
        if (!session.FindCmd("Cmd_ForceContinuousAcq", cmdId, key))
            return Fail("the detector has no Cmd_ForceContinuousAcq");
        if (frames > kMaxStartedFrames) return Fail(FrameCountFault(std::to_string(frames)), kExitUsage);
        session.Images().Arm(static_cast<int32_t>(frames), false);
        session.ArmTaskEnd(cmdId);
        std::vector<FpdParam> params(1);
        params[0].value = MakeIntValue(static_cast<int32_t>(frames));
        started = InvokeWhenReady(session, cmdId, params, timeoutMs, [&] { session.Images().Restart(); });
        if (session.Interrupted()) return Interrupted();
        if (started != fpd::kOk && started != fpd::kPending) {
            session.Images().Disarm();
            return FailCommand(session, key, started);
        }
    }
    std::vector<int32_t> dropped;
    if (const int result = SaveFrames(session, frames, pattern, timeoutMs, key, dropped); result != kExitOk)
        return result;
    if (!dropped.empty()) return NoteDropped(dropped, frames);
    return started == fpd::kPending ? AwaitTask(session, key, timeoutMs) : kExitOk;
}

int RunAll(DetectorSession& session, const std::vector<PlannedAction>& actions, uint32_t timeoutMs)
{
    for (const PlannedAction& action : actions) {
        if (session.Interrupted()) return Interrupted();
        int result = kExitOk;
        switch (action.kind) {
        case PlannedAction::Kind::Attrs: result = ListAttrs(session, action.args); break;
        case PlannedAction::Kind::Cmds: result = ListCmds(session, action.args); break;
        case PlannedAction::Kind::Get: result = GetAttr(session, action.args[0]); break;
        case PlannedAction::Kind::Set: result = SetAttr(session, action.args[0], action.args[1]); break;
        case PlannedAction::Kind::Invoke: result = Invoke(session, action, timeoutMs); break;
        case PlannedAction::Kind::AcquireOne:
            session.NoteAcquireStarted(1);
            result = Acquire(session, action.args[0], timeoutMs);
            break;
        case PlannedAction::Kind::AcquireFrames:
            session.NoteAcquireStarted(action.frames);
            result = AcquireFrames(session, action, timeoutMs);
            break;
        }
        // An interrupted acquire stays noted: the interrupt's note says what
        // it saved.
        if (result == kExitInterrupted || session.Interrupted()) return Interrupted();
        session.NoteAcquireEnded();
        if (result != kExitOk) return result;
    }
    return kExitOk;
}

} // namespace

int RunActions(DetectorSession& session, const std::vector<PlannedAction>& actions, uint32_t timeoutMs)
{
    return RunAll(session, actions, timeoutMs);
}

void NoteLeftoverImages(DetectorSession& session)
{
    if (const std::vector<int32_t> after = session.Images().TakeAfterInterrupt(); !after.empty())
        PrintError("detctl: " + std::to_string(after.size()) +
                   " more image(s) arrived after the interrupt (frame numbers: " + FrameList(after) +
                   "); detctl saves those that came before it");
    if (const std::vector<int32_t> late = session.Images().TakeLate(); !late.empty())
        PrintError("detctl: " + std::to_string(late.size()) +
                   " more frame(s) of the continuous acquisition came after those the acquire asked for, before "
                   "it stopped; not saved (frame numbers: " + FrameList(late) + ")");
    if (const std::vector<int32_t> notSaved = session.Images().TakeNotSaved(); !notSaved.empty())
        PrintError("detctl: " + std::to_string(notSaved.size()) +
                   " image(s) received for an acquire and not saved (frame numbers: " + FrameList(notSaved) + ")");
    const std::vector<int32_t> unasked = session.Images().TakeUnasked();
    if (unasked.empty()) return;
    PrintError("detctl: " + std::to_string(unasked.size()) +
               " image(s) arrived that no acquire asked for, not saved (frame numbers: " + FrameList(unasked) +
               "); acquire N PATTERN saves the frames of a continuous acquisition");
}

void PrintTaskEnd(const std::string& key, const TaskEnd& end, const std::string& cause)
{
    switch (end.eventId) {
    case ids::Evt_TaskSucceed: PrintLine("task\t" + key + "\tsucceeded"); break;
    case ids::Evt_TaskFailed: PrintLine("task\t" + key + "\tfailed\t" + std::to_string(end.code)); break;
    default: PrintLine("task\t" + key + "\tcanceled" + (cause.empty() ? "" : " (" + cause + ")")); break;
    }
}

