#include "tools/detctl/Actions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fpd/FpdResult.h"
#include "framework/attributes/AttrValue.h"
#include "framework/util/RegularFile.h"
#include "tools/detctl/DetectorSession.h"
#include "tools/detctl/ResultText.h"
#include "tools/detctl/RetryWhileNotReady.h"
#include "tools/detctl/TiffWriter.h"

namespace {

const char* TypeName(int32_t valueType)
{
    switch (valueType) {
    case FpdValueType_Int: return "int";
    case FpdValueType_Float: return "float";
    case FpdValueType_Text: return "text";
    default: return "?";
    }
}

std::string Number(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

std::string ValueText(const FpdAttrValue& value)
{
    switch (value.type) {
    case FpdValueType_Int: return std::to_string(value.intValue);
    case FpdValueType_Float: return Number(value.floatValue);
    default: return ReadTextField(value.text);
    }
}

int Fail(const std::string& message, int code = kExitFailed)
{
    std::fprintf(stderr, "detctl: %s\n", message.c_str());
    return code;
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

int ListAttrs(DetectorSession& session)
{
    IDetector& detector = session.Detector();
    int32_t count = 0;
    if (const int32_t r = detector.GetAttrCount(&count); r != 0) return Fail("GetAttrCount failed: " + DescribeResult(r));
    std::vector<int32_t> ids(static_cast<size_t>(count));
    if (const int32_t r = detector.GetAttrIDList(ids.data(), count); r != 0)
        return Fail("GetAttrIDList failed: " + DescribeResult(r));
    for (int32_t id : ids) {
        FpdAttrInfo info{};
        if (const int32_t r = detector.GetAttrInfo(id, &info); r != 0)
            return Fail("GetAttrInfo " + std::to_string(id) + " failed: " + DescribeResult(r));
        PrintLine(std::to_string(info.id) + "\t" + ReadTextField(info.key) + "\t" + TypeName(info.valueType) + "\t" +
                  std::to_string(info.isConfigItem) + "\t" + std::to_string(info.isWritable) + "\t" +
                  std::to_string(info.editorKind) + "\t" + Number(info.minimum) + "\t" + Number(info.maximum) + "\t" +
                  ReadTextField(info.enumName) + "\t" + ReadTextField(info.category) + "\t" +
                  ReadTextField(info.displayName) + "\t" + ReadTextField(info.unit));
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
            line += "\t" + ReadTextField(p.name) + "=" + (p.isPointer != 0 ? "block" : TypeName(p.valueType)) + "[" +
                    Number(p.minimum) + ".." + Number(p.maximum);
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
    if (!session.FindAttr(name, info)) return Fail("no attribute '" + name + "'");
    FpdAttrValue value{};
    if (const int32_t r = session.Detector().GetAttr(info.id, &value); r != 0)
        return Fail("get " + name + " failed: " + DescribeResult(r));
    PrintLine(ReadTextField(info.key) + "\t" + ValueText(value));
    return kExitOk;
}

int SetAttr(DetectorSession& session, const std::string& name, const std::string& text)
{
    FpdAttrInfo info{};
    if (!session.FindAttr(name, info)) return Fail("no attribute '" + name + "'");
    FpdAttrValue value{};
    if (!ParseValue(text, info.valueType, value))
        return Fail("'" + text + "' is not a " + TypeName(info.valueType) + " value", kExitUsage);
    if (const int32_t r = session.Detector().SetAttr(info.id, &value); r != 0)
        return Fail("set " + name + " failed: " + DescribeResult(r));
    PrintLine(ReadTextField(info.key) + "\t" + ValueText(value));
    return kExitOk;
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
    if (!session.WaitTaskEnd(timeoutMs, end))
        return Fail(key + ": no end of its task within " + std::to_string(timeoutMs) + " ms", kExitTimeout);
    switch (end.eventId) {
    case 4: PrintLine("task\t" + key + "\tsucceeded"); return kExitOk;
    case 5: PrintLine("task\t" + key + "\tfailed\t" + std::to_string(end.code)); break;
    default: PrintLine("task\t" + key + "\tcanceled"); break;
    }
    return Fail(key + " " + (end.eventId == 5 ? "failed: " + DescribeResult(end.code) : std::string("was canceled")));
}

int Invoke(DetectorSession& session, const std::vector<std::string>& args, size_t& next, uint32_t timeoutMs)
{
    if (next >= args.size()) return Fail("invoke needs a command", kExitUsage);
    const std::string name = args[next++];
    int32_t cmdId = 0;
    std::string key;
    if (!session.FindCmd(name, cmdId, key)) return Fail("no command '" + name + "'");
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
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string& text = args[next++];
        FpdParam& param = params[i];
        param = FpdParam{};
        if (infos[i].isPointer != 0) {
            if (!ParseBlock(text, blocks[i]))
                return Fail("'" + text + "' is not a block (file:PATH or zeros:N)", kExitUsage);
            param.kind = FpdParamKind_Block;
            param.block = blocks[i].bytes.data();
            param.blockLength = static_cast<int32_t>(blocks[i].bytes.size());
        } else if (!ParseValue(text, infos[i].valueType, param.value)) {
            return Fail("'" + text + "' is not a " + TypeName(infos[i].valueType) + " value", kExitUsage);
        }
    }
    session.ArmTaskEnd(cmdId);
    const int32_t r = detector.Invoke(cmdId, params.empty() ? nullptr : params.data(), count);
    PrintLine(key + "\t" + std::to_string(r));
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
    return r == fpd::kOk ? kExitOk : Fail(key + " failed: " + DescribeResult(r));
}

int Acquire(DetectorSession& session, const std::string& file, uint32_t timeoutMs)
{
    int32_t cmdId = 0;
    std::string key;
    if (!session.FindCmd("Cmd_StartAcq", cmdId, key)) return Fail("the detector has no Cmd_StartAcq");
    session.ArmCapture();
    session.ArmTaskEnd(cmdId);
    // Right after a connect the detector may still be on its way to Ready.
    const int32_t r = RetryWhileNotReady([&] { return session.Detector().Invoke(cmdId, nullptr, 0); }, timeoutMs);
    if (r != fpd::kOk && r != fpd::kPending) return Fail(key + " failed: " + DescribeResult(r));
    CapturedImage image;
    if (!session.WaitCapture(timeoutMs, image))
        return Fail("no image within " + std::to_string(timeoutMs) + " ms", kExitTimeout);
    TiffImage16 tiff;
    tiff.width = static_cast<uint32_t>(image.width);
    tiff.height = static_cast<uint32_t>(image.height);
    tiff.pixels = image.pixels.data();
    tiff.make = image.make;
    tiff.model = image.model;
    std::string error;
    if (!WriteTiff16(file, tiff, error)) return Fail("cannot write '" + file + "': " + error);
    PrintLine("acquire\t" + std::to_string(image.width) + "x" + std::to_string(image.height) + "\t" + file);
    return r == fpd::kPending ? AwaitTask(session, key, timeoutMs) : kExitOk;
}

} // namespace

int RunActions(DetectorSession& session, const std::vector<std::string>& args, uint32_t timeoutMs)
{
    size_t next = 0;
    while (next < args.size()) {
        const std::string verb = args[next++];
        const auto need = [&](size_t n) { return args.size() - next >= n; };
        int result = kExitOk;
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
        } else if (verb == "acquire" && need(1)) {
            result = Acquire(session, args[next], timeoutMs);
            next += 1;
        } else {
            result = Fail("'" + verb + "' is not an action, or its arguments are missing", kExitUsage);
        }
        if (result != kExitOk) return result;
    }
    return kExitOk;
}
