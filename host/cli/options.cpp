// One row per option: its name, its value form, where the value goes and its
// help line; parsing and the help text both walk the same table.
#include "cli/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "cli/tag_syntax.h"

namespace host {
namespace {

// Ten minutes, the upper bound of the millisecond options other than the two RS-485 delays. Like
// the other bounds used in the rows, it fits the int32_t members that the values are narrowed
// into.
constexpr int64_t kMaxMs = 600000;
constexpr int64_t kMaxRs485DelayMs = 1000;
constexpr int64_t kBroadcastStation = 0;
constexpr int64_t kMaxBaud = 4000000;
// The driver takes a tag's station 255 as the default one, so 255 can be
// reached only as --station, not as @STATION.
constexpr int64_t kMaxStationOption = 255;

// N, E, O in either case, or the words none, even, odd.
char ParityOf(const std::string &value) {
    std::string lower;
    for (char c : value) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Only the whole letter or word matches after lowering: "Even" gives E, but "ev" falls through
    // to 0.
    if (lower == "n" || lower == "none")
        return 'N';
    if (lower == "e" || lower == "even")
        return 'E';
    if (lower == "o" || lower == "odd")
        return 'O';
    // 0 is none of the three letters, so callers test for it as "not a parity" and word the error
    // for their own option.
    return 0;
}

// Empty items are kept, not dropped: "9600," gives "9600" and "", and an empty text gives one
// empty item. The callers depend on this, since the empty item then fails their check and a stray
// comma is reported instead of passing unnoticed.
std::vector<std::string> SplitCommas(const std::string &text) {
    std::vector<std::string> items;
    size_t from = 0;
    for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1) {
        items.push_back(text.substr(from, comma - from));
    }
    items.push_back(text.substr(from));
    return items;
}

// The value forms of their own, one function per option: each refuses what it
// does not know with its option's own message.

bool StoreParity(const std::string &value, Options *o, std::string *error) {
    const char p = ParityOf(value);
    if (p == 0) {
        *error = "--parity takes N, E or O (or none, even, odd), not '" + value + "'";
        return false;
    }
    o->Parity = p;
    return true;
}

bool StoreFormat(const std::string &value, Options *o, std::string *error) {
    // The parser writes straight into Options, so nothing is left to store on success. The names
    // in the message come from FormatNames and not from a list kept here.
    if (!ParseValueFormat(value, &o->Format)) {
        *error = "--format takes " + std::string(FormatNames()) + ", not '" + value + "'";
        return false;
    }
    return true;
}

bool StoreWordOrder(const std::string &value, Options *o, std::string *error) {
    if (!ParseWordOrder(value, &o->Order)) {
        *error = "--word-order takes ABCD, CDAB, BADC or DCBA, not '" + value + "'";
        return false;
    }
    // Recorded apart from the order itself, because an ABCD the user typed must be distinguishable
    // from the default ABCD: by the help text, a map's 32-bit tag uses the order of its kind when
    // none is given.
    o->OrderGiven = true;
    return true;
}

bool StorePlan(const std::string &value, Options *o, std::string *error) {
    if (value != "wire" && value != "module") {
        *error = "--plan takes wire or module, not '" + value + "'";
        return false;
    }
    // The check above let through two words only, so anything that is not "module" is "wire" here.
    // A third plan would need more than this bool.
    o->PlanByModule = value == "module";
    return true;
}

bool StoreRts(const std::string &value, Options *o, std::string *error) {
    if (value != "on" && value != "off") {
        *error = "--rts takes on or off, not '" + value + "'";
        return false;
    }
    // Kept as the characters '1' and '0', not as a bool or the numbers 1 and 0; code that tests
    // the member has to compare with the characters.
    o->Rts = value == "on" ? '1' : '0';
    return true;
}

bool StoreBauds(const std::string &value, Options *o, std::string *error) {
    // A repeated --bauds replaces the earlier list and does not add to it. An item that fails
    // leaves the list half filled, which does no harm because ParseOptions drops its working copy
    // on an error.
    o->Bauds.clear();
    for (const std::string &item : SplitCommas(value)) {
        int64_t v = 0;
        if (!ParseInt(item, 1, kMaxBaud, &v)) {
            *error = "--bauds takes baud rates separated by commas, e.g. 9600,19200; '" + item + "' in '" + value +
                     "' is not one";
            return false;
        }
        // The narrowing loses nothing: ParseInt has held v between 1 and kMaxBaud, 4000000. Order
        // and duplicates are kept as typed.
        o->Bauds.push_back(static_cast<int32_t>(v));
    }
    return true;
}

bool StoreParities(const std::string &value, Options *o, std::string *error) {
    // As with --bauds, the last --parities given wins as a whole, and each item may be a letter or
    // a word: "E,none" stores E and N.
    o->Parities.clear();
    for (const std::string &item : SplitCommas(value)) {
        const char p = ParityOf(item);
        if (p == 0) {
            *error = "--parities takes N, E or O (or none, even, odd) separated by commas; '" + item + "' in '" +
                     value + "' is none of them";
            return false;
        }
        o->Parities.push_back(p);
    }
    return true;
}

// A row's value form says which of its members is set: a flag, a text and a
// bounded whole number go straight into their member of Options; any other
// form has a store function of its own.
enum class Form { Flag, Text, Int, Own };

using StoreFn = bool (*)(const std::string &value, Options *o, std::string *error);

// One row of the option table. The pointers to members say where in Options the value goes; the
// form decides which of flag, text, number and store is used, and the others are null. low and
// high are inclusive and matter to Int rows only. The example is shown in --help and also in the
// message for a missing value, so it should be a form the parser takes.
struct OptionSpec {
    const char *name;
    const char *value; // the value's name in --help, or "" for a flag
    Form form;
    bool Options::*flag;
    std::string Options::*text;
    int32_t Options::*number;
    int64_t low;
    int64_t high;
    bool Options::*given; // Int: set too when the option is given (nullptr: not recorded)
    StoreFn store;
    const char *help;
    const char *example;
};

// The rows are made by these, one per form, so that a row cannot name a form
// without the member or function that stores it.
constexpr OptionSpec FlagRow(const char *name, bool Options::*member, const char *help, const char *example) {
    // The empty value name is what makes --help print a flag without a placeholder. The
    // initialisers go by position, so a member added to OptionSpec must be added at the same place
    // in each of these row makers.
    return {name, "", Form::Flag, member, nullptr, nullptr, 0, 0, nullptr, nullptr, help, example};
}

constexpr OptionSpec TextRow(const char *name, const char *value, std::string Options::*member, const char *help,
                             const char *example) {
    return {name, value, Form::Text, nullptr, member, nullptr, 0, 0, nullptr, nullptr, help, example};
}

// The row maker for options that must be told apart from their defaults: given points at a bool
// that is set when the option appears, even if the number equals the default. --timeout and
// --retries use it, as their defaults differ for scan.
constexpr OptionSpec IntRow(const char *name, const char *value, int32_t Options::*member, bool Options::*given,
                            int64_t low, int64_t high, const char *help, const char *example) {
    return {name, value, Form::Int, nullptr, nullptr, member, low, high, given, nullptr, help, example};
}

constexpr OptionSpec IntRow(const char *name, const char *value, int32_t Options::*member, int64_t low, int64_t high,
                            const char *help, const char *example) {
    // The shorter form, for numbers whose presence nobody needs to know; the nullptr makes
    // StoreValue skip the recording.
    return IntRow(name, value, member, nullptr, low, high, help, example);
}

constexpr OptionSpec OwnRow(const char *name, const char *value, StoreFn store, const char *help, const char *example) {
    return {name, value, Form::Own, nullptr, nullptr, nullptr, 0, 0, nullptr, store, help, example};
}

// In the order of --help.
constexpr OptionSpec kOptions[] = {
    TextRow("port", "DEVICE", &Options::Port,
            "the line: a serial device, or tcp://HOST:PORT (udp://HOST:PORT) for a serial device server or ser2net "
            "that forwards raw RTU frames (IPv6 as tcp://[::1]:5020); --baud then gives the speed of the far line",
            "--port /dev/ttyUSB0"),
    IntRow("baud", "RATE", &Options::Baud, 1, kMaxBaud, "baud rate in bit/s (default 9600)", "--baud 19200"),
    OwnRow("parity", "N|E|O", StoreParity, "N, E or O, or none, even, odd (default E, as Modbus RTU prescribes)",
           "--parity N"),
    IntRow("stop", "1|2", &Options::StopBits, 1, 2, "stop bits, 1 or 2 (default 1)", "--stop 2"),
    IntRow("station", "N", &Options::Station, kBroadcastStation, kMaxStationOption,
           "default station of tags without @STATION, 0 to 254 as in @STATION, or 255 for a device that answers "
           "only there (default 1); 0 broadcasts: a write goes out once to every station and waits for no answer, "
           "a read is refused",
           "--station 17"),
    IntRow("retries", "N", &Options::Retries, &Options::RetriesGiven, 0, 100,
           "the driver's RetryLimit: a silent station is asked this many times before the exchange fails (default "
           "2, scan 1; 0 acts as 1): a lost frame is asked again, and a silent station costs three time-outs, the "
           "drain after the last one included (1.4 s at the defaults); answers with a wrong station, function or "
           "CRC have their own limit of 2",
           "--retries 1"),
    TextRow("map", "FILE", &Options::Map,
            "register map file; a file not named ModbusRegMap.xml is copied into a temporary directory under that "
            "name, since the driver looks for exactly that name. Without it, plain addresses (hr:100) use mbhost's "
            "own map",
            "--map maps/ModbusRegMap.xml"),
    TextRow("plc", "TYPE", &Options::Plc, "PLC type: a plctype of the map file (see the types command)",
            "--plc FX-style"),
    IntRow("timeout", "MS", &Options::TimeoutMs, &Options::TimeoutGiven, 1, kMaxMs,
           "response time-out in ms (default 450: a station up to 400 ms late still reads; scan 100); raise it for "
           "a slower station or a device server far away",
           "--timeout 1000"),
    IntRow("char-timeout", "MS", &Options::CharTimeoutMs, 1, kMaxMs,
           "gap in ms that ends a response once it has begun (default: chosen from the line, e.g. 36 at 9600 bit/s "
           "on a USB adapter with a 16 ms latency timer or a pseudo-terminal, 119 over TCP; the trace's first line "
           "shows it)",
           "--char-timeout 60"),
    OwnRow("format", "FORMAT", StoreFormat,
           "how register values are shown and written: unsigned, signed, hex, binary, u32, s32 or float (u32, s32 "
           "and float over two registers; default: decimal with hex)",
           "--format float"),
    OwnRow("word-order", "ORDER", StoreWordOrder,
           "where the bytes A (most significant) to D of a 32-bit value lie in its two registers: ABCD, CDAB, BADC "
           "or DCBA (default ABCD; a map's 32-bit tag: the order of its kind, CDAB for a double-word tag, ABCD for "
           "a 32-bit quantity)",
           "--word-order CDAB"),
    FlagRow("rs485", &Options::Rs485,
            "RS-485 direction control by the port: the kernel's RS-485 mode with RTS on while sending (Windows: RTS "
            "toggle); a port that cannot do it is an error",
            "--rs485"),
    IntRow("rs485-delay-before", "MS", &Options::Rs485BeforeMs, 0, kMaxRs485DelayMs,
           "with --rs485: ms RTS is on before a frame is sent (default 0)", "--rs485-delay-before 1"),
    IntRow("rs485-delay-after", "MS", &Options::Rs485AfterMs, 0, kMaxRs485DelayMs,
           "with --rs485: ms RTS stays on after a frame is sent (default 0)", "--rs485-delay-after 1"),
    OwnRow("rts", "on|off", StoreRts, "hold RTS on or off for the whole run, for adapters that need it", "--rts on"),
    IntRow("connect-timeout", "MS", &Options::ConnectTimeoutMs, 1, kMaxMs,
           "TCP line: ms to wait for the name lookup and the connection (default 3000)", "--connect-timeout 1000"),
    FlagRow("echo", &Options::Echo,
            "the adapter echoes every request (a half-duplex RS-485 adapter): read the request back and check it "
            "before the answer; an echo that differs fails the exchange",
            "--echo"),
    IntRow("turnaround", "MS", &Options::TurnaroundMs, 0, kMaxMs,
           "ms the line stays quiet after a broadcast write, so that every station has carried it out before the "
           "next request (default 100)",
           "--turnaround 250"),
    FlagRow("force", &Options::Force,
            "write: send a write to input registers or discrete inputs all the same, as a holding-register or coil "
            "write of the same number (for slaves that share the tables)",
            "--force"),
    FlagRow("trace", &Options::Trace, "print every frame sent and received, in hexadecimal with time stamps, to stderr",
            "--trace"),
    FlagRow("json", &Options::Json, "machine-readable output, one JSON object per result line", "--json"),
    FlagRow("verify", &Options::Verify,
            "write: read the values back through the driver and fail (status 1) when they differ from what was "
            "written",
            "--verify"),
    TextRow("module", "FILE", &Options::Module,
            "driver module to load (default: the module of this build tree, or of the installed tree mbhost is in)",
            "--module build/release/libModbusRTU_All.so"),
    IntRow("interval", "MS", &Options::IntervalMs, 0, kMaxMs,
           "poll: ms between the starts of two rounds (default 1000)", "--interval 250"),
    IntRow("count", "N", &Options::Loops, 1, 1000000000, "poll: number of rounds (default: until interrupted)",
           "--count 10"),
    TextRow("csv", "FILE", &Options::Csv,
            "poll: log one CSV row per round, with an ISO 8601 time stamp, to FILE, a new file (an existing one is "
            "refused, unless --append); a failed write ends the poll with status 1, the rows written whole",
            "--csv log.csv"),
    FlagRow("append", &Options::CsvAppend, "poll: add the rows of --csv to the end of an existing FILE", "--append"),
    TextRow("plot", "FILE.svg", &Options::Plot,
            "poll: draw every value of the run as an SVG chart into FILE.svg at the end (one line per tag, gaps "
            "where reads failed)",
            "--plot run.svg"),
    OwnRow("plan", "wire|module", StorePlan,
           "poll: how tags are grouped into requests: wire (default) chooses the blocks that take the least time "
           "on the line at --baud, reading through gaps where one request is quicker than two; module groups them "
           "with the module's merge check, as a runtime would",
           "--plan module"),
    FlagRow("one-based", &Options::OneBased,
            "plain addresses count from 1, as device manuals do: hr:101 is wire address 100 (the 40101, 400101 and "
            "4x0101 forms always count from 1)",
            "--one-based"),
    FlagRow("dry-run", &Options::DryRun,
            "poll: print the blocks, requests and wire time of a round, and stop; needs no port", "--dry-run"),
    OwnRow("bauds", "LIST", StoreBauds, "scan: baud rates to try, comma-separated (default: --baud)",
           "--bauds 9600,19200,38400"),
    OwnRow("parities", "LIST", StoreParities, "scan: parities to try, e.g. N,E,O (default: --parity)",
           "--parities E,N"),
    FlagRow("all", &Options::ScanAll,
            "scan: probe every station at every setting; without it the scan stops at the first station that "
            "answers",
            "--all"),
    IntRow("object", "N", &Options::IdentObject, 0, 255,
           "ident: ask for this one identification object (0 to 255, individual access) instead of every category",
           "--object 4"),
    FlagRow("help", &Options::Help, "this text", "--help"),
    FlagRow("version", &Options::Version, "the version and the module loaded by default, then exit", "--version"),
};

// Tells whether a row has the one target its form needs. It is constexpr so that TableIsSound can
// run it over the table during the build; for Int it also refuses an empty range, which no value
// could satisfy.
constexpr bool StoresItsValue(const OptionSpec &o) {
    switch (o.form) {
    case Form::Flag:
        return o.flag != nullptr;
    case Form::Text:
        return o.text != nullptr;
    case Form::Int:
        return o.number != nullptr && o.low <= o.high;
    case Form::Own:
        return o.store != nullptr;
    }
    // Reached only by a form outside the enumerators. A new form without a case above ends here
    // and so fails the build check.
    return false;
}

// Written by hand because std::strcmp cannot be used in a constant expression. The loop stops at
// the first difference or at the end of a, and the last comparison decides: "rs485" against
// "rs485-delay-before" stops at the closing zero against '-', so they differ, while equal names
// stop with both at zero.
constexpr bool SameName(const char *a, const char *b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// Every row stores its value its own way, and no name is taken twice (the
// second row could never be reached): a row that breaks either is a build
// error, not an option parsed as another.
constexpr bool TableIsSound() {
    const size_t n = sizeof kOptions / sizeof kOptions[0];
    for (size_t i = 0; i < n; ++i) {
        if (!StoresItsValue(kOptions[i])) {
            return false;
        }
        // Starting after i compares each pair once and never a row with itself, which would always
        // count as a duplicate.
        for (size_t j = i + 1; j < n; ++j) {
            if (SameName(kOptions[i].name, kOptions[j].name)) {
                return false;
            }
        }
    }
    return true;
}
// StoreValue and ParseOne follow the row's pointers without testing them for null, and this is
// what entitles them to.
static_assert(TableIsSound(), "an option row stores its value nowhere, or its name is taken twice");

// One command as the parser and the help see it. minArgs and maxArgs count the words after the
// command name, both inclusive; synopsis and example also make up the usage message shown when the
// count is wrong.
struct CommandSpec {
    const char *name;
    int minArgs;
    int maxArgs; // -1: no limit
    const char *synopsis;
    const char *help;
    const char *example;
};

// The commands that CheckCommand lets through, in the order of --help. Running them is decided by
// name in main.cpp, where Dispatch ends in RunPoll for whatever it does not recognise: a command
// added here also needs its branch there, or it would run as poll.
const CommandSpec kCommands[] = {
    {"read", 1, 2, "read TAG [COUNT]",
     "read COUNT tags (default 1) from TAG on, values in decimal and hex (or as --format says); TAG may be a plain "
     "address such as hr:100, which needs no map",
     "read hr:100 10"},
    {"write", 2, -1, "write TAG VALUE...",
     "write the values to TAG and the tags after it: decimal, -200, 0x1F, 0b101, or 3.5 with --format float",
     "write hr:100 1234 0x1F"},
    {"convert", 1, 1, "convert TAG", "show the driver's Modbus address of TAG, byte by byte; needs no port",
     "convert X:Y17"},
    {"types", 0, 0, "types", "list the PLC types of the map file with their address mode and block length", "types"},
    {"check", 1, 1, "check MAPFILE",
     "check a register map file (MAPFILE, or the file of --map): what the driver will and will not see, per PLC "
     "type (--plc for one type, --json for tools); exit status 0 clean, 1 warnings only, 2 errors; needs no port",
     "check maps/ModbusRegMap.xml --plc FX-style"},
    {"poll", 1, 1, "poll TAGFILE",
     "read the tags of TAGFILE (one TAG [COUNT [FORMAT[:ORDER]]] a line, e.g. hr:100 4 float:CDAB; # comments) in "
     "blocks, round after round, with a table of "
     "values and per-block statistics",
     "poll tags.txt --interval 500 --count 20"},
    {"scan", 0, 1, "scan [FIRST-LAST]",
     "find a station that answers (default 1-247): a one-register read each, an exception answer counts as "
     "present; stops at the first station found unless --all; with --bauds and --parities over several line "
     "settings",
     "scan 1-32 --timeout 100"},
    {"ident", 0, 0, "ident",
     "read the device identification (function 43/14) of --station: the basic objects, then the regular and "
     "extended ones its conformity level offers, over as many answers as it streams them in; --object N for one",
     "ident --station 1"},
    {"id", 0, 0, "id", "report server ID (function 17): the bytes of the answer, the run indicator where it is found",
     "id --station 1"},
    {"diag", 1, -1, "diag SUB [DATA...]",
     "diagnostics (function 08) of --station: SUB a subfunction by number or name (query, restart, clear, "
     "bus-messages, ...; one it does not know lists them all), or counters for 11 to 18 in turn; DATA 16-bit values",
     "diag counters"},
    {"raw", 1, -1, "raw HEX...",
     "send any request, station byte first, in hexadecimal (01 03 0000 000A); mbhost adds the CRC and shows "
     "the answer in hexadecimal and decoded as far as it knows the function",
     "raw 01 2B 0E 01 00"},
    {"monitor", 0, 0, "monitor",
     "listen to a line another master drives, sending nothing: every request with its answer, exception, bad "
     "CRC or silence, decoded, and per-station statistics (live on a terminal; lines, --json or --csv FILE "
     "otherwise; --timeout is how long a request waits for its answer); needs no map",
     "monitor --port /dev/ttyUSB0 --baud 19200"},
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
    // Works for options and commands alike, since both row types have a name member. Only pointers
    // are collected; they point at string literals, so they outlive the call.
    std::vector<const char *> names;
    for (const Spec &spec : table) {
        names.push_back(spec.name);
    }
    return check::SuggestName(word, names);
}

std::string DidYouMean(const std::string &nearest, const std::string &open, const std::string &close) {
    // An empty name means nothing came close, and then the message gets no suggestion at all. open
    // and close wrap the name as the user would type or read it: "--" and nothing for an option,
    // quotes on both sides for a command.
    return nearest.empty() ? "" : "; did you mean " + open + nearest + close + "?";
}

// Only the full name matches; a shortened one such as "--time" is unknown and at best earns a
// suggestion. The pointer leads into the static table, so it stays valid and is not to be freed.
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

// Stores the value of a row that takes one (every form but Flag).
bool StoreValue(const OptionSpec &spec, const std::string &value, Options *o, std::string *error) {
    // Own rows go first because their store function does both the checking and the error text;
    // the checks below must not touch them, as their number and text pointers are null.
    if (spec.form == Form::Own) {
        return spec.store(value, o, error);
    }
    const std::string name = spec.name;
    if (spec.form == Form::Int) {
        int64_t v = 0;
        // The bounds in the message come from the same row as the bounds in the check, so the two
        // cannot drift apart. "--stop 3" is refused with "from 1 to 2".
        if (!ParseInt(value, spec.low, spec.high, &v)) {
            *error = "--" + name + " takes a whole number from " + std::to_string(spec.low) + " to " +
                     std::to_string(spec.high) + ", not '" + value + "'";
            return false;
        }
        o->*spec.number = static_cast<int32_t>(v);
        // Set only after the number has passed, and only for rows that asked for it.
        if (spec.given != nullptr) {
            o->*spec.given = true;
        }
        return true;
    }
    // Only Text rows get this far. An empty text can come from "--map=" or from an empty shell
    // variable, and is refused here because elsewhere an empty member, such as Map in
    // MapStandsInForFile, reads as "not given".
    if (value.empty()) {
        *error = "--" + name + " needs a value, e.g. " + spec.example;
        return false;
    }
    o->*spec.text = value;
    return true;
}

// One "--name[=value]" at argv[*i]; advances *i past a separate value.
bool ParseOne(int argc, const char *const *argv, int *i, Options *o, std::string *error) {
    // Skips the two dashes; ParseOptions calls this only for words longer than "--", so the offset
    // stays inside the string.
    std::string word = argv[*i] + 2;
    std::string value;
    // The first '=' divides name from value, and later ones belong to the value: "--plc=A=B" looks
    // up "plc" and stores "A=B".
    const size_t eq = word.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
        // The value has to be copied out before the resize, which cuts the word down to the bare
        // name for the lookup and the messages.
        value = word.substr(eq + 1);
        word.resize(eq);
    }
    const OptionSpec *spec = FindOption(word);
    if (spec == nullptr) {
        *error = "unknown option --" + word + DidYouMean(NearestName(word, kOptions), "--", "") + " (see --help)";
        return false;
    }
    if (spec->form == Form::Flag) {
        // "--trace=off" is refused, not taken as on or off: a flag can only be switched on, and
        // ignoring the text would do the opposite of what was typed.
        if (inlineValue) {
            *error = "--" + word + " takes no value";
            return false;
        }
        o->*spec->flag = true;
        return true;
    }
    if (!inlineValue) {
        // An inline value, even an empty one, never takes the next word. Without one the option
        // needs a following word, and as the last word on the line it ends here with its example.
        if (*i + 1 >= argc) {
            *error = "--" + word + " needs a value, e.g. " + spec->example;
            return false;
        }
        // The next word is taken whatever it looks like, so a value may begin with a dash;
        // "--timeout -5" thus reaches the range check and gets its message. Moving *i on keeps the
        // caller's loop from reading the value again as a command or an argument.
        value = argv[++*i];
    }
    return StoreValue(*spec, value, o, error);
}

// The other commands name the map with --map, so "mbhost --map FILE check"
// checks FILE; a MAPFILE beside it must be the same file, since checking one
// while the user meant the other would report on the wrong map.
bool MapStandsInForFile(const Options &opts) {
    // True only when no MAPFILE was given, so the file is counted once: with both present,
    // CheckMapArgument compares them and the argument alone counts.
    return opts.Command == "check" && opts.Args.empty() && !opts.Map.empty();
}

bool CheckMapArgument(const Options &opts, std::string *error) {
    // The names are compared as text and not as files on disk, so "a.xml" beside "./a.xml" is
    // refused although both lead to the same file.
    if (!opts.Args.empty() && !opts.Map.empty() && opts.Args[0] != opts.Map) {
        *error = "check takes one map file, but MAPFILE '" + opts.Args[0] + "' and --map '" + opts.Map +
                 "' differ (use mbhost check MAPFILE)";
        return false;
    }
    return true;
}

// "-x" or "-port": a dash and a letter; "-5" and "-0x10" are values.
bool LooksLikeShortOption(const std::string &word) {
    // A lone "-" is too short to be an option, and a digit or a point after the dash marks a
    // number, so "-5" and "-.5" stay arguments of write. Other words with a leading dash can be
    // passed after "--".
    return word.size() >= 2 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1])) && word[1] != '.';
}

} // namespace

