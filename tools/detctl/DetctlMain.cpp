// detctl: the command-line client of the kit. It makes a detector from a
// driver library beside the program, on a work directory, runs the actions
// given on the command line in order, prints what they give and the events
// the detector fires, one line each, and destroys the detector again.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tools/detctl/Actions.h"
#include "tools/detctl/DetectorSession.h"

namespace {

constexpr const char* kUsage =
    "usage: detctl [--id N] [--timeout MS] [--quiet] DRIVER WORKDIR ACTION...\n"
    "\n"
    "Creates a detector with the driver DRIVER (DRIVER.so beside detctl) on the\n"
    "work directory WORKDIR (it holds config.ini) and runs the actions in order:\n"
    "  attrs                 list the attributes: id, key, type, config item,\n"
    "                        writable, editor kind, minimum, maximum, enumeration,\n"
    "                        category, name, unit (tab-separated)\n"
    "  cmds                  list the commands: id, key, parameter count, then\n"
    "                        each parameter as name=type[min..max,enumeration]\n"
    "  get ATTR              print the value of ATTR (a key or an id)\n"
    "  set ATTR VALUE        write VALUE to ATTR\n"
    "  invoke CMD [PARAM...] run CMD (a key or an id) with as many parameters as\n"
    "                        it has; a data block is file:PATH or zeros:N; when\n"
    "                        CMD answers 1 (a task started), wait for the task's\n"
    "                        end (event 4, 5 or 6)\n"
    "  acquire FILE          run Cmd_StartAcq (again while it answers 5, not\n"
    "                        ready yet), wait for the image and save it as\n"
    "                        a 16-bit grayscale TIFF file, then wait for the end\n"
    "                        of its task when it answered 1\n"
    "Events print as: event, id, level, param1, param2, data length, text.\n"
    "Options: --id N detector ID (1); --timeout MS each wait for an image or a\n"
    "task's end (10000);\n"
    "--quiet no event lines.\n"
    "Exit codes: 0 done, 1 usage, 2 no detector, 3 an action or its task failed\n"
    "(the code is printed), 4 no image or no task end in time.\n";

bool ParseNumber(const char* text, long min, long max, long& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < min || value > max) return false;
    out = value;
    return true;
}

int Usage()
{
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

int Run(int argc, char** argv)
{
    long detectorId = 1;
    long timeoutMs = 10000;
    bool printEvents = true;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--quiet") {
            printEvents = false;
        } else if (option == "--id" && i + 1 < argc && ParseNumber(argv[i + 1], INT32_MIN, INT32_MAX, detectorId)) {
            ++i;
        } else if (option == "--timeout" && i + 1 < argc && ParseNumber(argv[i + 1], 0, 3600000, timeoutMs)) {
            ++i;
        } else {
            return Usage();
        }
    }
    if (argc - i < 3) return Usage();
    const std::string driver = argv[i];
    const std::string workDir = argv[i + 1];
    const std::vector<std::string> actions(argv + i + 2, argv + argc);

    DetectorSession session;
    std::string error;
    if (!session.Open(driver, workDir, static_cast<int32_t>(detectorId), printEvents, error)) {
        std::fprintf(stderr, "detctl: %s\n", error.c_str());
        return kExitNoDetector;
    }
    const int code = RunActions(session, actions, static_cast<uint32_t>(timeoutMs));
    // A `set` is kept only once the configuration file is written: a failed
    // save (at the latest the detector's last one) fails the run.
    if (session.CloseReportingSaveFailure() && code == kExitOk) {
        std::fprintf(stderr, "detctl: the configuration could not be saved; see Detector.log in the work directory\n");
        return kExitFailed;
    }
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "detctl: %s\n", e.what());
        return kExitFailed;
    }
}
