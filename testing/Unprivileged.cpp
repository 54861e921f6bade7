#include "testing/Unprivileged.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "testing/TempFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// In the child of RunUnprivileged that dropped its rights: its end of the
// link to the test's process, which makes the copies (-1 elsewhere). Only
// the child's one thread uses it.
int g_copyLink = -1;

bool SendMessage(int fd, const std::string& text)
{
    const std::string bytes = text + '\0';
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

/// One message, the bytes before its NUL; false at the stream's end.
bool ReceiveMessage(int fd, std::string& text)
{
    text.clear();
    for (char c = 0;;) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\0') return true;
        text += c;
    }
}

/// Whether a user who is neither owner nor of the group may enter every
/// folder from the root down to `folder`.
bool OthersMayEnter(const fs::path& folder)
{
    fs::path walked;
    for (const fs::path& part : folder) {
        walked /= part;
        struct stat info {};
        if (::stat(walked.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

/// Copies `from` to `to` that everyone may read and run; false with `why`.
bool CopyForEveryone(const fs::path& from, const fs::path& to, std::string& why)
{
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(to, fs::perms(0755), ec);
    if (ec) why = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
    return !ec;
}

/// Whether a user who is neither owner nor of the group may read `file`.
bool OthersMayRead(const fs::path& file)
{
    struct stat info {};
    return OthersMayEnter(file.parent_path()) && ::stat(file.c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0;
}

/// `text` cut at each `separator`.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> items;
    size_t at = 0;
    for (size_t end; (end = text.find(separator, at)) != std::string::npos; at = end + 1)
        items.push_back(text.substr(at, end - at));
    items.push_back(text.substr(at));
    return items;
}

/// The copies for the child, in scratch folders that others may enter, all
/// removed with the object. Used by the test's process only.
class ProgramCopies {
public:
    /// The path of the copy of `program`, made at the first ask with the
    /// shared libraries beside it (one scratch folder for each folder of a
    /// program); "" with `why`.
    std::string CopyOf(const std::string& program, std::string& why)
    {
        const fs::path source(program);
        const TempFolder*& scratch = m_programFolders[source.parent_path()];
        if (scratch == nullptr) {
            const TempFolder* made = NewScratch(why);
            if (made == nullptr) return {};
            std::error_code ec;
            for (fs::directory_iterator it(source.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.ends_with(".so") && it->is_regular_file() &&
                    !CopyForEveryone(it->path(), fs::path(made->Path()) / name, why))
                    return {};
            }
            if (ec) {
                why = "cannot list " + source.parent_path().string() + ": " + ec.message();
                return {};
            }
            scratch = made;
        }
        const fs::path copy = fs::path(scratch->Path()) / source.filename();
        std::error_code ec;
        if (!fs::exists(copy, ec) && !CopyForEveryone(source, copy, why)) return {};
        return copy.string();
    }

    /// The sanitizers' option variables of this process that name a
    /// suppressions file others may not read, as name and value with a copy
    /// of the file in its place: the sanitizer of a program the child runs
    /// reads it at its start, and ends the program when it cannot. A file
    /// that cannot be copied stays named as it is.
    std::vector<std::pair<std::string, std::string>> SanitizerOptionsForEveryone()
    {
        constexpr std::string_view kSuppressions = "suppressions=";
        std::vector<std::pair<std::string, std::string>> changed;
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* value = std::getenv(name);
            if (value == nullptr) continue;
            std::string options;
            bool copied = false;
            for (std::string item : Split(value, ':')) {
                const fs::path file = item.starts_with(kSuppressions) ? item.substr(kSuppressions.size()) : "";
                std::string why;
                const TempFolder* scratch = nullptr;
                if (file.is_absolute() && !OthersMayRead(file) && (scratch = NewScratch(why)) != nullptr &&
                    CopyForEveryone(file, fs::path(scratch->Path()) / file.filename(), why)) {
                    item = std::string(kSuppressions) + (fs::path(scratch->Path()) / file.filename()).string();
                    copied = true;
                }
                options += (options.empty() ? "" : ":") + item;
            }
            if (copied) changed.emplace_back(name, options);
        }
        return changed;
    }

private:
    /// A new scratch folder that others may enter, kept with the object;
    /// null with `why`.
    const TempFolder* NewScratch(std::string& why)
    {
        std::unique_ptr<TempFolder> made;
        try {
            made = std::make_unique<TempFolder>();
        } catch (const std::exception& e) {
            why = std::string("no scratch folder: ") + e.what();
            return nullptr;
        }
        std::error_code ec;
        fs::permissions(made->Path(), fs::perms(0755), ec);
        if (ec || !OthersMayEnter(made->Path())) {
            why = "others may not enter the scratch folder " + made->Path() + " or a folder above it";
            return nullptr;
        }
        m_scratch.push_back(std::move(made));
        return m_scratch.back().get();
    }

    std::vector<std::unique_ptr<TempFolder>> m_scratch;
    std::map<fs::path, const TempFolder*> m_programFolders;
};

} // namespace

bool RunUnprivileged(const std::function<bool()>& check)
{
    const bool dropRights = ::geteuid() == 0;
    int link[2] = {-1, -1};
    if (dropRights && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) return false;
    // Outlives the child: its copies are removed once it has ended.
    ProgramCopies copies;
    std::vector<std::pair<std::string, std::string>> options;
    if (dropRights) options = copies.SanitizerOptionsForEveryone();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (dropRights) {
            ::close(link[0]);
            g_copyLink = link[1];
            for (const auto& [name, value] : options) ::setenv(name.c_str(), value.c_str(), 1);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        }
        bool passed = false;
        try {
            passed = check();
        } catch (...) {
        }
        std::fflush(nullptr);
        // No exit handlers: they belong to the parent (the leak check
        // among them).
        ::_exit(passed ? 0 : 1);
    }
    if (dropRights) {
        ::close(link[1]);
        // Served until the child's end closes its side of the link.
        for (std::string program; child > 0 && ReceiveMessage(link[0], program);) {
            std::string why;
            const std::string copy = copies.CopyOf(program, why);
            if (!SendMessage(link[0], copy.empty() ? "0" + why : "1" + copy)) break;
        }
        ::close(link[0]);
    }
    if (child < 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string UnprivilegedUnavailable()
{
    if (::geteuid() != 0) return {};
    std::error_code ec;
    const fs::path temporary = fs::temp_directory_path(ec);
    if (ec) return "no temporary folder for the check's files: " + ec.message();
    if (!OthersMayEnter(temporary))
        return "the user nobody, as whom the check runs, may not enter the temporary folder " + temporary.string() +
               " (or a folder above it), where the test's files and the copies of its programs go: set TMPDIR to a "
               "folder others may enter";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        ::_exit(dropped ? 0 : 1);
    }
    if (child < 0) return std::string("no child process for the check: ") + std::strerror(errno);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return std::string("the check's child process was lost: ") + std::strerror(errno);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "this process cannot take on the user nobody (uid " + std::to_string(kNobody) + "), as whom the "
               "check runs";
    return {};
}

std::string ReachableProgram(const std::string& program, std::string& why)
{
    if (g_copyLink < 0 || program.find('/') == std::string::npos) return program;
    if (::access(program.c_str(), X_OK) == 0 || errno != EACCES) return program;
    std::string answer;
    if (!SendMessage(g_copyLink, program) || !ReceiveMessage(g_copyLink, answer) || answer.empty()) {
        why = "the test's process made no copy of it";
        return {};
    }
    if (answer[0] == '1') return answer.substr(1);
    why = answer.substr(1);
    return {};
}