bool ParseInt(const std::string &text, int64_t low, int64_t high, int64_t *value) {
    // Eighteen characters are the overflow guard for the loop below: the largest value they can
    // hold, 999999999999999999, is well under the int64_t limit of about 9.2 * 10^18. Leading
    // zeros and the minus sign count towards the eighteen.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    size_t i = text[0] == '-' ? 1 : 0;
    // A minus sign with nothing after it is not zero but an error.
    if (i == text.size()) {
        return false;
    }
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        // Every character must be a digit, which also refuses blanks, a plus sign, "0x10" and
        // "12ms"; nothing after the number is silently dropped.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
        v = v * 10 + (text[i] - '0');
    }
    v = text[0] == '-' ? -v : v;
    // Both bounds belong to the range. *value is written only after this test, so on failure the
    // caller's variable keeps what it had.
    if (v < low || v > high) {
        return false;
    }
    *value = v;
    return true;
}

bool ParseOptions(int argc, const char *const *argv, Options *out, std::string *error) {
    // Parsing fills a working copy, and *out is assigned only once the whole line has been read;
    // after an error the caller's Options are unchanged, whatever was parsed before the bad word.
    Options o;
    bool optionsEnded = false;
    // Starts at 1 to skip the program name. ParseOne may move i on by one for a separate value.
    // The order of the branches matters: "--" and the short options are tested before the general
    // cases that would otherwise take them.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (!optionsEnded && word == "--") {
            // From here on no word is read as an option, so "write hr:100 -- -5" passes -5 through
            // as it is. Only the first "--" is dropped; a second one becomes an ordinary word.
            optionsEnded = true;
        } else if (!optionsEnded && (word == "-h" || word == "-?")) {
            // Help is only noted and the parsing goes on, so a bad option later on the line is
            // still reported instead of the help. main acts on it before CheckCommand, which lets
            // --help work without a command.
            o.Help = true;
        } else if (!optionsEnded && (word == "-V")) {
            o.Version = true;
        } else if (!optionsEnded && word.size() > 2 && word.compare(0, 2, "--") == 0) {
            if (!ParseOne(argc, argv, &i, &o, error)) {
                return false;
            }
        } else if (!optionsEnded && LooksLikeShortOption(word)) {
            *error = "unknown option " + word + DidYouMean(NearestName(word.substr(1), kOptions), "--", "") +
                     " (options are written --name; see --help)";
            return false;
        } else if (o.Command.empty()) {
            // The first word that is no option is the command, wherever it stands, so options may
            // come before it, after it or between its arguments. Whether it exists is left to
            // CheckCommand.
            o.Command = word;
        } else {
            o.Args.push_back(word); // negative values such as -5 land here too
        }
    }
    *out = o;
    return true;
}

