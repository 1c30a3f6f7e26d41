// The temporary map directories of this process and their removal when a
// signal ends it: a handler may only unlink and rmdir paths prepared in
// advance, then let the signal take its default course.
#include "module/module_loader.h"

#include <csignal>
#include <cstring>

#include <unistd.h>

#include "mbrtu/host.h"

namespace host {
namespace {

// A run holds one or two at a time (mbhost's own map, a copy of a map);
// `check` makes them one after the other.
constexpr int kMaxWatched = 8;
constexpr size_t kMaxPathBytes = 4096;

// The map file's path, whose first DirBytes bytes are the directory: one
// buffer, so that taking a directory into care writes one page and not two
// (a page fault each in a short run).
struct Watched {
    char File[kMaxPathBytes];
    size_t DirBytes;
};

// The flags apart from the paths, so that a look at every slot touches one
// page of memory and not one a slot.
volatile std::sig_atomic_t gUsed[kMaxWatched];
Watched gWatched[kMaxWatched];

// The signals that end a process and that a user or a pipe sends it.
const int kEndingSignals[] = {
    SIGINT,  SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
#ifdef SIGPIPE
    SIGPIPE,
#endif
#ifdef SIGQUIT
    SIGQUIT,
#endif
};

void RemoveWatched() {
    for (int i = 0; i < kMaxWatched; ++i) {
        if (gUsed[i] != 0) {
            Watched &w = gWatched[i];
            unlink(w.File);
            w.File[w.DirBytes] = '\0'; // the directory, the process ending
            rmdir(w.File);
        }
    }
}

extern "C" void OnEndingSignal(int signal) {
    RemoveWatched();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Once, for the signals still at their default action: one ignored (nohup)
// stays ignored, and a command's own handler set later takes its place.
void InstallHandlers() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (int s : kEndingSignals) {
        const auto previous = std::signal(s, OnEndingSignal);
        if (previous != SIG_DFL && previous != SIG_ERR) {
            std::signal(s, previous);
        }
    }
}

} // namespace

void WatchTempDir(const std::string &dir) {
    const std::string file = dir + "/" + MBRTU_MAP_FILE_NAME;
    if (file.size() >= kMaxPathBytes) {
        return;
    }
    for (int i = 0; i < kMaxWatched; ++i) {
        if (gUsed[i] == 0) {
            std::memcpy(gWatched[i].File, file.c_str(), file.size() + 1);
            gWatched[i].DirBytes = dir.size();
            gUsed[i] = 1;
            InstallHandlers();
            return;
        }
    }
}

void RemoveTempDir(const std::string &dir) {
    if (dir.empty()) {
        return;
    }
    for (int i = 0; i < kMaxWatched; ++i) {
        if (gUsed[i] != 0 && dir.compare(0, std::string::npos, gWatched[i].File, gWatched[i].DirBytes) == 0) {
            gUsed[i] = 0;
        }
    }
    unlink((dir + "/" + MBRTU_MAP_FILE_NAME).c_str());
    rmdir(dir.c_str());
}

} // namespace host
