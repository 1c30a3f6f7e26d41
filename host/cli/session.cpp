// Setting up a run and what the commands share.
#include "cli/session.h"

#include <algorithm>
#include <cstdio>

#include "cli/answer.h"
#include "cli/register_notation.h"
#include "mbrtu/tables.h"
#include "port/line_control.h"

namespace host {
namespace {

constexpr int kRegisterBits = 16;
constexpr int32_t kScanTimeoutMs = 100;

bool RequireMapAndType(const Options &opts, std::string *error) {
    if (opts.Map.empty()) {
        *error =
            "--plc needs --map FILE (e.g. --map maps/ModbusRegMap.xml); plain addresses such as hr:100 need "
            "neither";
        return false;
    }
    if (!opts.Plc.empty()) {
        return true;
    }
    std::vector<PlcTypeInfo> types;
    std::string why;
    std::string offered;
    if (!MapListTypes(opts.Map, &types, &why)) {
        *error = why; // a map that does not read offers no type to choose
        return false;
    }
    for (const PlcTypeInfo &t : types) {
        offered += (offered.empty() ? "" : ", ") + ("'" + t.Name + "'");
    }
    *error = "--plc TYPE is needed" + (offered.empty() ? std::string() : "; the map offers " + offered);
    return false;
}

LineControl LineControlOf(const Options &opts) {
    LineControl c;
    c.Rs485 = opts.Rs485;
    c.DelayBeforeMs = opts.Rs485BeforeMs;
    c.DelayAfterMs = opts.Rs485AfterMs;
    c.Rts = opts.Rts == '1' ? RtsHold::On : opts.Rts == '0' ? RtsHold::Off : RtsHold::Leave;
    return c;
}

bool OpenPort(Session *s, std::string *error) {
    if (s->Opts.Port.empty()) {
        *error = s->Opts.Command + " needs --port DEVICE (e.g. --port /dev/ttyUSB0, or --port tcp://HOST:PORT)";
        return false;
    }
    const bool tcp = IsNetworkLine(s->Opts.Port);
    const LineControl control = LineControlOf(s->Opts);
    if (tcp && (control.Rs485 || control.Rts != RtsHold::Leave)) {
        *error = "--rs485 and --rts drive the lines of a serial device; on " + s->Opts.Port +
                 " the device server's own settings do that";
        return false;
    }
    s->PortOpen = LineOpen(&s->Port, s->Opts.Port, SerialConfigOf(s->Opts), error);
    if (!s->PortOpen) {
        *error += tcp ? "" : PortAccessHint(s->Opts.Port);
        return false;
    }
    if (!tcp && !ApplyLineControl(&s->Port, s->Opts.Port, control, error)) {
        LineClose(&s->Port);
        s->PortOpen = false;
        return false;
    }
    return true;
}

// The commands that talk to a line work without a map on plain addresses.
bool TakesPlainAddresses(const std::string &command) {
    return command == "read" || command == "write" || command == "poll" || command == "scan" || command == "convert" ||
           command == "ident" || command == "id" || command == "diag" || command == "raw";
}

// The copy that ships with mbhost when it holds mbhost's own text (no file
// made and removed: 5 to 9 % of a short read's CPU time went to that), else
// one written for this run.
bool UsePlainMap(Session *s, std::string *error) {
    const std::string text = PlainMapXml();
    const std::string shipped = ShippedPlainMapDir(text);
    std::string file = shipped + MBRTU_MAP_FILE_NAME;
    if (shipped.empty() && !WritePlainMap(text, &s->PlainDir, &file, error)) {
        return false;
    }
    s->PlainMap = true;
    s->Opts.Map = file;
    s->Opts.Plc = kPlainPlcType;
    return true;
}

bool ResolvePlain(Session *s, const std::string &text, ResolvedTag *tag, std::string *error) {
    if (!s->PlainMap) {
        *error = "'" + text +
                 "' is a plain Modbus address, which uses mbhost's own map: leave out --map and --plc "
                 "(or name a register of the map, such as W:D100)";
        return false;
    }
    std::string wire;
    if (!ToWireForm(text, s->Opts.OneBased, &wire, error) || !ParsePlain(wire, &tag->Plain, error)) {
        return false;
    }
    tag->IsPlain = true;
    return true;
}

ConnParams ParamsOf(const Session &s) {
    ConnParams p;
    p.MapFile = s.Opts.Map;
    p.PlcType = s.Opts.Plc;
    p.DefaultStation = s.Opts.Station;
    p.RetryLimit = s.Opts.Retries;
    p.Link =
        SerialLinkSettings(SerialConfigOf(s.Opts), s.PortOpen ? s.Port.CharTimeoutMs : CharTimeoutForBaud(s.Opts.Baud));
    return p;
}

// The driver's connection, then the port under it.
void CloseLine(Session *s) {
    if (s->Connected) {
        ConnectionClose(&s->Conn);
        s->Connected = false;
    }
    if (s->PortOpen) {
        LineClose(&s->Port);
        s->PortOpen = false;
    }
}

std::string StationOf(const ResolvedTag &tag) { return std::to_string(MbAddrByte(tag.Addr, MBADDR_STATION)); }

} // namespace

SerialConfig SerialConfigOf(const Options &opts) {
    SerialConfig config;
    config.BaudRate = opts.Baud;
    config.Parity = opts.Parity;
    config.StopBits = opts.StopBits;
    config.ResponseTimeoutMs = opts.TimeoutMs;
    config.CharTimeoutMs = opts.CharTimeoutMs;
    config.TurnaroundMs = opts.TurnaroundMs;
    config.Trace = opts.Trace ? stderr : nullptr;
    config.Echo = opts.Echo;
    config.ConnectTimeoutMs = opts.ConnectTimeoutMs;
    return config;
}

bool SessionReopenLine(Session *s, std::string *error) {
    CloseLine(s);
    s->Port = SerialPort{};
    if (!OpenPort(s, error)) {
        return false;
    }
    s->Connected = ConnectionOpen(&s->Conn, s->Mod, ParamsOf(*s), &s->Port.Port, error);
    return s->Connected;
}

bool SessionOpen(Session *s, const Options &opts, bool needPort, std::string *error) {
    s->Opts = opts;
    if (opts.Command == "scan") {
        // A probe per station: a short wait and one try each, unless asked.
        s->Opts.Retries = opts.RetriesGiven ? opts.Retries : 1;
        s->Opts.TimeoutMs = opts.TimeoutGiven ? opts.TimeoutMs : kScanTimeoutMs;
        s->Opts.Map.clear(); // the probe is a plain address, whatever the map
        s->Opts.Plc.clear();
    }
    if (s->Opts.Map.empty() && s->Opts.Plc.empty() && TakesPlainAddresses(opts.Command)) {
        if (!UsePlainMap(s, error)) {
            return false;
        }
    } else if (!RequireMapAndType(s->Opts, error)) {
        return false;
    }
    // mbhost's own map is known without reading it: only the module does.
    s->Map = s->PlainMap ? MapPtr(new mapview::PlcType(PlainMapType())) : MapLoad(s->Opts.Map, s->Opts.Plc, error);
    if (!s->Map) {
        return false;
    }
    const std::string modulePath = opts.Module.empty() ? DefaultModulePath() : opts.Module;
    if (!ModuleOpen(&s->Mod, modulePath, error)) {
        return false;
    }
    if (needPort && !OpenPort(s, error)) {
        return false;
    }
    s->Connected = ConnectionOpen(&s->Conn, s->Mod, ParamsOf(*s), s->PortOpen ? &s->Port.Port : nullptr, error);
    if (s->Connected && s->PlainMap && opts.Command != "scan") {
        // The module and mbhost have read mbhost's map, and only scan opens
        // the connection again: the file goes now, out of reach of SIGKILL.
        RemovePlainMap(s->PlainDir);
        s->PlainDir.clear();
    }
    return s->Connected;
}

void SessionClose(Session *s) {
    CloseLine(s);
    // The module stays loaded: the run ends here, and the exit runs its
    // destructors and unmaps it with the rest of the process (a dlclose
    // first cost a short read 2 % of its CPU time).
    s->Map.reset();
    if (s->PlainMap) {
        RemovePlainMap(s->PlainDir);
        s->PlainMap = false;
    }
}

bool ResolveTag(Session *s, const std::string &text, ResolvedTag *tag, std::string *error) {
    if (LooksPlain(text) || IsRegisterNotation(text)) {
        if (!ResolvePlain(s, text, tag, error) || !ParseTag(*s->Map, PlainToMapTag(tag->Plain), &tag->Parsed, error)) {
            return false;
        }
        // Labels show the wire address, whichever way the user counted.
        tag->Parsed.Text = IsRegisterNotation(text) || s->Opts.OneBased ? FormatPlain(tag->Plain, 0) : text;
    } else if (s->PlainMap) {
        *error = "'" + text + "' is not a plain address (hr:100, ir:5, coil:3, di:7); a tag of a register map " +
                 "such as W:D100 needs --map FILE and --plc TYPE";
        return false;
    } else if (!ParseTag(*s->Map, text, &tag->Parsed, error)) {
        return false;
    }
    // A tag's station 0 reads as "default" to the driver: a broadcast tag
    // converts with the broadcast address as the default station.
    const int32_t station = s->Conn.Conn.DefaultStation;
    if (tag->Parsed.Broadcast) {
        s->Conn.Conn.DefaultStation = kBroadcastStation;
    }
    tag->Addr = s->Conn.Convert(&s->Conn.Conn, &tag->Parsed.Tag);
    s->Conn.Conn.DefaultStation = station;
    if (tag->Addr == MBADDR_NONE) {
        *error = "the driver cannot convert " + text + ": no area of register " + tag->Parsed.Name + " of type " +
                 s->Opts.Plc + " holds that number, or the station is out of range";
        return false;
    }
    return CheckConvertedBit(tag->Parsed, tag->Addr, error);
}

bool IsBroadcast(const ResolvedTag &tag) { return MbAddrByte(tag.Addr, MBADDR_STATION) == kBroadcastStation; }

bool RefuseBroadcastRead(const ResolvedTag &tag, std::string *error) {
    if (!IsBroadcast(tag)) {
        return false;
    }
    *error = "cannot read " + tag.Parsed.Text +
             " from station 0: that is the broadcast address, which every station takes for writes and none "
             "answers; read from a station 1 to 254";
    return true;
}

int32_t ValuesPerTag(const ResolvedTag &tag) {
    const uint8_t kind = MbAddrByte(tag.Addr, MBADDR_KIND);
    if (kind == MBKIND_DWORD || (kind == MBKIND_DOUBLE_WORD && !IsBitInRegister(tag.Addr))) {
        return 2;
    }
    return 1;
}

int ReadFunctionOf(char table) {
    const MbTableFacts *facts = MbTableFactsOf(static_cast<uint8_t>(table));
    return facts != nullptr ? facts->ReadFunction : 0;
}

std::string WriteFunctionsOf(char table) {
    const MbTableFacts *facts = MbTableFactsOf(static_cast<uint8_t>(table));
    if (facts == nullptr || facts->WriteSingle == 0) {
        return "none";
    }
    if (facts->WriteSingle == facts->WriteMultiple) {
        return std::to_string(facts->WriteMultiple);
    }
    return std::to_string(facts->WriteSingle) + "/" + std::to_string(facts->WriteMultiple);
}

std::string ItemLabel(const ResolvedTag &tag, int32_t index) {
    if (index == 0) {
        return tag.Parsed.Text;
    }
    if (tag.IsPlain) {
        return FormatPlain(tag.Plain, static_cast<uint32_t>(index));
    }
    ParsedTag moved = tag.Parsed;
    if (tag.Parsed.Tag.BitIndex == kNoBit) {
        moved.Tag.RegNo += static_cast<uint32_t>(index);
    } else if (IsBitInRegister(tag.Addr)) {
        const uint32_t position = tag.Parsed.Tag.BitIndex + static_cast<uint32_t>(index);
        moved.Tag.RegNo += position / kRegisterBits;
        moved.Tag.BitIndex = static_cast<uint8_t>(position % kRegisterBits);
    } else {
        return tag.Parsed.Text + "+" + std::to_string(index);
    }
    return FormatTag(moved);
}

std::string DescribeFailure(const Session &s, const ResolvedTag &tag, int32_t direction, uint64_t requestsBefore,
                            uint64_t bytesBefore) {
    const uint64_t sent = s.Port.Requests - requestsBefore;
    const uint64_t heard = s.Port.BytesReceived - bytesBefore;
    const char table = static_cast<char>(MbAddrByte(tag.Addr, MBADDR_TABLE));
    const std::string station = StationOf(tag);
    const std::string tries = " (" + std::to_string(sent) + (sent == 1 ? " request" : " requests") +
                              " sent, --retries " + std::to_string(s.Opts.Retries) + ", --timeout " +
                              std::to_string(s.Opts.TimeoutMs) + " ms)";
    // The line itself failed (a connection dropped or refused, an echo that
    // differed): that is the reason, whatever came back before.
    if (!s.Port.CallProblem.empty()) {
        return s.Port.CallProblem + tries;
    }
    if (sent == 0) {
        return std::string("the driver sent nothing: table code '") + table + "' of this tag cannot be " +
               (direction == PLC_READ ? "read" : "written") + " that way";
    }
    if (heard == 0) {
        return "no response from station " + station + tries;
    }
    // An echo read as the answer: the bytes read match the request's start
    // (a write's echo is longer than the answer the driver reads).
    constexpr int32_t kEchoEvidence = 4; // station, function, two bytes of address
    const int32_t compared = std::min({s.Port.ReceivedCount, s.Port.SentCount, kTraceCapacity});
    if (!s.Opts.Echo && compared >= kEchoEvidence && std::equal(s.Port.Sent, s.Port.Sent + compared, s.Port.Received)) {
        return "what came back begins with the request itself: the adapter echoes what it sends; --echo removes "
               "the echo" +
               tries;
    }
    // The bytes of the last request are the ones the port still holds.
    const std::string answer = DescribeAnswer(s.Port.Received, std::min(s.Port.ReceivedCount, kTraceCapacity),
                                              MbAddrByte(tag.Addr, MBADDR_STATION));
    if (!answer.empty()) {
        return answer + tries + "; --trace shows the frames";
    }
    // No frame to tell, and the answer stopped on a gap: that is the cause.
    const ReadEnd &end = s.Port.LastRest;
    if (end.Wanted > 0) {
        return DescribeGapEnd(end.Got, end.Wanted, end.SilenceUs, s.Port.CharTimeoutMs,
                              MbAddrByte(tag.Addr, MBADDR_STATION)) +
               tries + "; --trace shows the frames";
    }
    return "no valid response from station " + station + ": " + std::to_string(heard) +
           " bytes came back but the driver rejected them (wrong station, function or CRC, an exception answer, a "
           "short answer or a changed echo)" +
           tries + "; --trace shows the frames";
}

std::string EscapeControls(const std::string &text) {
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", u);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

int Complain(const std::string &line, int code) {
    std::fprintf(stderr, "mbhost: %s\n", EscapeControls(line).c_str());
    return code;
}

} // namespace host
