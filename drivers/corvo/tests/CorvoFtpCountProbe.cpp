// A probe program for the user count the Corvo plug-ins keep in the
// file-transfer service's shared memory. It runs in a mount namespace of its
// own with a private /dev/shm, so that no other process on the machine that
// loads a Corvo plug-in meets its service block, and no block of theirs is
// met here. It then runs its arguments in order:
//   service:<n>  the service's stand-in creates its shared memory with count n
//   load:<name>  dlopen of the plug-in <name> beside this program
//   set:<n>      the stand-in sets the count to n
//   count        prints the count ("none" without shared memory)
//   unload       dlclose of the loaded plug-ins, last first
// and prints the counts on one line, separated by spaces.
// Exit status: 0, 77 when no namespace can be made, 1 on any other failure.
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/plugins/SysDll.h"
#include "sim/transferservice/SimTransferServiceControl.h"

int main(int argc, char** argv)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=1m") != 0)
        return 77;
    const std::string folder = sysutil::sysdll::LoadingModuleFolder();
    void* sim = ::dlopen((folder + "SimConnection.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (sim == nullptr) return 1;
    auto find = reinterpret_cast<simtransfer::SimTransferServiceControlFn>(
        ::dlsym(sim, simtransfer::kSimTransferServiceControlExport));
    simtransfer::ISimTransferServiceControl* service = find != nullptr ? find() : nullptr;
    if (service == nullptr) return 1;
    std::vector<void*> loaded;
    std::string counts;
    for (int i = 1; i < argc; ++i) {
        const std::string op = argv[i];
        const size_t colon = op.find(':');
        const std::string name = op.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : op.substr(colon + 1);
        if (name == "service") {
            simtransfer::SimTransferSettings settings;
            settings.fault = simtransfer::SimTransferFault::NotListening;
            settings.presetCount = std::stoi(value);
            if (!service->Start(settings)) return 1;
        } else if (name == "load") {
            void* plugin = ::dlopen((folder + value).c_str(), RTLD_NOW | RTLD_LOCAL);
            if (plugin == nullptr) return 1;
            loaded.push_back(plugin);
        } else if (name == "set") {
            if (!service->SetUserCount(std::stoi(value))) return 1;
        } else if (name == "count") {
            int32_t count = 0;
            counts += (counts.empty() ? "" : " ") + (service->UserCount(count) ? std::to_string(count) : "none");
        } else if (name == "unload") {
            while (!loaded.empty()) {
                ::dlclose(loaded.back());
                loaded.pop_back();
            }
        } else {
            return 1;
        }
    }
    std::printf("%s\n", counts.c_str());
    service->Stop();
    return 0;
}
