#include "testing/Unprivileged.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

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

/// The copies the child asked for: one scratch folder for each folder of a
/// program, with the shared libraries found beside it. Removed with the
/// object. Used by the test's process only.
class ProgramCopies {
public:
    /// The path of the copy of `program`, made at the first ask; "" with `why`.
    std::string CopyOf(const std::string& program, std::string& why)
    {
        const fs::path source(program);
        std::unique_ptr<TempFolder>& scratch = m_folders[source.parent_path()];
        if (scratch == nullptr) {
            std::unique_ptr<TempFolder> made;
            try {
                made = std::make_unique<TempFolder>();
            } catch (const std::exception& e) {
                why = std::string("no scratch folder: ") + e.what();
                return {};
            }
            std::error_code ec;
            fs::permissions(made->Path(), fs::perms(0755), ec);
            if (ec || !OthersMayEnter(made->Path())) {
                why = "others may not enter the scratch folder " + made->Path() + " or a folder above it";
                return {};
            }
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
            scratch = std::move(made);
        }
        const fs::path copy = fs::path(scratch->Path()) / source.filename();
        std::error_code ec;
        if (!fs::exists(copy, ec) && !CopyForEveryone(source, copy, why)) return {};
        return copy.string();
    }

private:
    std::map<fs::path, std::unique_ptr<TempFolder>> m_folders;
};

} // namespace

bool RunUnprivileged(const std::function<bool()>& check)
{
    const bool dropRights = ::geteuid() == 0;
    int link[2] = {-1, -1};
    if (dropRights && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) return false;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (dropRights) {
            ::close(link[0]);
            g_copyLink = link[1];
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
    // Outlives the child: its copies are removed once it has ended.
    ProgramCopies copies;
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
