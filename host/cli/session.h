// One run of mbhost: the map, the module, the port and the connection that
// a command works with, and what the commands share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/map_file.h"
#include "cli/options.h"
#include "cli/plain_address.h"
#include "port/tcp_port.h"
#include "cli/tag_syntax.h"
#include "module/module_loader.h"
#include "port/serial_port.h"

namespace host {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct Session {
    Options Opts;
    MapPtr Map;
    Module Mod;
    SerialPort Port;
    bool PortOpen = false;
    Connection Conn;
    bool Connected = false;
    // No --map: plain addresses through mbhost's own map in this directory.
    bool PlainMap = false;
    std::string PlainDir;
};

// A tag with the driver's address for it.
struct ResolvedTag {
    ParsedTag Parsed;
    MbAddr Addr = MBADDR_NONE;
    int32_t Count = 1; // tags, as the user counts them
    bool IsPlain = false;
    PlainAddress Plain; // when IsPlain: the address as the user wrote it
};

// Loads the map and the module, opens the port when `needPort`, and calls
// PLC_Init. On failure *error is the line to print.
bool SessionOpen(Session *s, const Options &opts, bool needPort, std::string *error);
// PLC_Exit, the port closed and mbhost's own map removed, at the end of the
// run: the module stays loaded until the process exits.
void SessionClose(Session *s);

// Parses `text` and converts it through the module's slot 4; refuses an
// address that names no bit of a register.
bool ResolveTag(Session *s, const std::string &text, ResolvedTag *tag, std::string *error);

// Station 0: a broadcast, which every station takes and none answers.
bool IsBroadcast(const ResolvedTag &tag);

// A read of a broadcast tag has no answer to wait for: true with *error
// saying so.
bool RefuseBroadcastRead(const ResolvedTag &tag, std::string *error);

// 16-bit host values that one tag of this address takes: 2 for double words.
int32_t ValuesPerTag(const ResolvedTag &tag);

// The function code a read of this table code uses (0 when none), and the
// write codes ("5/15", "6/16", "15", or "none").
int ReadFunctionOf(char table);
std::string WriteFunctionsOf(char table);

// The label of item `index` of a tag read with a count.
std::string ItemLabel(const ResolvedTag &tag, int32_t index);

// Why a transfer failed, from what the port saw: nothing sent, silence, the
// station's exception answer, another station's answer, a bad CRC, or other
// answers the driver rejected. `requestsBefore` and `bytesBefore` are the
// port's counters before the call.
std::string DescribeFailure(const Session &s, const ResolvedTag &tag, int32_t direction, uint64_t requestsBefore,
                            uint64_t bytesBefore);

// The text with its control characters (tag-file bytes, say) written as
// \xNN, so that a message cannot move the cursor or clear the screen.
std::string EscapeControls(const std::string &text);

// Prints "mbhost: <line>" on stderr, controls escaped, and returns `code`.
int Complain(const std::string &line, int code);

int RunRead(Session *s);
int RunWrite(Session *s);
int RunConvert(Session *s);
int RunTypes(const Options &opts);
int RunPoll(Session *s);
int RunScan(Session *s);
// Requests mbhost sends itself, not through the module (device_request.h).
int RunIdent(Session *s);
int RunServerId(Session *s);
int RunDiag(Session *s);
int RunRaw(Session *s);
// Listens to a line another master drives; needs no module or map.
int RunMonitor(const Options &opts);

// Line settings of the session's options as the port takes them.
SerialConfig SerialConfigOf(const Options &opts);

// Opens the port of s->Opts (with RS-485 and RTS as asked) and connects;
// for scan, which goes over several line settings.
bool SessionReopenLine(Session *s, std::string *error);

// `mbhost check [--plc TYPE] [--json] MAPFILE`; the checker's exit status.
int RunCheck(const Options &opts);

} // namespace host
