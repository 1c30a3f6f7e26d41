/*
 * Turns the command line arguments into one Options record, or into a message about what was
 * refused. ParseOptions walks the arguments, splits off inline values, sets the plain flags itself
 * and hands the rest to ApplyValue, which picks a parser by name. The --max-* values gather in
 * Explicit and are laid over the limits after the loop, and conflicts between options are checked
 * last, so neither depends on the order of the options. All parsing fills a local record, which is
 * copied out on success.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace mbsim {

const char kUsage[] =
    "usage: mbsim [options]\n"
    "Serves a Modbus RTU slave on a new pseudo-terminal (its path is the first\n"
    "line printed), on a serial device, or to TCP connections that carry raw RTU\n"
    "frames as a serial device server does (tcp://ADDR:PORT is the first line).\n"
    "Function codes 1-6, 15 and 16; 08 (diagnostics with counters per station, listen\n"
    "only mode), 17 (report server ID) and 43/14 (read device identification).\n"
    "  --station LIST       stations served, e.g. 1,2,5 (default 1)\n"
    "  --device PATH        serve this serial device instead of a pseudo-terminal\n"
    "  --tcp PORT           serve TCP connections on PORT, one at a time (0: a free port)\n"
    "  --bind ADDR          the address --tcp listens on (default 127.0.0.1; ::1, 0.0.0.0)\n"
    "  --echo               send each request back before answering, as a half-duplex\n"
    "                       adapter that hears itself does\n"
    "  --baud N             bit/s (default 9600): device speed, silent interval, pacing\n"
    "  --parity N|E|O       device parity (default N)\n"
    "  --stop 1|2           device stop bits (default 1)\n"
    "  --max-bits N         largest read of function codes 1 and 2 (default 2040)\n"
    "  --max-regs N         largest read of function codes 3 and 4 (default 127)\n"
    "  --max-write-bits N   largest write of function code 15 (default 2040)\n"
    "  --max-write-regs N   largest write of function code 16 (default 127)\n"
    "  --strict             the standard limits 2000/125/1968/123 (--max-* still win),\n"
    "                       answered above them with exception 03; with --pace also\n"
    "                       the silent interval: a request that follows bus traffic\n"
    "                       by less than 3.5 characters is dropped by every station\n"
    "  --dword-table SPEC   32-bit cells: a table 3 or 4, a list 3,4, or a range 4:100-199\n"
    "  --ident ID=TEXT      identification object ID (0-255, or 0x80) of 43/14, e.g.\n"
    "                       --ident 4=Pump; ID= removes one (default 0=mbsim 1=MBSIM\n"
    "                       2=the version; repeatable)\n"
    "  --init SPEC          zero, index or file:PATH (repeatable, in order)\n"
    "  --pace               a real line at --baud, 11 bits a character: frames end after\n"
    "                       1.5 characters of silence, answers go 3.5 characters after\n"
    "                       the request, one byte a character time\n"
    "  --delay MS           turnaround delay before each answer, on top of the above\n"
    "  --fault SPEC         KIND:WHEN[:N], e.g. stray:0.1, crc:every=5, silence:at=1/2\n"
    "                       kinds stray drop crc station exception silence late (repeatable),\n"
    "                       late:WHEN:MS (the answer MS later, default 1500),\n"
    "                       echo (with --echo: byte N of the echo inverted, default 2),\n"
    "                       hangup (with --tcp: the connection closed instead of an answer)\n"
    "  --seed N             seed of the fault draws (default 1)\n"
    "  --log FILE|-         each request and response in hex (- for standard error)\n"
    "  --help               this text\n"
    "  --version            the version, then exit\n";

namespace {

// Address 0 is the Modbus broadcast address, so no station can be given it.
constexpr int kMinStation = 1;
// Modbus over serial line section 2.2 gives stations 1 to 247 and reserves
// the rest, but some devices answer only at 255, so mbsim may stand in.
constexpr int kMaxStation = 255;
// Serve divides by the baud rate to get the time of one character. At this ceiling 11 bits still
// take 2750 ns, and the lower bound of 1 keeps the divisor from being zero.
constexpr int kMaxBaud = 4000000;
constexpr int kMaxDelayMs = 60000;
// A read answer states its data length in one byte, so 255 * 8 = 2040 bits is the most it can
// describe. The same byte stops registers at 127, as 128 would need a count of 256.
constexpr int kMaxReadBits = 2040; // 255 data bytes
constexpr int kMaxRegs = 127;      // 254 data bytes
constexpr int kMaxTcpPort = 65535;

// Limits named by a --max-* option. An empty member means the option was not given, which a plain
// int holding a default could not tell apart.
struct Explicit {
    std::optional<int> readBits, readRegs, writeBits, writeRegs;
};

// The whole text has to be one decimal number within low..high; `out` is written only on success.
// "12x" fails because `end` stops at the x, and an overflow shows only in errno, which strtoll
// never clears, hence the reset before the call. Empty text needs its own test, since strtoll then
// returns 0 with `end` on the terminator.
bool ParseInt(const std::string &text, long long low, long long high, long long &out) {
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || v < low || v > high) {
        return false;
    }
    out = v;
    return true;
}

// Empty items are kept, so "1,,2" gives "1", "" and "2", and empty text gives one empty item. The
// result therefore has at least one element, and a stray separator reaches the item's parser,
// which refuses it.
std::vector<std::string> SplitList(const std::string &text, char separator) {
    std::vector<std::string> items;
    size_t pos = 0;
    for (size_t next; (next = text.find(separator, pos)) != std::string::npos; pos = next + 1) {
        items.push_back(text.substr(pos, next - pos));
    }
    items.push_back(text.substr(pos));
    return items;
}

// The cast does not check anything, so low and high must both be values that T can hold.
template <typename T> bool ParseInto(const std::string &text, long long low, long long high, T &out) {
    long long v = 0;
    if (!ParseInt(text, low, high, v))
        return false;
    out = static_cast<T>(v);
    return true;
}

bool ParseStations(const std::string &text, std::vector<uint8_t> &out) {
    // Drops the default station 1 and the list of an earlier --station, so the last one given
    // wins. Duplicates within a list are kept.
    out.clear();
    for (const std::string &item : SplitList(text, ',')) {
        long long v = 0;
        if (!ParseInt(item, kMinStation, kMaxStation, v)) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

bool ParseRegisterTable(const std::string &text, Table &out) {
    if (text == "3" || text == "4") {
        // These digits name tables, not function codes, and the two run crosswise: table 3 is the
        // input registers, read by function code 4, and table 4 the holding registers, read by
        // function code 3.
        out = text == "3" ? kInputRegs : kHoldingRegs;
        return true;
    }
    return false;
}

// "4", "3,4" or "4:100-199".
bool ParseDwordSpec(const std::string &text, std::vector<DwordRange> &out) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        for (const std::string &item : SplitList(text, ',')) {
            Table table{};
            if (!ParseRegisterTable(item, table))
                return false;
            // Both ends of a DwordRange are inclusive, so this covers the whole table. Ranges are
            // appended, so repeated --dword-table options add up.
            out.push_back(DwordRange{table, 0, kTableSize - 1});
        }
        return true;
    }
    Table table{};
    const std::vector<std::string> bounds = SplitList(text.substr(colon + 1), '-');
    long long first = 0;
    long long last = 0;
    // For "4:100-199" the bounds are "100" and "199". Their number is tested before either is
    // indexed, and `first` serves as the lower bound of the second parse, so 199-100 is refused
    // while 100-100 marks a single cell.
    if (!ParseRegisterTable(text.substr(0, colon), table) || bounds.size() != 2 ||
        !ParseInt(bounds[0], 0, kTableSize - 1, first) || !ParseInt(bounds[1], first, kTableSize - 1, last)) {
        return false;
    }
    out.push_back(DwordRange{table, static_cast<uint16_t>(first), static_cast<uint16_t>(last)});
    return true;
}

// Goes through a plain int so that the optional is filled only by an accepted value; zero is
// refused, as a limit must allow at least one item.
bool ParseLimit(const std::string &text, int high, std::optional<int> &out) {
    int v = 0;
    if (!ParseInto(text, 1, high, v))
        return false;
    out = v;
    return true;
}

bool ParseParity(const std::string &text, char &out) {
    // One upper case letter is required; BitsPerChar later compares this character with 'N'.
    if (text.size() != 1 || (text[0] != 'N' && text[0] != 'E' && text[0] != 'O'))
        return false;
    out = text[0];
    return true;
}

// What an option takes, for the message about a value it refused.
std::string Accepted(const std::string &name) {
    if (name == "--station")
        return "stations 1 to " + std::to_string(kMaxStation) + ", e.g. 1,2,5";
    if (name == "--baud")
        return "1 to " + std::to_string(kMaxBaud) + " bit/s";
    if (name == "--parity")
        return "N, E or O";
    if (name == "--stop")
        return "1 or 2";
    if (name == "--max-bits" || name == "--max-write-bits")
        return "1 to " + std::to_string(kMaxReadBits);
    if (name == "--max-regs" || name == "--max-write-regs")
        return "1 to " + std::to_string(kMaxRegs);
    if (name == "--dword-table")
        return "3, 4, 3,4 or a range such as 4:100-199";
    if (name == "--ident")
        return "ID=TEXT, ID 0 to 255 and TEXT at most " + std::to_string(kMaxIdentityValue) + " bytes";
    if (name == "--delay")
        return "0 to " + std::to_string(kMaxDelayMs) + " ms";
    if (name == "--tcp")
        return "a TCP port 0 to " + std::to_string(kMaxTcpPort) + " (0: a free one)";
    // Of the options that can end in the bad value message, only --seed gets here. A new option
    // with a narrower range needs its own line above.
    return "a whole number from 0";
}

// Options taking a value; false with `error` set on a bad one.
bool ApplyValue(const std::string &name, const std::string &value, Options &o, Explicit &limits, std::string &error) {
    // Stays true for the options that just store their text, such as --device, --init and --log:
    // nothing about that text is checked here.
    bool ok = true;
    if (name == "--station")
        ok = ParseStations(value, o.stations);
    else if (name == "--device")
        o.device = value;
    else if (name == "--tcp")
        ok = ParseInto(value, 0, kMaxTcpPort, o.tcpPort);
    else if (name == "--bind")
        o.bind = value;
    else if (name == "--baud")
        ok = ParseInto(value, 1, kMaxBaud, o.baud);
    else if (name == "--parity")
        ok = ParseParity(value, o.parity);
    else if (name == "--stop")
        ok = ParseInto(value, 1, 2, o.stopBits);
    else if (name == "--max-bits")
        ok = ParseLimit(value, kMaxReadBits, limits.readBits);
    else if (name == "--max-regs")
        ok = ParseLimit(value, kMaxRegs, limits.readRegs);
    else if (name == "--max-write-bits")
        ok = ParseLimit(value, kMaxReadBits, limits.writeBits);
    else if (name == "--max-write-regs")
        ok = ParseLimit(value, kMaxRegs, limits.writeRegs);
    else if (name == "--dword-table")
        ok = ParseDwordSpec(value, o.dwords);
    else if (name == "--ident")
        ok = ParseIdentityObject(value, o.identity);
    else if (name == "--init")
        o.inits.push_back(value);
    else if (name == "--delay")
        ok = ParseInto(value, 0, kMaxDelayMs, o.delayMs);
    else if (name == "--seed")
        ok = ParseInto(value, 0, INT64_MAX, o.seed);
    else if (name == "--log")
        o.logPath = value;
    else if (name == "--fault") {
        Fault fault{};
        // ParseFault is handed `error` itself, so a failure returns at once and does not go
        // through the general bad value message below.
        if (!ParseFault(value, fault, error))
            return false;
        o.faults.push_back(fault);
    } else {
        error = "unknown option " + name;
        return false;
    }
    if (!ok)
        error = "bad value '" + value + "' for " + name + " (it takes " + Accepted(name) + ")";
    return ok;
}

// Every name not listed here counts as taking a value, unknown ones too, which ApplyValue then
// refuses. A new flag has to be added both here and to the chain in ParseOptions, or it would
// swallow the argument after it.
bool TakesValue(const std::string &name) {
    return name != "--strict" && name != "--pace" && name != "--echo" && name != "--help";
}

bool HasFault(const Options &o, FaultKind kind) {
    for (const Fault &f : o.faults) {
        if (f.kind == kind)
            return true;
    }
    return false;
}

// Options that only make sense together.
bool CheckCombination(const Options &o, bool bindGiven, std::string &error) {
    // The tests form one chain, so only the first conflict is reported. A port of 0 is a valid
    // request for a free one, which is why "given" is tcpPort >= 0 against the default of -1. The
    // bind address has a usable default, so its value cannot show whether --bind was given and a
    // separate flag tells.
    const char *why = nullptr;
    if (o.tcpPort >= 0 && !o.device.empty())
        why = "--tcp and --device name two lines; give one";
    else if (bindGiven && o.tcpPort < 0)
        why = "--bind is the address of --tcp; give --tcp PORT too";
    else if (HasFault(o, FaultKind::kEcho) && !o.echo)
        why = "--fault echo corrupts the echo of --echo; give --echo too";
    else if (HasFault(o, FaultKind::kHangup) && o.tcpPort < 0)
        why = "--fault hangup closes a TCP connection; give --tcp PORT too";
    if (why != nullptr)
        error = why;
    return why == nullptr;
}

// Has to run after the last argument: --strict replaces all four limits at once, and would wipe
// out a --max-* given before it. With "--max-regs 50 --strict" readRegs ends at 50 and the other
// three keep the standard values.
void ApplyLimits(const Explicit &limits, Options &o) {
    if (limits.readBits)
        o.limits.readBits = *limits.readBits;
    if (limits.readRegs)
        o.limits.readRegs = *limits.readRegs;
    if (limits.writeBits)
        o.limits.writeBits = *limits.writeBits;
    if (limits.writeRegs)
        o.limits.writeRegs = *limits.writeRegs;
}

} // namespace

bool ParseOptions(const std::vector<std::string> &args, Options &out, std::string &error) {
    Options o;
    Explicit limits;
    bool bindGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        const size_t eq = name.find('=');
        // The rfind from position 0 is a prefix test. Only the first '=' splits, so
        // "--ident=4=Pump" gives the name --ident and the value "4=Pump".
        const bool inlineValue = name.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inlineValue) {
            // The value is cut out first, because the next line shortens the string it comes from.
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "--help")
            o.help = true;
        else if (name == "--strict") {
            o.limits = kStandardLimits;
            o.strict = true;
        } else if (name == "--pace")
            o.pace = true;
        else if (name == "--echo")
            o.echo = true;
        else if (name == "--bind")
            bindGiven = true;
        if (!TakesValue(name)) {
            // A flag written as --pace=1 is refused instead of having its value ignored. The flag
            // is already set in `o` by then, but `o` is dropped on failure.
            if (inlineValue) {
                error = name + " takes no value";
                return false;
            }
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = "missing value for " + name;
                return false;
            }
            // The next argument is taken as it stands, even with leading dashes, which lets "--log
            // -" work. Advancing `i` keeps the loop from reading it again as an option.
            value = args[++i];
        }
        if (!ApplyValue(name, value, o, limits, error))
            return false;
    }
    ApplyLimits(limits, o);
    if (!CheckCombination(o, bindGiven, error))
        return false;
    // Reached only when everything was accepted, so a failed parse leaves the caller's record as
    // it was.
    out = o;
    return true;
}

// 8E1 gives 1 + 8 + 1 + 1 = 11 and 8E2 gives 12. Serve uses this for the silent interval of a
// serial device; on a pseudo-terminal or a TCP connection it takes a fixed character length.
int BitsPerChar(const Options &options) {
    // Modbus over serial line section 2.5.1: 11 bits per character with
    // parity or two stop bits; 8N1 makes 10.
    return 1 + 8 + (options.parity != 'N' ? 1 : 0) + options.stopBits;
}

} // namespace mbsim
