#include "tools/detctl/Actions.h"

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

namespace {

/// The most frames one `acquire N` saves.
constexpr long kMaxFrames = 100000;
/// The most frames a continuous acquisition that detctl starts may have (its
/// command's parameter range).
constexpr long kMaxStartedFrames = 255;
/// The most frame numbers that the note on unasked images lists.
constexpr size_t kMaxListedFrames = 20;

const char* TypeName(int32_t valueType)
{
    switch (valueType) {
    case FpdValueType_Int: return "int";
    case FpdValueType_Float: return "float";
    case FpdValueType_Text: return "text";
    default: return "?";
    }
}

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

int Fail(const std::string& message, int code = kExitFailed)
{
    std::fprintf(stderr, "detctl: %s\n", message.c_str());
    return code;
}

int Interrupted() { return kExitInterrupted; }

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

/// Reads `text` as a value of `valueType`; false when it is not one.
bool ParseValue(const std::string& text, int32_t valueType, FpdAttrValue& out)
{
    errno = 0;
    char* end = nullptr;
    switch (valueType) {
    case FpdValueType_Int: {
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
        out = MakeIntValue(static_cast<int32_t>(v));
        return true;
    }
    case FpdValueType_Float: {
        const float v = std::strtof(text.c_str(), &end);
        if (text.empty() || *end != '\0' || errno != 0) return false;
        out = MakeFloatValue(v);
        return true;
    }
    default:
        if (text.size() >= kFpdAttrTextSize) return false;
        out = MakeTextValue(text);
        return true;
    }
}

/// What a value of `valueType` must look like, for a usage error.
std::string ExpectedValue(int32_t valueType)
{
    switch (valueType) {
    case FpdValueType_Int: return "an int value (a decimal number)";
    case FpdValueType_Float: return "a float value";
    default: return "a text value of at most " + std::to_string(kFpdAttrTextSize - 1) + " bytes";
    }
}

int ListAttrs(DetectorSession& session)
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
        // A text's bounds are those of its length: integers too.
        const int32_t boundType = info.valueType == FpdValueType_Float ? FpdValueType_Float : FpdValueType_Int;
        const std::string enumName = ReadTextField(info.enumName);
        PrintLine(std::to_string(info.id) + "\t" + ReadTextField(info.key) + "\t" + TypeName(info.valueType) + "\t" +
                  std::to_string(info.isConfigItem) + "\t" + std::to_string(info.isWritable) + "\t" +
                  std::to_string(info.editorKind) + "\t" + BoundText(info.minimum, boundType) + "\t" +
                  BoundText(info.maximum, boundType) + "\t" + enumName + "\t" + ReadTextField(info.category) + "\t" +
                  ReadTextField(info.displayName) + "\t" + ReadTextField(info.unit) + "\t" +
                  EnumItemList(enumName));
    }
    return kExitOk;
}

