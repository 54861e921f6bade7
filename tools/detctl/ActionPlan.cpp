/*
 * Turns command words into a list of actions in one pass from left to right, and separately tests
 * whether the image files of that list can be written. A Planner takes a verb, looks its name up
 * in the catalogue, parses each value only to check it, and keeps the text in the plan. The first
 * fault ends the pass and empties the plan. An acquire can reach back and mark the invoke right
 * before it, so the order of the actions carries meaning. Planning already reads the files named
 * by file: blocks, while OutputProblem probes the output folders by creating and removing a file
 * in each.
 */
#include "tools/detctl/ActionPlan.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "catalogue/AttrCatalogue.h"
#include "catalogue/CatalogueIds.h"
#include "catalogue/CommandCatalogue.h"
#include "fpd/FpdAttrValue.h"
#include "framework/util/RegularFile.h"
#include "framework/util/ReplacingFile.h"
#include "tools/detctl/ValueNotes.h"
#include "tools/detctl/ValueParse.h"

namespace {
/// The largest data block detctl hands over, in bytes.
constexpr size_t kMaxBlockBytes = size_t{1} << 24;

// Must not be 0: Planner::Run takes a nonzero exit code as the sign to stop and to drop the plan.
constexpr int kNotUnderstood = 1;

// Besides naming the actions, these words end a run of listing filters and tell PlanOne that no
// further parameter or PATTERN follows. A verb with a branch in PlanOne but missing here would be
// swallowed as a filter by an attrs or cmds before it.
bool IsVerb(const std::string& word)
{
    return word == "attrs" || word == "cmds" || word == "get" || word == "set" || word == "invoke" ||
           word == "acquire";
}

/// A whole number as text, signed or not: what `acquire N` takes as N.
bool LooksLikeCount(const std::string& word)
{
    // A sign is skipped only when something follows it: "-5" is checked from the 5, while a lone
    // "-" is checked itself and fails as no digit.
    size_t i = word.size() > 1 && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    // Only the empty word gets here with nothing to check; without this line the loop would not
    // run and "" would count as a number.
    if (i >= word.size()) return false;
    for (; i < word.size(); ++i)
        if (word[i] < '0' || word[i] > '9') return false;
    return true;
}

// Compares text, so no conversion can overflow, and only the plain spelling matches: "7" is id 7,
// "+7" and "007" are not.
bool IsId(const std::string& word, int32_t id) { return LooksLikeCount(word) && word == std::to_string(id); }

/// The value type as the detector reports it (int, float or text).
int32_t AttrValueType(const catalogue::AttrDefinition& row)
{
    // Codes 1 and 2 share the float type. Every code without a case falls back to int, so a new
    // kind of data needs a case here to be checked as anything else.
    switch (row.dataType) {
    case 1:
    case 2: return FpdValueType_Float;
    case 3: return FpdValueType_Text;
    default: return FpdValueType_Int;
    }
}

// Takes a whole key or an id, not a prefix as FilterTakes does, since get and set need exactly one
// row. Null when no row fits.
const catalogue::AttrDefinition* FindAttrRow(const std::string& name)
{
    for (const catalogue::AttrDefinition& row : catalogue::AttrCatalogue())
        if (name == row.key || IsId(name, row.id)) return &row;
    return nullptr;
}

// Works as FindAttrRow does. StarterBefore calls it again on the name kept in the plan, so a name
// that was planned is found a second time.
const catalogue::CommandRow* FindCommandRow(const std::string& name)
{
    for (const catalogue::CommandRow& row : catalogue::CommandRows())
        if (name == row.key || IsId(name, row.id)) return &row;
    return nullptr;
}

/// The folder a file of the path `file` goes into.
std::string FolderOf(const std::string& file)
{
    const size_t slash = file.rfind('/');
    // "a.tiff" gives ".", "/a.tiff" gives "/" and "out/run/a.tiff" gives "out/run". The slash at 0
    // needs its own case because the cut would leave an empty name; the result is never empty,
    // which OutputProblem relies on.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

/// The name of the kernel's file system that `folder` is on when it is one
/// whose files the kernel alone makes (proc, sysfs, ...), or "".
std::string KernelFileSystem(const std::string& folder)
{
    struct KernelFs {
        long magic;
        const char* name;
    };
    static constexpr KernelFs kKernelFileSystems[] = {
        {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},         {DEVPTS_SUPER_MAGIC, "devpts"},
        {CGROUP_SUPER_MAGIC, "cgroup"},   {CGROUP2_SUPER_MAGIC, "cgroup2"}, {DEBUGFS_MAGIC, "debugfs"},
        {TRACEFS_MAGIC, "tracefs"},       {SECURITYFS_MAGIC, "securityfs"}, {BPF_FS_MAGIC, "bpf"},
        {PSTOREFS_MAGIC, "pstore"},       {EFIVARFS_MAGIC, "efivarfs"},
    };
    struct statfs fs {};
    // A failed query gives the same "" as an ordinary file system, so the caller then falls back
    // to the plain error text.
    if (::statfs(folder.c_str(), &fs) != 0) return {};
    for (const KernelFs& known : kKernelFileSystems)
        if (static_cast<long>(fs.f_type) == known.magic) return known.name;
    return {};
}

/// errno `error` by its name and its text: "ENOENT, 'No such file or directory'".
std::string ErrnoText(int error)
{
    // Null for a number the C library has no name for; the message then holds the quoted text
    // alone.
    const char* name = ::strerrorname_np(error);
    return (name != nullptr ? std::string(name) + ", '" : std::string("'")) + std::strerror(error) + "'";
}

/// Why files cannot be written into `folder` (the folder of `file`), or "".
std::string FolderProblem(const std::string& file, const std::string& folder)
{
    // The checks run from the general to the specific, so that the message names the first real
    // obstacle: the folder is missing, is no folder, has no permission, or takes no file in spite
    // of all that.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return "cannot write '" + file + "': its folder '" + folder + "' cannot be reached: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "cannot write '" + file + "': '" + folder + "' is not a folder";
    // Making a file needs both rights: write to add the entry and execute to pass through the
    // folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot write '" + file + "': its folder '" + folder + "' is not writable: " + std::strerror(errno);
    // Tried for real, as the writer will (a temporary file beside the image):
    // a folder that says it is writable may take no file (/proc, a
    // read-only mount, a full quota).
    std::string probe = (folder == "/" ? std::string() : folder) + "/.detctl-probe-XXXXXX";
    // mkstemp writes the name it chose over the X's, so the string must be writable, and the
    // unlink below then removes exactly that file. For the folder "/" the prefix is empty, which
    // keeps the path from starting with two slashes.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        // The system's answer alone misleads where the folder takes no new
        // files at all: /proc answers "No such file or directory" for a
        // folder that is there, /sys "Permission denied" even to root.
        const int error = errno;
        // The error number is saved before this point because building strings and the statfs call
        // below may change errno.
        const std::string refused = "cannot write '" + file + "': its folder '" + folder + "' takes no new files";
        if (const std::string fs = KernelFileSystem(folder); !fs.empty())
            return refused + ": it is on the " + fs + " file system, whose files only the kernel makes (creating one " +
                   "there fails with " + ErrnoText(error) + ")";
        if (error == ENOENT)
            return refused + " (creating one there fails with " + ErrnoText(error) + ", though the folder is there)";
        return "cannot write '" + file + "': no file can be created in its folder '" + folder +
               "': " + std::strerror(error);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

/// A word that begins as a number does: what was meant as N of acquire N.
bool BeginsAsNumber(const std::string& word)
{
    // Looser than LooksLikeCount: "10x" and "1.5" pass here, so that PlanOne can report them as a
    // bad N instead of taking them for file names. A sign with no digit after it does not pass.
    const size_t at = !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    return at < word.size() && word[at] >= '0' && word[at] <= '9';
}

// Serves one Run only: the words are read through a cursor that does not go back, and the finished
// plan is moved out of the object.
class Planner {
public:
    explicit Planner(const std::vector<std::string>& words) : m_words(words) {}

    // Plans until the words run out or a fault is set. A faulty plan loses its actions and files,
    // so a caller gets either the whole plan or only the fault.
    ActionPlan Run()
    {
        while (m_next < m_words.size() && m_plan.exitCode == 0) PlanOne();
        if (m_plan.exitCode != 0) {
            m_plan.actions.clear();
            m_plan.outputFiles.clear();
        }
        // A member is not moved by a plain return, so the move is spelled out; it spares a copy of
        // up to kMaxFrames file names per acquire.
        return std::move(m_plan);
    }

private:
    // Keeps the first fault and ignores later ones. It returns nothing, which lets PlanOne report
    // and leave in one return statement.
    void Fault(const std::string& error)
    {
        if (m_plan.exitCode != 0) return;
        m_plan.exitCode = kNotUnderstood;
        m_plan.error = error;
    }

    // Counts the words not yet taken. The subtraction is unsigned and would wrap if m_next passed
    // the end, so every step of m_next must come after a check that a word is there.
    bool Has(size_t n) const { return m_words.size() - m_next >= n; }

    // Takes one verb and all words that belong to it, leaving m_next at the next verb. A fault
    // returns before the action is added.
    void PlanOne()
    {
        const std::string verb = m_words[m_next++];
        // Tested before the verbs, so that a misplaced option gets its own message and not the one
        // for an unknown action.
        if (verb.rfind("--", 0) == 0) return Fault("'" + verb + "' is an option: options go before DRIVER");
        PlannedAction action;
        if (verb == "attrs" || verb == "cmds") {
            action.kind = verb == "attrs" ? PlannedAction::Kind::Attrs : PlannedAction::Kind::Cmds;
            // Filters run up to the next verb or option: in "attrs Foo get Bar" the listing gets
            // Foo, and get starts a new action. An option is left in place and becomes the next
            // call's fault.
            while (m_next < m_words.size() && !IsVerb(m_words[m_next]) && m_words[m_next].rfind("--", 0) != 0) {
                const std::string& filter = m_words[m_next++];
                if (!MatchesAny(action.kind, filter))
                    return Fault("'" + filter + "' is no " + (verb == "attrs" ? "attribute" : "command") +
                                 " key, id or key prefix (" + verb + " lists them)");
                action.args.push_back(filter);
            }
        } else if (verb == "get" || verb == "set") {
            // Only the number of words left is checked. A verb in an argument's place is taken as
            // that argument: "get set" looks for an attribute named set.
            if (!Has(verb == "get" ? 1 : 2))
                return Fault("'" + verb + "' is missing its arguments (detctl --help shows them)");
            const std::string name = m_words[m_next++];
            const catalogue::AttrDefinition* row = FindAttrRow(name);
            if (row == nullptr) return Fault("no attribute '" + name + "' (attrs lists them)");
            action.kind = verb == "get" ? PlannedAction::Kind::Get : PlannedAction::Kind::Set;
            action.args.push_back(name);
            if (verb == "set") {
                const std::string text = m_words[m_next++];
                FpdAttrValue value{};
                // The parsed value is dropped after the check; the plan carries the text as it was
                // typed.
                if (!ParseValueText(text, AttrValueType(*row), row->enumName, value))
                    return Fault("'" + text + "' is not " + ExpectedValueText(AttrValueType(*row), row->enumName) +
                                 " for " + row->key);
                action.args.push_back(text);
            }
        } else if (verb == "invoke") {
            if (!Has(1)) return Fault("invoke needs a command");
            const std::string name = m_words[m_next++];
            const catalogue::CommandRow* row = FindCommandRow(name);
            if (row == nullptr) return Fault("no command '" + name + "' (cmds lists them)");
            // Each parameter as `cmds` lists it, so that a count that does
            // not fit shows what to give.
            const std::string countText = ParamCountText(row->key, CatalogueParamTexts(*row));
            // Makes sure the loop below finds a word for each parameter. It counts all words left,
            // not those before the next verb: with three parameters, "invoke C 1 get A" passes
            // here and "get" is then checked as a value.
            if (!Has(row->params.size())) return Fault(countText);
            action.kind = PlannedAction::Kind::Invoke;
            action.args.push_back(name);
            // Words are matched to the parameters by position, so args[0] is the command and
            // args[1] its first parameter, the place StarterFrames reads.
            for (const catalogue::CommandParamRow& param : row->params) {
                const std::string text = m_words[m_next++];
                if (param.pointerFlag != 0) {
                    BlockArg block;
                    std::string why;
                    // For file:PATH this reads the whole file, so an unreadable or oversized one
                    // stops the run at planning. The bytes are dropped with `block`; only the text
                    // goes into the plan.
                    if (!ParseBlockArg(text, block, &why))
                        return Fault("'" + text + "' is not a block for " + row->key + ": " + why);
                } else {
                    FpdAttrValue value{};
                    const int32_t type = param.type == catalogue::kString ? FpdValueType_Text : FpdValueType_Int;
                    if (!ParseValueText(text, type, param.enumeration, value))
                        return Fault("'" + text + "' is not " + ExpectedValueText(type, param.enumeration) + " for " +
                                     row->key);
                }
                action.args.push_back(text);
            }
            // A word after the parameters that is no action was meant as one
            // more parameter.
            if (Has(1) && !IsVerb(m_words[m_next]) && m_words[m_next].rfind("--", 0) != 0)
                return Fault(countText + "; '" + m_words[m_next] + "' is not an action (detctl --help lists them)");
        } else if (verb == "acquire") {
            if (!Has(1)) return Fault("'acquire' is missing its arguments (detctl --help shows them)");
            const std::string first = m_words[m_next++];
            // acquire FILE takes one word: a word after it that is no action
            // was meant as PATTERN, and the first as N.
            const bool patternFollows = Has(1) && !IsVerb(m_words[m_next]) && m_words[m_next].rfind("--", 0) != 0 &&
                                        (BeginsAsNumber(first) || m_words[m_next].find('%') != std::string::npos);
            // "acquire a.tiff get X" is the one-file form. "acquire ten f-%d.tiff" is not, because
            // the next word holds a percent sign, so "ten" is reported as a bad N. "acquire 10" is
            // the count form too and then lacks its PATTERN; a file named by digits alone needs a
            // path such as "./10".
            if (!LooksLikeCount(first) && !patternFollows) {
                action.kind = PlannedAction::Kind::AcquireOne;
                action.args.push_back(first);
                m_plan.outputFiles.push_back(first);
            } else {
                char* end = nullptr;
                errno = 0;
                // A word that is no whole number becomes 0, which the range check below refuses
                // together with overflow. errno is cleared first because strtol sets it only on
                // failure.
                const long n = LooksLikeCount(first) ? std::strtol(first.c_str(), &end, 10) : 0;
                // The frames of an acquisition that the invoke right before
                // starts are this acquire's.
                PlannedAction* const starter = StarterBefore();
                // With N = 300 the plan passes only if the invoke right before starts the
                // acquisition; without one the limit is 255.
                if (errno != 0 || n < 1 || n > kMaxFrames || (n > kMaxStartedFrames && starter == nullptr))
                    return Fault(FrameCountFault(first));
                if (!Has(1)) return Fault("acquire " + first + " needs a PATTERN with one %d, as frame-%03d.tiff");
                const std::string pattern = m_words[m_next++];
                if (!IsFramePattern(pattern))
                    return Fault("'" + pattern +
                                 "' is not a PATTERN of acquire N: it needs exactly one integer conversion "
                                 "(%d, %03d) and no other (%% for a percent sign)");
                if (starter != nullptr) {
                    // An invoke that gives 5 frames cannot feed "acquire 10", while one that gives
                    // 10 can feed "acquire 5". A given count of 0 has no end of its own and fits
                    // any N in range.
                    if (const long given = StarterFrames(*starter); given != 0 && given < n)
                        return Fault("acquire " + first + ": the " + starter->args[0] + " " + starter->args[1] +
                                     " right before it gives " + std::to_string(given) +
                                     " frames (0: until detctl stops it once it has the frames it asks for)");
                    // Both actions are marked, and the invoke also learns N, so that each can be
                    // carried out without looking at its neighbour.
                    starter->feeds = true;
                    starter->frames = n;
                    action.feeds = true;
                }
                action.kind = PlannedAction::Kind::AcquireFrames;
                action.frames = n;
                action.args.push_back(pattern);
                // Every name is written out now, so that OutputProblem can check each target
                // before the first frame is taken.
                for (long place = 1; place <= n; ++place) m_plan.outputFiles.push_back(FrameFile(pattern, place));
            }
        } else {
            return Fault("'" + verb + "' is not an action (detctl --help lists them)");
        }
        // Added last on purpose: `starter` points into this vector, and growing it may move the
        // elements. StarterBefore also takes the last element as the action before this one.
        m_plan.actions.push_back(std::move(action));
    }

    // The filter goes in as a list of one, because FilterTakes lets an empty list take every row.
    // A filter that fits nothing is a fault in PlanOne, so a mistyped key does not end in an empty
    // listing.
    static bool MatchesAny(PlannedAction::Kind kind, const std::string& filter)
    {
        if (kind == PlannedAction::Kind::Attrs) {
            for (const catalogue::AttrDefinition& row : catalogue::AttrCatalogue())
                if (FilterTakes({filter}, row.key, row.id)) return true;
            return false;
        }
        for (const catalogue::CommandRow& row : catalogue::CommandRows())
            if (FilterTakes({filter}, row.key, row.id)) return true;
        return false;
    }

    /// The action planned last when it is an invoke that starts a continuous
    /// acquisition, or null.
    PlannedAction* StarterBefore()
    {
        // Only the directly preceding action counts: a get between the invoke and the acquire
        // breaks the link, and the lower limit for N applies again.
        if (m_plan.actions.empty() || m_plan.actions.back().kind != PlannedAction::Kind::Invoke) return nullptr;
        const catalogue::CommandRow* row = FindCommandRow(m_plan.actions.back().args[0]);
        // Asking for more than one argument guards the reads of args[1] in StarterFrames and in
        // PlanOne's message.
        return row != nullptr && StartsContinuousAcquisition(row->id) && m_plan.actions.back().args.size() > 1
                   ? &m_plan.actions.back()
                   : nullptr;
    }

    /// The frame count that `starter` gives its acquisition (checked when it
    /// was planned).
    static long StarterFrames(const PlannedAction& starter)
    {
        // A text that does not parse would give 0, the same as "until stopped"; the check made
        // when the invoke was planned keeps that from happening.
        FpdAttrValue value{};
        return ParseValueText(starter.args[1], FpdValueType_Int, "", value) ? value.intValue : 0;
    }

    // A reference, not a copy: the words must outlive the Planner, as they do within PlanActions.
    const std::vector<std::string>& m_words;
    // Index of the first word not yet taken; at most the number of words.
    size_t m_next = 0;
    ActionPlan m_plan;
};

} // namespace

ActionPlan PlanActions(const std::vector<std::string>& words) { return Planner(words).Run(); }

// Stops at the first file with a problem. The folder is tested before the file's own name, since a
// missing folder explains more than what is found at the name.
std::string OutputProblem(const std::vector<std::string>& files)
{
    // Remembers only the last folder that passed, so a run of frames into one folder costs a
    // single probe. It starts empty, which no folder name is, so the first file's folder is always
    // tested.
    std::string checkedFolder;
    for (const std::string& file : files) {
        if (const std::string folder = FolderOf(file); folder != checkedFolder) {
            if (std::string problem = FolderProblem(file, folder); !problem.empty()) return problem;
            checkedFolder = folder;
        }
        if (const std::string refusal = WriteRefusalOf(file); !refusal.empty())
            return "cannot write '" + file + "': " + refusal;
    }
    return {};
}

std::string FrameCountFault(const std::string& first)
{
    return "acquire " + first + ": N is a whole number 1.." + std::to_string(kMaxStartedFrames) + ", or 1.." +
           std::to_string(kMaxFrames) +
           " right after an invoke of Cmd_ForceContinuousAcq 0 or Cmd_ForceDarkContinuousAcq 0 (an acquisition "
           "that runs until detctl stops it)";
}

// FrameCountFault names these same two commands in its text, so a change here needs one there.
bool StartsContinuousAcquisition(int32_t cmdId)
{
    return cmdId == ids::Cmd_ForceContinuousAcq || cmdId == ids::Cmd_ForceDarkContinuousAcq;
}

// `why` is written only on failure and may be null. Both forms leave through their own return on
// success; every failure reaches the shared end with its reason set.
bool ParseBlockArg(const std::string& text, BlockArg& out, std::string* why)
{
    // Shifting by 20 turns bytes into MiB: 2^24 becomes 16.
    const std::string limit = std::to_string(kMaxBlockBytes >> 20) + " MiB";
    std::string reason;
    if (text.rfind("file:", 0) == 0) {
        // Type and size are checked before anything is read: a folder, a FIFO,
        // a device or a file over the limit is not a block.
        const std::string path = text.substr(5);
        switch (ReadRegularFile(path, kMaxBlockBytes, out.bytes)) {
        case FileReadResult::Ok: return true;
        case FileReadResult::CannotOpen: reason = "'" + path + "' cannot be opened: " + std::strerror(errno); break;
        case FileReadResult::NotRegular: reason = "'" + path + "' is not a regular file"; break;
        case FileReadResult::TooLarge: reason = "'" + path + "' is larger than " + limit; break;
        case FileReadResult::ReadFailed: reason = "'" + path + "' cannot be read: " + std::strerror(errno); break;
        }
    } else if (text.rfind("zeros:", 0) == 0) {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(text.c_str() + 6, &end, 10);
        // The size test refuses a bare "zeros:", and the end test refuses "12k". The sign is
        // tested before the cast, which would turn a negative number into a huge one. "zeros:0" is
        // accepted and gives an empty block.
        if (text.size() > 6 && *end == '\0' && errno == 0 && n >= 0 && static_cast<size_t>(n) <= kMaxBlockBytes) {
            out.bytes.assign(static_cast<size_t>(n), 0);
            out.printAfter = true;
            return true;
        }
        reason = "zeros:N takes a number of bytes 0.." + std::to_string(kMaxBlockBytes);
    } else {
        reason = "a block is file:PATH (a readable regular file of at most " + limit + ") or zeros:N";
    }
    if (why != nullptr) *why = reason;
    return false;
}

// FrameFile passes the pattern to snprintf with a single int, so any other conversion would read
// an argument that is not there. The scan therefore accepts only an optional 0, up to two digits
// and d: "%5d" and "%03d" pass, "%s", "%-5d" and "%100d" do not.
bool IsFramePattern(const std::string& pattern)
{
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        // Skips both percent signs, so that the second one is not read as the start of a
        // conversion: in "%%d" there is none.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '0') ++j;
        size_t digits = 0;
        // Two digits cap the width at 99, which the spare room in FrameFile's buffer depends on.
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 2) {
            ++j;
            ++digits;
        }
        if (j >= pattern.size() || pattern[j] != 'd') return false;
        ++conversions;
        // Goes on after the d, since the loop adds one. "a%d-%d" thus counts two conversions and
        // is refused.
        i = j;
    }
    return conversions == 1;
}

// `pattern` must have passed IsFramePattern. "frame-%03d.tiff" gives frame-007.tiff for place 7
// and frame-1000.tiff for place 1000, as the width is only a minimum.
std::string FrameFile(const std::string& pattern, long place)
{
    // One conversion adds at most 99 characters, so 128 spare bytes hold the number and the
    // closing zero without cutting the name.
    std::vector<char> name(pattern.size() + 128);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(name.data(), name.size(), pattern.c_str(), static_cast<int>(place));
#pragma GCC diagnostic pop
    return name.data();
}

bool FilterTakes(const std::vector<std::string>& filters, const std::string& key, int32_t id)
{
    if (filters.empty()) return true;
    for (const std::string& filter : filters)
        if (key.rfind(filter, 0) == 0 || IsId(filter, id)) return true;
    return false;
}
