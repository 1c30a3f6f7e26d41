// mbhost monitor: listens to a line that another master drives and shows
// its exchanges and per-station statistics. It opens the line with the
// port layer's own open and configure code and only ever reads from it.
#include <csignal>
#include <cstdio>
#include <deque>
#include <string>

#include "check/check.h"
#include "cli/answer.h"
#include "cli/line_monitor.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "port/line_control.h"
#include "mbrtu/tables.h"
#include "port/serial_port_common.h"

namespace host {
namespace {

// Follows the traffic on a line, prints each exchange as it completes and closes with statistics
// for each station. RunMonitor loads the tag areas, opens the line and then the CSV file, and
// stays in Listen until a signal comes or the line goes away. Listen feeds the bytes and the time
// to the LineMonitor, which leaves finished exchanges in Ready. PrintExchanges empties Ready into
// the CSV file and the chosen output, and DrawLive repaints the table. After the loop the same two
// run once more, so that the last exchanges are not lost.
constexpr int64_t kUsPerMs = 1000;
constexpr int64_t kRedrawUs = 250000; // the live table, four times a second
constexpr size_t kLiveLines = 12;     // exchanges under the live table
constexpr int32_t kReadChunk = 512;

// The type that a signal handler may portably write. Listen reads it once per pass; closing and
// printing stay out of the handler.
volatile std::sig_atomic_t gMonitorStop = 0;

void OnMonitorInterrupt(int) { gMonitorStop = 1; }

// An area of the map whose tags lie one to one on wire addresses: what the
// checker's conversion of its ends says.
struct TagArea {
    char Kind = 0;
    std::string Name;
    // The base in which the tag numbers of the area are written: 8, 16, or decimal for other
    // values.
    uint8_t Base = 10;
    // The tag number that lies on OffsetLow; both ranges count up from there in step.
    uint32_t NumberLow = 0;
    uint32_t OffsetLow = 0;
    uint32_t OffsetHigh = 0;
    uint8_t ReadFunction = 0;
};

// The read function of the table a function code reaches: writes of coils
// read with 1, writes of registers with 3.
uint8_t ReadFamily(uint8_t function) {
    if (function == MB_FC_WRITE_SINGLE_COIL || function == MB_FC_WRITE_MULTIPLE_COILS) {
        return MB_FC_READ_COILS;
    }
    if (function == MB_FC_WRITE_SINGLE_REGISTER || function == MB_FC_WRITE_MULTIPLE_REGISTERS) {
        return MB_FC_READ_HOLDING_REGISTERS;
    }
    // Reads are a family of their own. Other codes come back unchanged and match just an area that
    // has the same number as its ReadFunction.
    return function;
}

void AddAreas(const ListSummary &list, std::vector<TagArea> *areas) {
    for (const EntrySummary &e : list.Entries) {
        for (const AreaSummary &a : e.Areas) {
            const MbTableFacts *facts = MbTableFactsOf(static_cast<uint8_t>(a.Table));
            // Both spans must be equal, or the sum in TagOf would name the wrong tag. Numbers 0 to
            // 99 on offsets 100 to 199 pass with 99 on each side; numbers 0 to 198 on offsets 0 to
            // 99 are left out.
            if (!a.Converts || facts == nullptr || a.Kind != list.Kind ||
                a.OffsetHigh - a.OffsetLow != a.RangeHigh - a.RangeLow || a.OffsetHigh > kPlainMaxNumber) {
                continue; // words and bits one to one only
            }
            areas->push_back(TagArea{static_cast<char>(list.Kind), e.Name, e.Jinzhi, a.RangeLow, a.OffsetLow,
                                     a.OffsetHigh, facts->ReadFunction});
        }
    }
}

// The word and bit areas of --map and --plc; false with the reason.
bool LoadTagAreas(const Options &opts, std::vector<TagArea> *areas, std::string *error) {
    // Without a map there are no areas, and each exchange is shown without a tag.
    if (opts.Map.empty()) {
        return true;
    }
    if (opts.Plc.empty()) {
        *error = "monitor --map needs --plc TYPE to name the tags (see mbhost --map " + opts.Map + " types)";
        return false;
    }
    const CheckReport report = CheckMapFile(opts.Map, opts.Plc, opts.Module);
    // The test for an empty list has to come first, since Types[0] is read right after it.
    if (report.Types.empty() || !report.Types[0].Loads) {
        *error = "the map " + opts.Map + " gives no loadable PLC type '" + opts.Plc + "'; run mbhost check " + opts.Map;
        return false;
    }
    for (const ListSummary &list : report.Types[0].Lists) {
        if (list.Kind == MBKIND_WORD || list.Kind == MBKIND_BIT) {
            AddAreas(list, areas);
        }
    }
    return true;
}

// "W:D100" for the first item of an exchange, or "".
std::string TagOf(const std::vector<TagArea> &areas, const Exchange &x) {
    const uint8_t family = ReadFamily(x.Function);
    for (const TagArea &a : areas) {
        // Both ends of an area belong to it. If areas overlap, the first one in the order of the
        // map gives the name.
        if (!x.HasAddress || a.ReadFunction != family || x.Address < a.OffsetLow || x.Address > a.OffsetHigh) {
            continue;
        }
        // With NumberLow 0 and OffsetLow 4096, address 4196 is number 100. It is written as 100,
        // as 64 in base 16 or as 144 in base 8.
        const uint32_t number = a.NumberLow + (x.Address - a.OffsetLow);
        char text[16];
        std::snprintf(text, sizeof text, a.Base == 16 ? "%X" : a.Base == 8 ? "%o" : "%u", number);
        return std::string(1, a.Kind) + ":" + a.Name + text;
    }
    return "";
}

std::string Hex(const std::vector<uint8_t> &bytes) {
    std::string text;
    // Room for a blank, two digits and the NUL.
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, text.empty() ? "%02X" : " %02X", b);
        text += byte;
    }
    return text;
}

