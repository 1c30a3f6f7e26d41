// Table-driven option parsing; the help text is made from the same table.
#include "cli/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "cli/tag_syntax.h"

namespace host {
namespace {

enum class Arg { None, Text, Int, Parity };

struct OptionSpec {
    const char *name;
    Arg arg;
    int64_t low;
    int64_t high;
    const char *help;
    const char *example;
};

constexpr int64_t kMaxMs = 600000;

const OptionSpec kOptions[] = {
    {"port", Arg::Text, 0, 0,
     "the line: a serial device, or tcp://HOST:PORT for a serial device server or ser2net that forwards raw RTU "
     "frames (IPv6 as tcp://[::1]:5020); --baud then gives the speed of the far line",
     "--port /dev/ttyUSB0"},
    {"baud", Arg::Int, 1, 4000000, "baud rate in bit/s (default 9600)", "--baud 19200"},
    {"parity", Arg::Parity, 0, 0, "N, E or O (default E, as Modbus RTU prescribes)", "--parity N"},
    {"stop", Arg::Int, 1, 2, "stop bits, 1 or 2 (default 1)", "--stop 2"},
    {"station", Arg::Int, kBroadcastStation, kMaxTagStation,
     "default station of tags without @STATION, 0 to 254 as in @STATION (default 1); 0 broadcasts: a write goes "
     "out once to every station and waits for no answer, a read is refused",
     "--station 17"},
    {"retries", Arg::Int, 0, 100,
     "the driver's RetryLimit: a silent station is asked this many times before the exchange fails (default 3; 0 "
     "acts as 1); answers with a wrong station, function or CRC have their own limit of 2",
     "--retries 1"},
    {"map", Arg::Text, 0, 0,
     "register map file; a file not named ModbusRegMap.xml is copied into a temporary directory under that name, "
     "since the driver looks for exactly that name",
     "--map maps/ModbusRegMap.xml"},
    {"plc", Arg::Text, 0, 0, "PLC type: a plctype of the map file (see the types command)", "--plc FX-style"},
    {"timeout", Arg::Int, 1, kMaxMs, "response time-out in ms (default 1000)", "--timeout 300"},
    {"char-timeout", Arg::Int, 1, kMaxMs,
     "gap in ms that ends a response once it has begun (default: 1.5 characters at the baud rate, at least 5; "
     "USB adapters with a 16 ms latency timer want 20)",
     "--char-timeout 20"},
    {"connect-timeout", Arg::Int, 1, kMaxMs, "TCP line: ms to wait for the connection (default 3000)",
     "--connect-timeout 1000"},
    {"echo", Arg::None, 0, 0,
     "the adapter echoes every request (a half-duplex RS-485 adapter): read the request back and check it before "
     "the answer; an echo that differs fails the exchange",
     "--echo"},
    {"turnaround", Arg::Int, 0, kMaxMs,
     "ms the line stays quiet after a broadcast write, so that every station has carried it out before the next "
     "request (default 100)",
     "--turnaround 250"},
    {"force", Arg::None, 0, 0,
     "write: send a write to input registers or discrete inputs all the same, as a holding-register or coil write "
     "of the same number (for slaves that share the tables)",
     "--force"},
    {"trace", Arg::None, 0, 0, "print every frame sent and received, in hexadecimal with time stamps, to stderr",
     "--trace"},
    {"json", Arg::None, 0, 0, "machine-readable output, one JSON object per result line", "--json"},
    {"module", Arg::Text, 0, 0,
     "driver module to load (default: the module of this build tree, or of the installed tree mbhost is in)",
     "--module build/release/libModbusRTU_All.so"},
    {"interval", Arg::Int, 0, kMaxMs, "poll: ms between the starts of two rounds (default 1000)", "--interval 250"},
    {"count", Arg::Int, 1, 1000000000, "poll: number of rounds (default: until interrupted)", "--count 10"},
    {"help", Arg::None, 0, 0, "this text", "--help"},
    {"version", Arg::None, 0, 0, "the version and the module loaded by default, then exit", "--version"},
};

struct CommandSpec {
    const char *name;
    int minArgs;
    int maxArgs; // -1: no limit
    const char *synopsis;
    const char *help;
    const char *example;
};

const CommandSpec kCommands[] = {
    {"read", 1, 2, "read TAG [COUNT]", "read COUNT tags (default 1) from TAG on, values in decimal and hex",
     "read W:D100 10"},
    {"write", 2, -1, "write TAG VALUE...", "write the values to TAG and the tags after it; 0x for hex",
     "write W:D100 1234 0x1F"},
    {"convert", 1, 1, "convert TAG", "show the driver's Modbus address of TAG, byte by byte; needs no port",
     "convert X:Y17"},
    {"types", 0, 0, "types", "list the PLC types of the map file with their address mode and block length", "types"},
    {"check", 1, 1, "check MAPFILE",
     "check a register map file (MAPFILE, or the file of --map): what the driver will and will not see, per PLC "
     "type (--plc for one type, --json for tools); exit status 0 clean, 1 warnings only, 2 errors; needs no port",
     "check maps/ModbusRegMap.xml --plc FX-style"},
    {"poll", 1, 1, "poll TAGFILE",
     "read the tags of TAGFILE (one TAG [COUNT] a line, # comments) in blocks, round after round, with a table of "
     "values and per-block statistics",
     "poll tags.txt --interval 500 --count 20"},
};

// "read, write, ...": the commands as the table holds them, so no message
// that lists them can leave one out.
std::string CommandNames() {
    std::string names;
    for (const CommandSpec &c : kCommands) {
        names += (names.empty() ? "" : ", ") + std::string(c.name);
    }
    return names;
}

// The name of the table closest to a slip of the keyboard, or "".
template <typename Spec, size_t N> std::string NearestName(const std::string &word, const Spec (&table)[N]) {
    std::vector<const char *> names;
    for (const Spec &spec : table) {
        names.push_back(spec.name);
    }
    return check::SuggestName(word, names);
}

std::string DidYouMean(const std::string &nearest, const std::string &open, const std::string &close) {
    return nearest.empty() ? "" : "; did you mean " + open + nearest + close + "?";
}

const OptionSpec *FindOption(const std::string &name) {
    for (const OptionSpec &o : kOptions) {
        if (name == o.name) {
            return &o;
        }
    }
    return nullptr;
}

const CommandSpec *FindCommand(const std::string &name) {
    for (const CommandSpec &c : kCommands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

bool StoreInt(const std::string &name, int64_t v, Options *o) {
    const int32_t value = static_cast<int32_t>(v);
    if (name == "baud")
        o->Baud = value;
    else if (name == "stop")
        o->StopBits = value;
    else if (name == "station")
        o->Station = value;
    else if (name == "retries")
        o->Retries = value;
    else if (name == "timeout")
        o->TimeoutMs = value;
    else if (name == "char-timeout")
        o->CharTimeoutMs = value;
    else if (name == "connect-timeout")
        o->ConnectTimeoutMs = value;
    else if (name == "turnaround")
        o->TurnaroundMs = value;
    else if (name == "interval")
        o->IntervalMs = value;
    else if (name == "count")
        o->Loops = value;
    else
        return false;
    return true;
}

bool StoreText(const std::string &name, const std::string &value, Options *o) {
    if (name == "port")
        o->Port = value;
    else if (name == "map")
        o->Map = value;
    else if (name == "plc")
        o->Plc = value;
    else if (name == "module")
        o->Module = value;
    else
        return false;
    return true;
}

void StoreFlag(const std::string &name, Options *o) {
    if (name == "trace")
        o->Trace = true;
    else if (name == "echo")
        o->Echo = true;
    else if (name == "json")
        o->Json = true;
    else if (name == "force")
        o->Force = true;
    else if (name == "help")
        o->Help = true;
}

bool StoreValue(const OptionSpec &spec, const std::string &value, Options *o, std::string *error) {
    const std::string name = spec.name;
    if (spec.arg == Arg::Parity) {
        const char p = value.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))) : 0;
        if (p != 'N' && p != 'E' && p != 'O') {
            *error = "--parity takes N, E or O, not '" + value + "'";
            return false;
        }
        o->Parity = p;
        return true;
    }
    if (spec.arg == Arg::Int) {
        int64_t v = 0;
        if (!ParseInt(value, spec.low, spec.high, &v)) {
            *error = "--" + name + " takes a whole number from " + std::to_string(spec.low) + " to " +
                     std::to_string(spec.high) + ", not '" + value + "'";
            return false;
        }
        return StoreInt(name, v, o);
    }
    if (value.empty()) {
        *error = "--" + name + " needs a value, e.g. " + spec.example;
        return false;
    }
    return StoreText(name, value, o);
}

// One "--name[=value]" at argv[*i]; advances *i past a separate value.
bool ParseOne(int argc, const char *const *argv, int *i, Options *o, std::string *error) {
    std::string word = argv[*i] + 2;
    std::string value;
    const size_t eq = word.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
        value = word.substr(eq + 1);
        word.resize(eq);
    }
    const OptionSpec *spec = FindOption(word);
    if (spec == nullptr) {
        *error = "unknown option --" + word + DidYouMean(NearestName(word, kOptions), "--", "") + " (see --help)";
        return false;
    }
    if (spec->arg == Arg::None) {
        if (inlineValue) {
            *error = "--" + word + " takes no value";
            return false;
        }
        StoreFlag(word, o);
        return true;
    }
    if (!inlineValue) {
        if (*i + 1 >= argc) {
            *error = "--" + word + " needs a value, e.g. " + spec->example;
            return false;
        }
        value = argv[++*i];
    }
    return StoreValue(*spec, value, o, error);
}

