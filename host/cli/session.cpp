// Setting up a run and what the commands share.
#include "cli/session.h"

#include <algorithm>
#include <cstdio>

#include "cli/answer.h"

namespace host {
namespace {

constexpr int kRegisterBits = 16;

bool RequireMapAndType(const Options &opts, std::string *error) {
    if (opts.Map.empty()) {
        *error = "--map FILE is needed (e.g. --map maps/ModbusRegMap.xml)";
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

bool OpenPort(Session *s, std::string *error) {
    if (s->Opts.Port.empty()) {
        *error = s->Opts.Command + " needs --port DEVICE (e.g. --port /dev/ttyUSB0, or --port tcp://HOST:PORT)";
        return false;
    }
    SerialConfig config;
    config.BaudRate = s->Opts.Baud;
    config.Parity = s->Opts.Parity;
    config.StopBits = s->Opts.StopBits;
    config.ResponseTimeoutMs = s->Opts.TimeoutMs;
    config.CharTimeoutMs = s->Opts.CharTimeoutMs;
    config.TurnaroundMs = s->Opts.TurnaroundMs;
    config.Trace = s->Opts.Trace ? stderr : nullptr;
    config.Echo = s->Opts.Echo;
    config.ConnectTimeoutMs = s->Opts.ConnectTimeoutMs;
    s->PortOpen = LineOpen(&s->Port, s->Opts.Port, config, error);
    return s->PortOpen;
}

ConnParams ParamsOf(const Session &s) {
    ConnParams p;
    p.MapFile = s.Opts.Map;
    p.PlcType = s.Opts.Plc;
    p.DefaultStation = s.Opts.Station;
    p.RetryLimit = s.Opts.Retries;
    SerialConfig config;
    config.BaudRate = s.Opts.Baud;
    config.Parity = s.Opts.Parity;
    config.StopBits = s.Opts.StopBits;
    config.ResponseTimeoutMs = s.Opts.TimeoutMs;
    p.Link = SerialLinkSettings(config, s.PortOpen ? s.Port.CharTimeoutMs : CharTimeoutForBaud(s.Opts.Baud));
    return p;
}

std::string StationOf(const ResolvedTag &tag) { return std::to_string(MbAddrByte(tag.Addr, MBADDR_STATION)); }

} // namespace

bool SessionOpen(Session *s, const Options &opts, bool needPort, std::string *error) {
    s->Opts = opts;
    if (!RequireMapAndType(opts, error)) {
        return false;
    }
    s->Map = MapLoad(opts.Map, opts.Plc, error);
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
    return s->Connected;
}

void SessionClose(Session *s) {
    if (s->Connected) {
        ConnectionClose(&s->Conn);
        s->Connected = false;
    }
    if (s->PortOpen) {
        LineClose(&s->Port);
        s->PortOpen = false;
    }
    ModuleClose(&s->Mod);
    s->Map.reset();
}

bool ResolveTag(Session *s, const std::string &text, ResolvedTag *tag, std::string *error) {
    if (!ParseTag(*s->Map, text, &tag->Parsed, error)) {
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
    if (kind == MBKIND_DWORD || (kind == 'D' && !IsBitInRegister(tag.Addr))) {
        return 2;
    }
    return 1;
}

int ReadFunctionOf(char table) {
    switch (table) {
    case '0':
    case '5':
    case 'F':
        return 1;
    case '1':
        return 2;
    case '3':
        return 4;
    case '4':
    case '6':
    case 'G':
    case 'X':
        return 3;
    default:
        return 0;
    }
}

const char *WriteFunctionsOf(char table) {
    switch (table) {
    case '0':
    case '1':
    case '5':
        return "5/15";
    case '3':
    case '4':
    case '6':
        return "6/16";
    default:
        return "none";
    }
}

std::string ItemLabel(const ResolvedTag &tag, int32_t index) {
    if (index == 0) {
        return tag.Parsed.Text;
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
               (direction == 0 ? "read" : "written") + " that way";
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
    return "no valid response from station " + station + ": " + std::to_string(heard) +
           " bytes came back but the driver rejected them (wrong station, function or CRC, an exception answer, a "
           "short answer or a changed echo)" +
           tries + "; --trace shows the frames";
}

int Complain(const std::string &line, int code) {
    std::fprintf(stderr, "mbhost: %s\n", line.c_str());
    return code;
}

} // namespace host