std::string Values(const Exchange &x) {
    std::string text;
    for (uint16_t v : x.Values) {
        text += (text.empty() ? "" : " ") + std::to_string(v);
    }
    return text;
}

std::string Ms(int64_t us) {
    char text[32];
    // One decimal is kept: 1234 microseconds give "1.2".
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(us) / kUsPerMs);
    return text;
}

std::string Address(const Exchange &x) {
    return std::string(TableOfFunction(x.Function)) + ":" + std::to_string(x.Address);
}

std::string Code2(uint8_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", code);
    return text;
}

// Functions 1 to 4 are the Modbus reads. Any higher code counts as a write here, so ExchangeLine
// prints no values behind its answer.
bool IsWrite(uint8_t function) { return function > 4; }

// "@1 03 read holding registers hr:100 x2 -> answer: 100 101 (1.2 ms)".
std::string ExchangeLine(const Exchange &x, const std::string &tag) {
    // A stray frame has no request to describe, so the line is made from the answer's bytes alone.
    if (x.Result == ExchangeResult::Stray) {
        return std::string("stray frame of ") + std::to_string(x.Answer.Bytes.size()) + " bytes" +
               (x.Answer.CrcOk ? "" : " with a bad CRC") + ", answering no request heard: " + Hex(x.Answer.Bytes);
    }
    std::string line = "@" + std::to_string(x.Station) + " " + Code2(x.Function) + " " + FunctionWords(x.Function);
    if (x.HasAddress) {
        line += " " + Address(x) + (tag.empty() ? "" : " [" + tag + "]") + " x" + std::to_string(x.Quantity);
        // Written values belong to the request and stand before the arrow; read values come from
        // the answer and follow it.
        if (IsWrite(x.Function)) {
            line += " = " + Values(x);
        }
    }
    line += std::string(" -> ") + ExchangeResultName(x.Result);
    switch (x.Result) {
    case ExchangeResult::Answered:
        line += IsWrite(x.Function) || x.Values.empty() ? "" : ": " + Values(x);
        break;
    case ExchangeResult::Exception:
        line += " " + Code2(x.ExceptionCode) + " (" + ExceptionWords(x.ExceptionCode) + ")";
        break;
    // With a bad CRC the fields cannot be relied on, so the bytes are shown as they came.
    case ExchangeResult::BadCrc:
        line += ": " + Hex(x.Answer.Bytes);
        break;
    default:
        break;
    }
    // A negative ResponseUs means that no response time was measured.
    if (x.ResponseUs >= 0) {
        line += " (" + Ms(x.ResponseUs) + " ms)";
    }
    return line;
}