// The other commands name the map with --map, so "mbhost --map FILE check"
// checks FILE; a MAPFILE beside it must be the same file, since checking one
// while the user meant the other would report on the wrong map.
bool MapStandsInForFile(const Options &opts) {
    return opts.Command == "check" && opts.Args.empty() && !opts.Map.empty();
}

bool CheckMapArgument(const Options &opts, std::string *error) {
    if (!opts.Args.empty() && !opts.Map.empty() && opts.Args[0] != opts.Map) {
        *error = "check takes one map file, but MAPFILE '" + opts.Args[0] + "' and --map '" + opts.Map +
                 "' differ (use mbhost check MAPFILE)";
        return false;
    }
    return true;
}

} // namespace

bool ParseInt(const std::string &text, int64_t low, int64_t high, int64_t *value) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
        v = v * 10 + (text[i] - '0');
    }
    v = text[0] == '-' ? -v : v;
    if (v < low || v > high) {
        return false;
    }
    *value = v;
    return true;
}

bool ParseOptions(int argc, const char *const *argv, Options *out, std::string *error) {
    Options o;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (word == "-h" || word == "-?")) {
            o.Help = true;
        } else if (!optionsEnded && word.size() > 2 && word.compare(0, 2, "--") == 0) {
            if (!ParseOne(argc, argv, &i, &o, error)) {
                return false;
            }
        } else if (o.Command.empty()) {
            o.Command = word;
        } else {
            o.Args.push_back(word); // negative values such as -5 land here too
        }
    }
    *out = o;
    return true;
}