// Meant to follow ParseOptions: it settles whether the command exists and has a fitting number of
// arguments, not what they say. The commands read their arguments themselves, so a tag with a
// wrong form passes here.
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
    // Comes before the count so that two different map files are named in the message, where the
    // count alone would see one argument and accept it.
    if (opts.Command == "check" && !CheckMapArgument(opts, error)) {
        return false;
    }
    // "--map m.xml check" has no arguments but counts as 0 + 1 = 1, which meets check's exact
    // count of one. Args itself is not changed, so the command has to take the file from Map in
    // that case.
    const int n = static_cast<int>(opts.Args.size()) + (MapStandsInForFile(opts) ? 1 : 0);
    // A maxArgs of -1 switches off the upper bound only: "write hr:100" has one argument where two
    // are the least and gets the usage line, while ten values pass.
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
        "Plain addresses need no map: hr:N (holding register), ir:N (input register), coil:N, di:N (discrete\n"
        "input), N 0 to 65535 as on the wire, with .BIT and @STATION as above. Examples: hr:100  coil:3  ir:5.2@7\n"
        "Register numbers as manuals write them count from 1: 40101, 400101 and 4x0101 are hr:100 (table digits\n"
        "0 coil, 1 di, 3 ir, 4 hr); --one-based makes hr:101 mean hr:100 too; mbhost convert 40101 shows every form.\n"
        "Values: decimal, or hex with 0x; negative values are stored in two's complement; --format float and\n"
        "--word-order for 32-bit values over two registers.\n"
        "\nCommands:\n";
    // Commands and options are printed from the tables the parser uses, so a new row shows up
    // without a change here. The text above, with the tag forms and number rules, is fixed and has
    // to be kept in step by hand.
    for (const CommandSpec &c : kCommands) {
        text += std::string("  ") + c.synopsis + "\n      " + c.help + "\n      e.g. mbhost " + c.example + "\n";
    }
    text += "\nOptions:\n";
    for (const OptionSpec &o : kOptions) {
        // An empty value name marks a flag: "--trace" stands alone, while baud becomes "--baud
        // RATE".
        const std::string value = *o.value != '\0' ? std::string(" ") + o.value : "";
        text += std::string("  --") + o.name + value + "\n      " + o.help + "\n      e.g. " + o.example + "\n";
    }
    text +=
        "\nExample: mbhost --port /dev/ttyUSB0 --baud 9600 --map maps/ModbusRegMap.xml --plc <type> read W:D100\n"
        "Exit status: 0 on success, 1 when a transfer failed, 2 for a usage or set-up error.\n";
    // Returned and not printed, so that main writes it to the standard output and CheckStdout can
    // turn a failed write into an exit status.
    return text;
}

} // namespace host