std::string JsonList(const Exchange &x) {
    std::string text;
    for (uint16_t v : x.Values) {
        text += (text.empty() ? "" : ",") + std::to_string(v);
    }
    return "[" + text + "]";
}

// One object on one line. Table, address, count and tag are missing when there is no address, and
// exception is missing without an exception, while values, responseMs, request and answer are
// always present.
std::string ExchangeJson(const Exchange &x, const std::string &time, const std::string &tag) {
    std::string j = "{\"record\":\"exchange\",\"time\":\"" + time + "\",\"result\":\"" + ExchangeResultName(x.Result) +
                    "\",\"station\":" + std::to_string(x.Station) + ",\"function\":" + std::to_string(x.Function);
    if (x.HasAddress) {
        j += ",\"table\":\"" + std::string(TableOfFunction(x.Function)) +
             "\",\"address\":" + std::to_string(x.Address) + ",\"count\":" + std::to_string(x.Quantity);
        // The area name in the tag comes from the map file, so the tag goes through JsonString for
        // escaping.
        j += tag.empty() ? "" : ",\"tag\":" + JsonString(tag);
    }
    j += ",\"values\":" + JsonList(x);
    if (x.Result == ExchangeResult::Exception) {
        j += ",\"exception\":" + std::to_string(x.ExceptionCode);
    }
    j += ",\"responseMs\":" + (x.ResponseUs >= 0 ? Ms(x.ResponseUs) : std::string("null"));
    j += ",\"request\":\"" + Hex(x.Request.Bytes) + "\",\"answer\":\"" + Hex(x.Answer.Bytes) + "\"}";
    return j;
}

// ExchangeCsv writes its twelve columns in this order; a change to one needs the same change in
// the other.
const char kCsvHeader[] =
    "time,result,station,function,table,address,count,exception,response_ms,values,request,answer";

std::string ExchangeCsv(const Exchange &x, const std::string &time) {
    return time + "," + ExchangeResultName(x.Result) + "," + std::to_string(x.Station) + "," +
           std::to_string(x.Function) + "," + (x.HasAddress ? TableOfFunction(x.Function) : "") + "," +
           (x.HasAddress ? std::to_string(x.Address) + "," + std::to_string(x.Quantity) : std::string(",")) + "," +
           (x.Result == ExchangeResult::Exception ? std::to_string(x.ExceptionCode) : "") + "," +
           (x.ResponseUs >= 0 ? Ms(x.ResponseUs) : "") + "," + Values(x) + "," + Hex(x.Request.Bytes) + "," +
           Hex(x.Answer.Bytes);
}

std::string AverageMs(const StationStats &s) {
    // The test guards the division: a station may have requests without a single timed answer. A
    // sum of 4600 microseconds over 2 answers gives "2.3".
    return s.Timed == 0 ? "-" : Ms(s.SumResponseUs / static_cast<int64_t>(s.Timed));
}

