// mbhost scan [FIRST-LAST]: which stations answer a one-register read, at
// one or several line settings. A station that answers with an exception is
// there all the same; one that answers with a bad CRC is reported apart (a
// station at another baud rate or parity garbles that way). The scan stops
// at the first station present unless --all asks for every one.
//
// A probe that goes unanswered is not drained: the port takes what has
// arrived at once instead of waiting a time-out more for it
// (SerialPort::DrainAtOnce). A late answer cannot pass for another station:
// the next probe asks another station, whose byte its hunt looks for; the
// silent interval before that request reads off whatever arrives before it;
// and a probe counts a station present only for a whole frame under a valid
// CRC that begins with the station's own byte.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

#include "cli/answer.h"
#include "check/check.h"
#include "cli/progress.h"
#include "cli/session.h"

namespace host {
namespace {

constexpr int64_t kFirstStation = 1;
constexpr int64_t kLastStation = 247; // the last address a serial line station may have
constexpr const char *kProbe = "hr:0";
constexpr int kExitInterrupted = 130; // as a shell reports a run ended by Ctrl-C

volatile std::sig_atomic_t gScanStop = 0;

void OnScanInterrupt(int) { gScanStop = 1; }

enum class Heard { Nothing, Answer, Exception, Garbled };

struct Found {
    int32_t Station = 0;
    int32_t Baud = 0;
    char Parity = 'N';
    Heard What = Heard::Nothing;
    std::string Detail;
};

bool ParseRange(const std::vector<std::string> &args, int64_t *first, int64_t *last, std::string *error) {
    *first = kFirstStation;
    *last = kLastStation;
    if (args.empty()) {
        return true;
    }
    const std::string &text = args[0];
    const size_t dash = text.find('-');
    const std::string a = dash == std::string::npos ? text : text.substr(0, dash);
    const std::string b = dash == std::string::npos ? text : text.substr(dash + 1);
    if (!ParseInt(a, kFirstStation, kLastStation, first) || !ParseInt(b, kFirstStation, kLastStation, last) ||
        *first > *last) {
        *error = "scan takes a station or a range of stations from 1 to 247 such as 1-32, not '" + text + "'";
        return false;
    }
    return true;
}

std::string Setting(int32_t baud, char parity, int32_t stopBits) {
    return std::to_string(baud) + " 8" + std::string(1, parity) + std::to_string(stopBits);
}

Found Probe(Session *s, int32_t station) {
    Found f;
    f.Station = station;
    f.Baud = s->Opts.Baud;
    f.Parity = s->Opts.Parity;
    ResolvedTag tag;
    std::string error;
    if (!ResolveTag(s, std::string(kProbe) + "@" + std::to_string(station), &tag, &error)) {
        f.Detail = error;
        return f;
    }
    uint16_t value = 0;
    const uint64_t bytes = s->Port.BytesReceived;
    if (ConnectionTransfer(&s->Conn, tag.Addr, PLC_READ, &value, 1) == 1) {
        f.What = Heard::Answer;
        return f;
    }
    if (s->Port.BytesReceived == bytes) {
        return f;
    }
    const std::string answer = DescribeAnswer(s->Port.Received, std::min(s->Port.ReceivedCount, kTraceCapacity),
                                              static_cast<uint8_t>(station));
    const std::string exception = "station " + std::to_string(station) + " answered exception ";
    if (answer.compare(0, exception.size(), exception) == 0) {
        f.What = Heard::Exception;
        f.Detail = "exception " + answer.substr(exception.size());
    } else {
        f.What = Heard::Garbled;
        f.Detail = answer.empty() ? "bytes that are no frame" : answer;
    }
    return f;
}

const char *HeardWord(Heard h) {
    switch (h) {
    case Heard::Answer:
        return "answered";
    case Heard::Exception:
        return "answered with an exception";
    case Heard::Garbled:
        return "garbled answer";
    default:
        return "silent";
    }
}

void PrintFound(const Session &s, const Found &f) {
    if (s.Opts.Json) {
        std::printf(
            "{\"command\":\"scan\",\"station\":%d,\"baud\":%d,\"parity\":\"%c\",\"present\":%s,\"answer\":%s%s}\n",
            f.Station, f.Baud, f.Parity, f.What == Heard::Garbled ? "false" : "true",
            JsonString(HeardWord(f.What)).c_str(),
            f.Detail.empty() ? "" : (",\"detail\":" + JsonString(f.Detail)).c_str());
    } else {
        std::printf("station %3d  %-10s %s%s\n", f.Station, Setting(f.Baud, f.Parity, s.Opts.StopBits).c_str(),
                    HeardWord(f.What), f.Detail.empty() ? "" : (": " + f.Detail).c_str());
    }
    std::fflush(stdout);
}

bool IsPresent(const Found &f) { return f.What == Heard::Answer || f.What == Heard::Exception; }

// Where the scan stands among its line settings, for the progress line.
struct SettingStep {
    size_t Number = 1; // from 1
    size_t Count = 1;
};

std::string ProgressLabel(const Session &s, const SettingStep &step) {
    std::string label = "scan " + Setting(s.Opts.Baud, s.Opts.Parity, s.Opts.StopBits);
    if (step.Count > 1) {
        label += " (setting " + std::to_string(step.Number) + " of " + std::to_string(step.Count) + ")";
    }
    return label;
}

// One pass over the stations at the port's current settings; false when it
// found a station and the scan stops there.
bool ScanSetting(Session *s, int64_t first, int64_t last, const SettingStep &step, std::vector<Found> *found,
                 int64_t *probed) {
    Progress progress;
    ProgressStart(&progress, ProgressAllowed(s->Opts), ProgressLabel(*s, step), last - first + 1, "stations");
    for (int64_t station = first; station <= last && gScanStop == 0; ++station) {
        const Found f = Probe(s, static_cast<int32_t>(station));
        ++*probed;
        if (f.What != Heard::Nothing) {
            ProgressEnd(&progress);
            PrintFound(*s, f);
            found->push_back(f);
            if (IsPresent(f) && !s->Opts.ScanAll) {
                return false;
            }
            progress.On = ProgressAllowed(s->Opts);
        }
        ProgressShow(progress, station - first + 1, ", " + std::to_string(found->size()) + " found");
    }
    ProgressEnd(&progress);
    return true;
}

// With several line settings a station is named with the one it answered at.
void PrintSummary(const Session &s, const std::vector<Found> &found, int64_t probed, double seconds, bool settings) {
    std::string list;
    int present = 0;
    for (const Found &f : found) {
        if (!IsPresent(f)) {
            continue;
        }
        ++present;
        std::string item = std::to_string(f.Station);
        if (settings) {
            item = s.Opts.Json ? "{\"station\":" + item + ",\"baud\":" + std::to_string(f.Baud) + ",\"parity\":\"" +
                                     std::string(1, f.Parity) + "\"}"
                               : item + " at " + Setting(f.Baud, f.Parity, s.Opts.StopBits);
        }
        list += (list.empty() ? "" : ", ") + item;
    }
    const bool stopped = gScanStop != 0;
    if (s.Opts.Json) {
        std::printf(
            "{\"command\":\"scan\",\"summary\":true,\"present\":[%s],\"probed\":%lld,\"interrupted\":%s,"
            "\"seconds\":%.1f}\n",
            list.c_str(), static_cast<long long>(probed), stopped ? "true" : "false", seconds);
        return;
    }
    const bool first = present > 0 && !s.Opts.ScanAll;
    std::printf("%d station%s found%s%s (%lld probe%s in %.1f s%s%s)\n", present, present == 1 ? "" : "s",
                present > 0 ? ": " : "", list.c_str(), static_cast<long long>(probed), probed == 1 ? "" : "s", seconds,
                stopped ? ", interrupted" : "", first && !stopped ? "; stopped at the first, --all goes on" : "");
}

} // namespace

int RunScan(Session *s) {
    int64_t first = 0;
    int64_t last = 0;
    std::string error;
    if (!ParseRange(s->Opts.Args, &first, &last, &error)) {
        return Complain(error, kExitUsage);
    }
    std::vector<int32_t> bauds = s->Opts.Bauds;
    std::vector<char> parities = s->Opts.Parities;
    if (bauds.empty()) {
        bauds.push_back(s->Opts.Baud);
    }
    if (parities.empty()) {
        parities.push_back(s->Opts.Parity);
    }
    std::signal(SIGINT, OnScanInterrupt);
    std::signal(SIGTERM, OnScanInterrupt);
    const auto start = std::chrono::steady_clock::now();
    std::vector<Found> found;
    int64_t probed = 0;
    SettingStep step{0, bauds.size() * parities.size()};
    bool goOn = true;
    for (size_t b = 0; b < bauds.size() && gScanStop == 0 && goOn; ++b) {
        for (size_t p = 0; p < parities.size() && gScanStop == 0 && goOn; ++p) {
            if (bauds[b] != s->Opts.Baud || parities[p] != s->Opts.Parity) {
                s->Opts.Baud = bauds[b];
                s->Opts.Parity = parities[p];
                if (!SessionReopenLine(s, &error)) {
                    return Complain(error, kExitUsage);
                }
            }
            s->Port.DrainAtOnce = true;
            ++step.Number;
            goOn = ScanSetting(s, first, last, step, &found, &probed);
        }
    }
    PrintSummary(*s, found, probed, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 bauds.size() * parities.size() > 1);
    if (gScanStop != 0) {
        return kExitInterrupted;
    }
    return found.empty() ? kExitFailed : kExitOk;
}

} // namespace host