int ListCmds(DetectorSession& session)
{
    IDetector& detector = session.Detector();
    int32_t count = 0;
    if (const int32_t r = detector.GetCmdCount(&count); r != 0) return Fail("GetCmdCount failed: " + DescribeResult(r));
    std::vector<FpdCmdInfo> list(static_cast<size_t>(count));
    if (const int32_t r = detector.GetCmdList(list.data(), count); r != 0)
        return Fail("GetCmdList failed: " + DescribeResult(r));
    for (const FpdCmdInfo& command : list) {
        int32_t params = 0;
        detector.GetCmdParamCount(command.id, &params);
        std::vector<FpdCmdParamInfo> infos(static_cast<size_t>(params));
        if (params > 0 && detector.GetCmdParamInfo(command.id, infos.data(), params) != 0) infos.clear();
        std::string line = std::to_string(command.id) + "\t" + ReadTextField(command.key) + "\t" +
                           std::to_string(params);
        for (const FpdCmdParamInfo& p : infos) {
            const int32_t boundType =
                p.isPointer == 0 && p.valueType == FpdValueType_Float ? FpdValueType_Float : FpdValueType_Int;
            line += "\t" + ReadTextField(p.name) + "=" + (p.isPointer != 0 ? "block" : TypeName(p.valueType)) + "[" +
                    BoundText(p.minimum, boundType) + ".." + BoundText(p.maximum, boundType);
            if (p.isEnum != 0) line += "," + ReadTextField(p.enumName);
            line += "]";
        }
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
    if (!ParseValue(text, info.valueType, value))
        return Fail("'" + text + "' is not " + ExpectedValue(info.valueType) + " for " + key, kExitUsage);
    const int32_t r = session.Detector().SetAttr(info.id, &value);
    if (r == fpd::kOk) {
        PrintLine(ValueLine(info, value));
        return kExitOk;
    }
    std::string message = "set " + key + " failed: " + DescribeResult(r);
    if (r == fpd::kNotPermitted && info.isWritable == 0) message += ": " + key + " is read-only";
    if (r == fpd::kInvalidParamValue) {
        const std::string reason = RefusalReason(text, value, info.editorKind, info.minimum, info.maximum,
                                                 ReadTextField(info.enumName));
        if (!reason.empty()) message += ": " + reason;
    }
    return Fail(message);
}

/// A data block parameter: "file:PATH" (the file's bytes) or "zeros:N" (N
/// zero bytes, printed in hex after the call for the command to fill).
struct BlockArg {
    std::vector<uint8_t> bytes;
    bool printAfter = false;
};

/// The largest data block detctl hands over, in bytes.
constexpr size_t kMaxBlockBytes = size_t{1} << 24;

bool ParseBlock(const std::string& text, BlockArg& out)
{
    if (text.rfind("file:", 0) == 0) {
        // Type and size are checked before anything is read: a folder, a FIFO,
        // a device or a file over the limit is not a block.
        return ReadRegularFile(text.substr(5), kMaxBlockBytes, out.bytes) == FileReadResult::Ok;
    }
    if (text.rfind("zeros:", 0) == 0) {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(text.c_str() + 6, &end, 10);
        if (*end != '\0' || errno != 0 || n < 0 || static_cast<size_t>(n) > kMaxBlockBytes) return false;
        out.bytes.assign(static_cast<size_t>(n), 0);
        out.printAfter = true;
        return true;
    }
    return false;
}

/// After a command answered 1: waits for its task's end and prints it.
int AwaitTask(DetectorSession& session, const std::string& key, uint32_t timeoutMs)
{
    TaskEnd end;
    switch (session.WaitTaskEnd(timeoutMs, end)) {
    case WaitResult::Interrupted: return Interrupted();
    case WaitResult::TimedOut:
        return Fail(key + ": no end of its task within " + std::to_string(timeoutMs) + " ms", kExitTimeout);
    case WaitResult::Done: break;
    }
    switch (end.eventId) {
    case ids::Evt_TaskSucceed: PrintLine("task\t" + key + "\tsucceeded"); return kExitOk;
    case ids::Evt_TaskFailed: PrintLine("task\t" + key + "\tfailed\t" + std::to_string(end.code)); break;
    default: PrintLine("task\t" + key + "\tcanceled"); break;
    }
    return Fail(key + " " + (end.eventId == ids::Evt_TaskFailed ? "failed: " + DescribeResult(end.code) : std::string("was canceled")));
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

int Invoke(DetectorSession& session, const std::vector<std::string>& args, size_t& next, uint32_t timeoutMs)
{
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
    if (args.size() - next < static_cast<size_t>(count))
        return Fail(key + " takes " + std::to_string(count) + " parameter(s)", kExitUsage);

    std::vector<FpdParam> params(static_cast<size_t>(count));
    std::vector<BlockArg> blocks(static_cast<size_t>(count));
    std::vector<std::string> texts(static_cast<size_t>(count));
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string& text = args[next++];
        texts[i] = text;
        FpdParam& param = params[i];
        param = FpdParam{};
        if (infos[i].isPointer != 0) {
            if (!ParseBlock(text, blocks[i]))
                return Fail("'" + text + "' is not a block (file:PATH or zeros:N)", kExitUsage);
            param.kind = FpdParamKind_Block;
            param.block = blocks[i].bytes.data();
            param.blockLength = static_cast<int32_t>(blocks[i].bytes.size());
        } else if (!ParseValue(text, infos[i].valueType, param.value)) {
            return Fail("'" + text + "' is not " + ExpectedValue(infos[i].valueType) + " for " + key, kExitUsage);
        }
    }
    session.ArmTaskEnd(cmdId);
    const int32_t r = detector.Invoke(cmdId, params.empty() ? nullptr : params.data(), count);
    PrintLine(key + "\t" + std::to_string(r));
    if ((r == fpd::kOk || r == fpd::kPending) && cmdId == ids::Cmd_Connect) session.NoteConnectAsked();
    // Its frames may come after its task's end: a later `acquire N` takes them.
    if ((r == fpd::kOk || r == fpd::kPending) &&
        (cmdId == ids::Cmd_ForceContinuousAcq || cmdId == ids::Cmd_ForceDarkContinuousAcq))
        session.NoteContinuousStarted();
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].printAfter) continue;
        std::string hex;
        static const char kDigits[] = "0123456789abcdef";
        for (uint8_t byte : blocks[i].bytes) {
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 15];
        }
        PrintLine("block\t" + std::to_string(i) + "\t" + hex);
    }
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

/// Saves `image` as `file` and prints its line; kExitOk or kExitFile.
int SaveImage(const CapturedImage& image, const std::string& file)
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
    return kExitOk;
}

/// Waits for the next kept image; kExitOk with `image`, or the exit code.
int NextImage(DetectorSession& session, uint32_t timeoutMs, CapturedImage& image)
{
    switch (session.Images().Wait(timeoutMs, image)) {
    case WaitResult::Done: return kExitOk;
    case WaitResult::Interrupted: return Interrupted();
    case WaitResult::TimedOut: break;
    }
    return Fail("no image within " + std::to_string(timeoutMs) + " ms", kExitTimeout);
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
    const int waited = NextImage(session, timeoutMs, image);
    session.Images().Disarm();
    if (waited != kExitOk) return waited;
    if (const int saved = SaveImage(image, file); saved != kExitOk) return saved;
    return r == fpd::kPending ? AwaitTask(session, key, timeoutMs) : kExitOk;
}