bool CheckCommand(const Options &opts, std::string *error) {
    if (opts.Command.empty()) {
        *error = "no command given (" + CommandNames() + "; see --help)";
        return false;
    }
    const CommandSpec *spec = FindCommand(opts.Command);
    if (spec == nullptr) {
        *error = "unknown command '" + opts.Command + "'" + DidYouMean(NearestName(opts.Command, kCommands), "'", "'") +
                 " (" + CommandNames() + "; see --help)";
        return false;
    }
    if (opts.Command == "check" && !CheckMapArgument(opts, error)) {
        return false;
    }
    const int n = static_cast<int>(opts.Args.size()) + (MapStandsInForFile(opts) ? 1 : 0);
    if (n < spec->minArgs || (spec->maxArgs >= 0 && n > spec->maxArgs)) {
        *error = std::string("usage: mbhost [options] ") + spec->synopsis + "  (e.g. mbhost " + spec->example + ")";
        return false;
    }
    return true;
}

std::string UsageText() {
    std::string text =
        "usage: mbhost [options] COMMAND [ARGS]\n"
        "Loads the Modbus RTU driver module as an HMI runtime does and talks to slaves through it.\n"
        "\n"
        "Tags: KIND:NAME NUMBER[.BIT][@STATION], KIND one of X (bit), W (word), D (double word), B (byte);\n"
        "NAME a register name of the PLC type's list for that kind; NUMBER and BIT in the number bases\n"
        "the map gives the register (decimal, octal or hex); BIT of a W, D or B tag 0 to 15 of the register,\n"
        "STATION 1 to 254. Examples: W:D100  X:Y17  W:D100.3  D:D200@2\n"
        "Values: decimal, or hex with 0x; negative values are stored in two's complement.\n"
        "\nCommands:\n";
    for (const CommandSpec &c : kCommands) {
        text += std::string("  ") + c.synopsis + "\n      " + c.help + "\n      e.g. mbhost " + c.example + "\n";
    }
    text += "\nOptions:\n";
    for (const OptionSpec &o : kOptions) {
        text += std::string("  --") + o.name + "\n      " + o.help + "\n      e.g. " + o.example + "\n";
    }
    text +=
        "\nExample: mbhost --port /dev/ttyUSB0 --baud 9600 --map maps/ModbusRegMap.xml --plc <type> read W:D100\n"
        "Exit status: 0 on success, 1 when a transfer failed, 2 for a usage or set-up error.\n";
    return text;
}

} // namespace host
