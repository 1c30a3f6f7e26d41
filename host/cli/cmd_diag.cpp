// mbhost diag SUB [DATA...] (function 08, diagnostics), sent by mbhost
// itself: return query data, restart communications, the diagnostic
// register, the counters 11 to 18 (or all of them: diag counters), clear.
#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include "check/check.h"
#include "cli/device_decode.h"
#include "cli/device_request.h"
#include "cli/session.h"
#include "rtu/crc.h"

namespace host {
namespace {

// Sends one diagnostics subfunction, or the whole series of counters, and prints one result for
// each. RunDiag turns the first argument into a list of subfunctions, has BuildRequest make every
// request, and then passes them one by one to RunSub. RunSub sends the request, checks the answer
// against the subfunction's Kind and hands a good frame to PrintResult. Kind therefore decides the
// default data, whether silence is a success and how the result looks. The first failure ends the
// series.
constexpr uint16_t kQueryPattern = 0xA537; // return query data: a pattern with both values of every bit nibble
// Also the index of the first data byte in a frame: station 0, function 1, subfunction 2 and 3,
// data from 4.
constexpr size_t kSubAndData = 4;          // after station and function: subfunction, one 16-bit field
constexpr const char *kAllCounters = "counters";
constexpr uint16_t kRestartCode = 1;

// Takes hexadecimal after 0x and leaves other text to ParseInt with the range 0 to 65535. *value
// is written on success only.
bool ParseWord(const std::string &text, uint16_t *value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        char *end = nullptr;
        const unsigned long v = std::strtoul(text.c_str() + 2, &end, 16);
        // Six characters are the limit, prefix included: 0x001F gives 31, while 0x0001F is refused
        // although its value would fit. Text after the digits, as in 0x1G, leaves end short of the
        // NUL and is refused too.
        if (*end != '\0' || text.size() > 6 || text.size() < 3) {
            return false;
        }
        *value = static_cast<uint16_t>(v);
        return true;
    }
    int64_t v = 0;
    if (!ParseInt(text, 0, 0xFFFF, &v)) {
        return false;
    }
    *value = static_cast<uint16_t>(v);
    return true;
}

// High byte first, the order of Modbus fields; Be16 is the inverse and needs two readable bytes.
void Put16(std::vector<uint8_t> *frame, uint16_t v) {
    frame->push_back(static_cast<uint8_t>(v >> 8));
    frame->push_back(static_cast<uint8_t>(v));
}

uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Builds the request without a CRC. Args[0] names the subfunction, so DATA starts at Args[1]. On
// false, *request may be half built and must not be sent.
bool BuildRequest(const Session &s, uint8_t station, const DiagSub &sub, std::vector<uint8_t> *request,
                  std::string *error) {
    *request = {station, kFcDiagnostics};
    Put16(request, sub.Code);
    if (s.Opts.Args.size() < 2) {
        // Without DATA one field is still sent. An Echo with code 0 to station 1 becomes 01 08 00
        // 00 A5 37; the other kinds send 00 00.
        Put16(request, sub.Kind == DiagKind::Echo ? kQueryPattern : 0);
        return true;
    }
    if (sub.Kind != DiagKind::Echo && s.Opts.Args.size() > 2) {
        *error = "diag " + s.Opts.Args[0] + " takes one DATA value (16 bits); only query takes several";
        return false;
    }
    for (size_t i = 1; i < s.Opts.Args.size(); ++i) {
        uint16_t v = 0;
        if (!ParseWord(s.Opts.Args[i], &v)) {
            *error = "DATA must be a 16-bit value, 0 to 65535 or 0x0000 to 0xFFFF, not '" + s.Opts.Args[i] + "'";
            return false;
        }
        Put16(request, v);
    }
    return true;
}

// A subfunction without a name shows just the code and words in brackets.
std::string Label(const DiagSub &sub) {
    return (*sub.Name != '\0' ? std::string(sub.Name) + " " : "") + "(" + std::to_string(sub.Code) + ", " + sub.Words +
           ")";
}

void PrintResult(const Session &s, uint8_t station, const DiagSub &sub, const std::vector<uint8_t> &frame) {
    // The frame still ends in its CRC, so end is where the data stops. The frame must hold at
    // least the four leading bytes and the CRC.
    const size_t end = frame.size() - kCrcLen;
    const std::string data = HexBytes(frame.data() + kSubAndData, static_cast<int32_t>(end - kSubAndData));
    // A counter is shown as a number only if its data is exactly one field: 01 08 00 0B 01 2C plus
    // CRC has end 6, which is 4 + 2, and prints 300. Other lengths fall through to the hex bytes.
    const bool counter = sub.Kind == DiagKind::Counter && end == kSubAndData + 2;
    if (s.Opts.Json) {
        std::printf("{\"command\":\"diag\",\"station\":%u,\"ok\":true,\"sub\":%u,\"name\":%s,\"data\":%s", station,
                    sub.Code, JsonString(sub.Name).c_str(), JsonString(data).c_str());
        if (counter) {
            std::printf(",\"value\":%u", Be16(&frame[kSubAndData]));
        }
        std::printf("}\n");
        return;
    }
    if (counter) {
        std::printf("%-48s %u\n", Label(sub).c_str(), Be16(&frame[kSubAndData]));
    } else if (sub.Kind == DiagKind::Action) {
        std::printf("%-48s done\n", Label(sub).c_str());
    } else {
        std::printf("%-48s %s\n", Label(sub).c_str(), data.c_str());
    }
}

// One subfunction: its request, the answer checked (an echo must repeat the
// request, a counter carry one value), the result printed.
bool RunSub(Session *s, uint8_t station, const DiagSub &sub, const std::vector<uint8_t> &request, std::string *error) {
    const bool answered = sub.Kind != DiagKind::NoAnswer;
    const DeviceAnswer answer = Ask(&s->Port, s->Opts, request, answered);
    // For a NoAnswer subfunction silence is the expected outcome and counts as success. If
    // something was heard after all, it goes through the checks below.
    if (!answered && answer.What == Heard::Unanswered) {
        if (s->Opts.Json) {
            std::printf("{\"command\":\"diag\",\"station\":%u,\"ok\":true,\"sub\":%u,\"name\":%s,\"answer\":null}\n",
                        station, sub.Code, JsonString(sub.Name).c_str());
        } else {
            std::printf("%-48s sent; the station answers nothing until diag restart\n", Label(sub).c_str());
        }
        return true;
    }
    if (answer.What != Heard::Answer) {
        *error = DescribeHeard(answer, s->Opts, station);
        // The result is still a failure; the added words tell the user that the restart may have
        // been carried out.
        if (sub.Code == kRestartCode && answer.What == Heard::Nothing) {
            *error += "; a station in listen only mode carries out a restart without answering it";
        }
        return false;
    }
    const std::vector<uint8_t> &frame = answer.Frame;
    if (Be16(&frame[2]) != sub.Code) {
        *error = "station " + std::to_string(station) + " answered subfunction " + std::to_string(Be16(&frame[2])) +
                 " to subfunction " + std::to_string(sub.Code);
        return false;
    }
    // An Action is held to the same repetition as an Echo, which is why its result can be printed
    // as a plain "done". A Counter is left out because its answer carries the count where the
    // request had zeros.
    const bool echoes = sub.Kind == DiagKind::Echo || sub.Kind == DiagKind::Action;
    if (echoes && !std::equal(request.begin(), request.end(), frame.begin())) {
        *error = "station " + std::to_string(station) + " did not repeat the request's data: sent " +
                 HexBytes(request.data() + 4, static_cast<int32_t>(request.size() - 4)) + ", answered " +
                 HexBytes(frame.data() + 4, static_cast<int32_t>(frame.size() - 4 - kCrcLen));
        return false;
    }
    PrintResult(*s, station, sub, frame);
    return true;
}

} // namespace