std::string StatsTable(const LineMonitor &m) {
    std::string text = "station  requests  answers  exceptions  crc-errors  no-answer  avg ms  max ms\n";
    char row[160];
    for (const auto &entry : m.Stats) {
        const StationStats &s = entry.second;
        // The widths match the words of the heading, so the two have to change together. Maximum
        // and average show a dash until an answer has been timed.
        std::snprintf(row, sizeof row, "%-7d  %8llu  %7llu  %10llu  %10llu  %9llu  %6s  %6s\n", entry.first,
                      static_cast<unsigned long long>(s.Requests), static_cast<unsigned long long>(s.Answers),
                      static_cast<unsigned long long>(s.Exceptions), static_cast<unsigned long long>(s.CrcErrors),
                      static_cast<unsigned long long>(s.Timeouts), AverageMs(s).c_str(),
                      s.Timed == 0 ? "-" : Ms(s.MaxResponseUs).c_str());
        text += row;
    }
    text += std::to_string(m.Frames) + " frames, " + std::to_string(m.StrayFrames) + " stray\n";
    return text;
}

std::string StatsJson(const LineMonitor &m) {
    std::string text;
    for (const auto &entry : m.Stats) {
        const StationStats &s = entry.second;
        // Times are null when nothing was timed, because the dash of AverageMs would not be valid
        // JSON. The record field tells these lines from the exchanges on the same stream.
        text += "{\"record\":\"station\",\"station\":" + std::to_string(entry.first) +
                ",\"requests\":" + std::to_string(s.Requests) + ",\"answers\":" + std::to_string(s.Answers) +
                ",\"exceptions\":" + std::to_string(s.Exceptions) + ",\"crcErrors\":" + std::to_string(s.CrcErrors) +
                ",\"noAnswer\":" + std::to_string(s.Timeouts) + ",\"avgMs\":" + (s.Timed == 0 ? "null" : AverageMs(s)) +
                ",\"maxMs\":" + (s.Timed == 0 ? "null" : Ms(s.MaxResponseUs)) + "}\n";
    }
    text += "{\"record\":\"line\",\"frames\":" + std::to_string(m.Frames) +
            ",\"stray\":" + std::to_string(m.StrayFrames) + "}\n";
    return text;
}

struct MonitorOutput {
    bool Json = false;
    bool Live = false; // a terminal: the table redrawn in place
    // Json and Live are never both set: RunMonitor turns Live on only without --json.
    FILE *Csv = nullptr;
    std::vector<TagArea> Areas; // --map, --plc
    std::deque<std::string> Recent;
    int64_t DrawnAtUs = 0;
};

// The time part of an ISO stamp, "12:00:00.123", for the lines.
std::string ClockOf(const std::string &iso) { return iso.size() >= 23 ? iso.substr(11, 12) : iso; }

void PrintExchanges(LineMonitor *m, MonitorOutput *out) {
    for (const Exchange &x : m->Ready) {
        const std::string time = IsoTimeNow();
        const std::string tag = TagOf(out->Areas, x);
        if (out->Csv != nullptr) {
            std::fprintf(out->Csv, "%s\n", ExchangeCsv(x, time).c_str());
        }
        if (out->Json) {
            std::printf("%s\n", ExchangeJson(x, time, tag).c_str());
        } else if (out->Live) {
            out->Recent.push_back(ClockOf(time) + " " + ExchangeLine(x, tag));
            if (out->Recent.size() > kLiveLines) {
                out->Recent.pop_front();
            }
        } else {
            std::printf("%s %s\n", ClockOf(time).c_str(), ExchangeLine(x, tag).c_str());
        }
    }
    if (!m->Ready.empty() && !out->Live) {
        std::fflush(stdout);
    }
    m->Ready.clear();
}

void DrawLive(const LineMonitor &m, const std::string &line, MonitorOutput *out, int64_t nowUs) {
    if (!out->Live || nowUs - out->DrawnAtUs < kRedrawUs) {
        return;
    }
    out->DrawnAtUs = nowUs;
    std::string screen = "\x1b[H\x1b[J-- monitoring " + line + " (Ctrl-C ends)\n\n" + StatsTable(m) + "\n";
    for (const std::string &l : out->Recent) {
        screen += l.substr(0, static_cast<size_t>(TerminalColumns())) + "\n";
    }
    std::fputs(screen.c_str(), stdout);
    std::fflush(stdout);
}