/// The file name of frame `place` (1..N) by `pattern`.
std::string FrameFile(const std::string& pattern, long place)
{
    std::vector<char> name(pattern.size() + 32);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(name.data(), name.size(), pattern.c_str(), static_cast<int>(place));
#pragma GCC diagnostic pop
    return name.data();
}

/// `acquire N PATTERN`: the next N frames of the continuous acquisition that
/// runs (an earlier action started one, images came unasked since the last
/// action, or the detector is busy), or of one it starts with
/// Cmd_ForceContinuousAcq N.
int AcquireFrames(DetectorSession& session, long frames, const std::string& pattern, uint32_t timeoutMs)
{
    FpdAttrValue state{};
    const bool running = session.TakeContinuousStarted() || session.Images().HasWaiting() ||
                         (session.Detector().GetAttr(ids::Attr_State, &state) == fpd::kOk &&
                          state.type == FpdValueType_Int && state.intValue == ids::Enm_State_Busy);
    int32_t started = fpd::kOk;
    std::string key;
    if (running) {
        session.Images().Arm(static_cast<int32_t>(frames), true);
    } else {
        int32_t cmdId = 0;
        if (!session.FindCmd("Cmd_ForceContinuousAcq", cmdId, key))
            return Fail("the detector has no Cmd_ForceContinuousAcq");
        if (frames > kMaxStartedFrames)
            return Fail("a continuous acquisition that detctl starts has at most " +
                            std::to_string(kMaxStartedFrames) + " frames",
                        kExitUsage);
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
    for (long place = 1; place <= frames; ++place) {
        CapturedImage image;
        const int waited = NextImage(session, timeoutMs, image);
        if (waited == kExitOk) {
            if (const int saved = SaveImage(image, FrameFile(pattern, place)); saved == kExitOk) continue;
            else {
                session.Images().Disarm();
                return saved;
            }
        }
        session.Images().Disarm();
        return waited;
    }
    session.Images().Disarm();
    return started == fpd::kPending ? AwaitTask(session, key, timeoutMs) : kExitOk;
}

bool ParseFrameCount(const std::string& text, long& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
    out = std::strtol(text.c_str(), nullptr, 10);
    return out >= 1 && out <= kMaxFrames;
}

/// Says how many images arrived that no action asked for.
void NoteUnasked(DetectorSession& session)
{
    const std::vector<int32_t> unasked = session.Images().TakeUnasked();
    if (unasked.empty()) return;
    std::string numbers;
    for (size_t i = 0; i < unasked.size() && i < kMaxListedFrames; ++i)
        numbers += (i == 0 ? "" : ", ") + (unasked[i] < 0 ? std::string("-") : std::to_string(unasked[i]));
    if (unasked.size() > kMaxListedFrames) numbers += ", ...";
    std::fprintf(stderr,
                 "detctl: %zu image(s) arrived that no acquire asked for, not saved (frame numbers: %s); "
                 "acquire N PATTERN saves the frames of a continuous acquisition\n",
                 unasked.size(), numbers.c_str());
}

int RunAll(DetectorSession& session, const std::vector<std::string>& args, uint32_t timeoutMs)
{
    size_t next = 0;
    while (next < args.size()) {
        if (session.Interrupted()) return Interrupted();
        const std::string verb = args[next++];
        const auto need = [&](size_t n) { return args.size() - next >= n; };
        int result = kExitOk;
        long frames = 0;
        if (verb == "attrs") {
            result = ListAttrs(session);
        } else if (verb == "cmds") {
            result = ListCmds(session);
        } else if (verb == "get" && need(1)) {
            result = GetAttr(session, args[next]);
            next += 1;
        } else if (verb == "set" && need(2)) {
            result = SetAttr(session, args[next], args[next + 1]);
            next += 2;
        } else if (verb == "invoke") {
            result = Invoke(session, args, next, timeoutMs);
        } else if (verb == "acquire" && need(2) && ParseFrameCount(args[next], frames) && IsFramePattern(args[next + 1])) {
            result = AcquireFrames(session, frames, args[next + 1], timeoutMs);
            next += 2;
        } else if (verb == "acquire" && need(1)) {
            result = Acquire(session, args[next], timeoutMs);
            next += 1;
        } else if (verb == "get" || verb == "set" || verb == "acquire") {
            result = Fail("'" + verb + "' is missing its arguments (detctl --help shows them)", kExitUsage);
        } else {
            result = Fail("'" + verb + "' is not an action (detctl --help lists them)", kExitUsage);
        }
        if (session.Interrupted()) return Interrupted();
        if (result != kExitOk) return result;
    }
    return kExitOk;
}

} // namespace

bool IsFramePattern(const std::string& pattern)
{
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '0') ++j;
        size_t digits = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 2) {
            ++j;
            ++digits;
        }
        if (j >= pattern.size() || pattern[j] != 'd') return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

int RunActions(DetectorSession& session, const std::vector<std::string>& args, uint32_t timeoutMs)
{
    const int result = RunAll(session, args, timeoutMs);
    NoteUnasked(session);
    return result;
}