int RunDiag(Session *s) {
    uint8_t station = 0;
    std::string error;
    if (!RequestStation(s->Opts, false, &station, &error)) {
        return Complain(error, kExitUsage);
    }
    const std::string &which = s->Opts.Args[0];
    std::vector<DiagSub> subs;
    DiagSub sub{};
    if (which == kAllCounters) {
        subs = DiagCounters();
    } else if (FindDiagSub(which, &sub)) {
        subs.push_back(sub);
    } else {
        return Complain("diag takes a subfunction 0 to 65535 or one of " + DiagSubNames() + ", or counters; not '" +
                            which + "'",
                        kExitUsage);
    }
    if (subs.size() > 1 && s->Opts.Args.size() > 1) {
        return Complain("diag counters takes no DATA", kExitUsage);
    }
    // Every request is built before the first is sent, so a bad DATA value ends the command
    // without any traffic.
    std::vector<std::vector<uint8_t>> requests(subs.size());
    for (size_t i = 0; i < subs.size(); ++i) {
        if (!BuildRequest(*s, station, subs[i], &requests[i], &error)) {
            return Complain(error, kExitUsage);
        }
    }
    for (size_t i = 0; i < subs.size(); ++i) {
        const DiagSub &each = subs[i];
        // Results printed before a failure stay on stdout. In JSON mode the failure adds an object
        // of its own, so a series may hold good lines followed by one with ok false.
        if (!RunSub(s, station, each, requests[i], &error)) {
            if (s->Opts.Json) {
                std::printf("{\"command\":\"diag\",\"sub\":%u,\"ok\":false,\"error\":%s}\n", each.Code,
                            JsonString(error).c_str());
            }
            return Complain("diag " + Label(each) + " failed: " + error, kExitFailed);
        }
    }
    return kExitOk;
}

} // namespace host