// Reads the line until interrupted or it goes away; false when it went away.
bool Listen(SerialPort *port, LineMonitor *m, MonitorOutput *out, const std::string &line) {
    uint8_t buffer[kReadChunk];
    while (gMonitorStop == 0) {
        const int64_t now = serial_detail::NowUs();
        const int64_t deadline = m->Pending.empty() ? now + kRedrawUs : MonitorFrameEndsAt(m);
        const int32_t got = port->Transport->ReadRaw(port, buffer, kReadChunk, deadline, now);
        const int64_t at = serial_detail::NowUs();
        if (got < 0) {
            return false;
        }
        if (got > 0) {
            MonitorFeed(m, buffer, got, at);
        } else {
            MonitorIdle(m, at);
        }
        PrintExchanges(m, out);
        DrawLive(*m, line, out, at);
    }
    return true;
}

bool OpenCsv(const Options &opts, MonitorOutput *out, std::string *error) {
    if (opts.Csv.empty()) {
        return true;
    }
    out->Csv = std::fopen(opts.Csv.c_str(), "w");
    if (out->Csv == nullptr) {
        *error = "cannot write " + opts.Csv;
        return false;
    }
    std::fprintf(out->Csv, "%s\n", kCsvHeader);
    return true;
}

} // namespace

int RunMonitor(const Options &opts) {
    if (opts.Port.empty()) {
        return Complain("monitor needs --port DEVICE (e.g. --port /dev/ttyUSB0, or --port tcp://HOST:PORT)",
                        kExitUsage);
    }
    MonitorOutput out;
    std::string error;
    if (!LoadTagAreas(opts, &out.Areas, &error)) {
        return Complain(error, kExitUsage);
    }
    SerialConfig config = SerialConfigOf(opts);
    config.Trace = nullptr;
    config.Echo = false;
    SerialPort port;
    if (!LineOpen(&port, opts.Port, config, &error)) {
        return Complain(error + (IsTcpLine(opts.Port) ? "" : PortAccessHint(opts.Port)), kExitUsage);
    }
    if (!OpenCsv(opts, &out, &error)) {
        LineClose(&port);
        return Complain(error, kExitUsage);
    }
    out.Json = opts.Json;
    out.Live = !opts.Json && IsTerminal(stdout) && EnableEscapes(stdout);
    LineMonitor m;
    MonitorInit(&m, static_cast<int64_t>(port.CharTimeoutMs) * kUsPerMs,
                static_cast<int64_t>(opts.TimeoutMs) * kUsPerMs);
    std::signal(SIGINT, OnMonitorInterrupt);
    std::signal(SIGTERM, OnMonitorInterrupt);
    if (!out.Live) { // the live table says it on its first line
        std::fprintf(stderr, "-- monitoring %s at %d bit/s, sending nothing (Ctrl-C ends with the statistics)\n",
                     opts.Port.c_str(), opts.Baud);
    }
    const bool lineStayed = Listen(&port, &m, &out, opts.Port);
    MonitorFinish(&m);
    PrintExchanges(&m, &out);
    out.DrawnAtUs = 0;
    DrawLive(m, opts.Port, &out, kRedrawUs);
    if (!out.Live) {
        std::fputs(opts.Json ? StatsJson(m).c_str() : ("\n" + StatsTable(m)).c_str(), stdout);
    }
    std::fflush(stdout);
    if (out.Csv != nullptr) {
        std::fclose(out.Csv);
    }
    LineClose(&port);
    if (!lineStayed) {
        return Complain("monitor: the line " + opts.Port + " went away", kExitFailed);
    }
    return kExitOk;
}

} // namespace host
