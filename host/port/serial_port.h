// A CommPort over a real serial device (POSIX termios), for mbhost and for
// any other tool that needs a Modbus RTU line: raw 8 data bits, the baud
// rate, parity N/E/O and 1 or 2 stop bits. Handle is the file descriptor, so
// the driver's purge (tcflush) acts on the same line.
//
// The same record carries a line reached over the network (tcp_port.h,
// udp_port.cpp): a serial device server or ser2net that forwards raw RTU
// frames. Everything below holds for it as well; the transport table
// (PortTransport) and the transport's own record are what differ. A line is
// opened by its name in line.h.
//
// Time-outs. ReadBytes waits with poll() and takes whatever has arrived in
// one read() per wake-up, looping until it has n bytes or a time-out passes;
// it never makes one system call per byte unless the caller asks for one byte.
// On a serial device (WireCharUs) the rest of an answer that has begun is
// not waited for byte by byte: the port sleeps for the wire time of what is
// still expected, at most the inter-character time-out past the last read
// that found bytes, and reads it in one go (ReadPaced in
// serial_port_common.cpp says how a gap is still judged).
// Which time-out bounds the wait for the first byte of a call depends on where
// the exchange stands:
//   - A read with the settings pointer (the driver's station hunt, one byte at
//     a time) right after a request was written waits until the response
//     deadline: ResponseTimeoutMs counted from the moment the request left
//     the line (a serial device's write adds the request's wire time, in
//     whole milliseconds, to when it returned; it waits in tcdrain only on
//     an RS-485 line, and other transports wait for the far line). A hunt byte
//     after stray bytes gets what is left of that same deadline, but at least
//     the inter-character time-out, so line noise cannot stretch the wait for
//     a response beyond the response time-out and a late station byte in a
//     burst of noise is still caught.
//   - A read with the settings pointer when no request is outstanding waits
//     the full response time-out.
//   - A read without settings (the rest of a response, after the hunt found
//     the station byte, or after it gave up) waits only the inter-character
//     time-out: the response has begun, or the slave stayed silent for the
//     whole response time-out already, so a silent slave costs one response
//     time-out per try, not two. After a hunt that heard nothing that wait is
//     the standard's gap (CharTimeoutForBaud), not the line's allowance: a
//     late answer is left whole to the next try's hunt.
//   - With DrainAtOnce (a station scan), a read with the settings pointer
//     when no request is outstanding (the driver's drain after a failed
//     exchange) takes only what has arrived, without a wait: the next
//     request goes to another station, and the silent interval before it
//     reads off what comes late.
// Once bytes flow, each further wait is the inter-character time-out; when it
// passes the call returns the short count. A call returns 0 when nothing
// arrived, -1 on a read error (the device went away).
//
// The inter-character time-out (the gap allowance) is chosen from the kind of
// line (GapAllowanceMs), unless SerialConfig::CharTimeoutMs gives one. The
// driver asks for the exact length of every answer, so the allowance only
// ends reads that came up short: a generous one costs nothing on a good
// answer. Each kind adds what its parts do to the slave's own gaps:
//   - the slave: kSlaveGapChars character times (the standard's 1.5, a UART
//     FIFO's time-out of 4, and the slack of slaves that write their answer
//     byte by byte), at least kSlaveGapFloorMs (scheduler jitter);
//   - a USB-serial adapter: its latency timer and one USB frame, since it
//     sends what it gathered when the timer fires (or when a packet is
//     full). On Linux the timer is read from the adapter's latency_timer
//     under /sys and lowered to 1 ms where the system lets the port write it
//     (set back on close); the trace's first line says what was done;
//   - a line whose kind the system does not tell (a pseudo-terminal, a
//     virtual port, Windows): as a USB adapter at FTDI's default of 16 ms;
//   - a network line: a device server's segments, kNetworkAllowanceMs.
// A read of the rest of an answer that ends on the allowance is recorded
// (SerialPort::LastRest), so a failed call can say so.
//
// Exceptions: a read of the rest of an answer returns at once when what it
// took is a whole exception answer to the request sent (the function with
// its high bit, a code, the CRC over the station byte too), without waiting
// out the allowance for bytes that will not come.
//
// A device that fails (a read or write error such as EIO or ENXIO, or a
// hang-up: a USB adapter pulled, the far end of a pseudo-terminal closed) is
// closed at once, so that an adapter plugged in again can take its old
// name; CallProblem names the device and the system's reason, the call
// fails without waiting, and every call after it tries to open the device
// again before anything else (POSIX): by the /dev/serial/by-id name that
// led to it (the same adapter, whatever number it comes back as), or by the
// same path when it had no such name, with the same settings, RS-485 mode
// and RTS. Until it opens,
// each call fails at once with the reason.
//
// No bytes are buffered inside the port between calls: a call reads at most
// the n bytes it was asked for, so the driver's purge of the descriptor
// really drops everything that was received and not yet read.
//
// Silent intervals. Frames on a Modbus RTU line are told apart by silence
// (Modbus over serial line V1.02, section 2.5.1.1): WriteBytes begins a
// request only after at least 3.5 character times (of 11 bits; 1750 us
// above 19200 bit/s) without a byte on the line, counted from the last byte
// sent or received, and waits only for what has not already passed. On
// POSIX the wait ends within a few microseconds of the interval's end: for
// the wait alone the port lowers its thread's timer slack to 1 us and sets
// back what the thread had (a thread may keep it low: SerialTimersOnTime),
// sleeps until 20 us before the end and watches
// the input without sleeping for the rest; a network line's wait does the
// same on its socket, and Windows (whose waits are whole milliseconds)
// waits by reading. Bytes that arrive unread meanwhile (a late answer) end
// the wait at once: they are read off, shown on the trace and counted as
// heard when they are taken, and the silence starts again from them. The
// same wait takes what a driver's call found waiting when it began (Prepare
// leaves its look to it where the transport allows): a late answer to an
// earlier call is gone before the call's first request. After a broadcast
// (station byte 0), which no station answers, the line stays quiet for the
// turnaround delay instead (SerialConfig::TurnaroundMs) so that every
// station has carried it out; SerialClose waits for what is left of it.
// The waiting is kept in LineQuiet (serial_port_common.h), which any other
// CommPort of the host uses the same way.
//
// Echo (SerialConfig::Echo): a half-duplex adapter hears its own request.
// The write then reads the request back, within the response time-out and
// the inter-character time-out, and compares it byte for byte before the
// driver hunts for the answer; an echo that differs (a collision on the bus)
// or does not come makes the write fail, which fails the exchange. Echoed
// bytes are not counted as received.
//
// Tracing (SerialConfig::Trace): a line naming the transport when the port
// opens ("-- tcp 127.0.0.1:5020", "-- /dev/ttyUSB0 9600 8E1"), then every
// frame sent, every echo ("EC"), and every frame received, as one line of
// hexadecimal with a time stamp each. Received bytes are
// gathered from the write of a request until the read of the rest of the
// response, so the hunt's single bytes and the rest appear on one line. They
// are kept until the next request whether traced or not (Received).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "mbrtu/host.h"
#include "mbrtu/line_timing.h"

struct termios;

namespace host {

constexpr int32_t kCharTimeoutFloorMs = 5;
constexpr int32_t kSlaveGapChars = 16;
constexpr int32_t kSlaveGapFloorMs = 10;
constexpr int32_t kUsbFrameMs = 1;
constexpr int32_t kUnknownLatencyMs = 16; // FTDI's default latency timer
constexpr int32_t kLoweredLatencyMs = 1;
constexpr int32_t kNetworkAllowanceMs = 100;
constexpr int32_t kDefaultResponseTimeoutMs = 1000;
constexpr int32_t kDefaultTurnaroundMs = 100;
constexpr int32_t kBitsPerCharacter = MBRTU_CHAR_BITS;
constexpr int32_t kTraceCapacity = 600; // received bytes kept for one trace line
constexpr int32_t kSentKept = 8;        // the start of a request: station, function, address, count
constexpr int32_t kDefaultConnectTimeoutMs = 3000;

struct SerialPort;

// How the port drives the line beyond the character settings (line_control.h).
enum class RtsHold { Leave, On, Off };

struct LineControl {
    bool Rs485 = false;
    int32_t DelayBeforeMs = 0;
    int32_t DelayAfterMs = 0;
    RtsHold Rts = RtsHold::Leave;
};

// The kind of line a port is on, as the system tells it.
enum class LineKind : uint8_t {
    Uart,    // a UART of the machine
    Usb,     // a USB-serial adapter
    Unknown, // a pseudo-terminal, a virtual port, or a system that does not say
    Network, // a serial device server over TCP or UDP
};

// The line behind a serial device: its kind and, for a USB adapter with a
// latency timer, the timer (0 when not known) and where the system keeps it.
struct LineShape {
    LineKind Kind = LineKind::Unknown;
    int32_t LatencyMs = 0;
    std::string LatencyPath;
};

// How the last read of the rest of an answer ended short on the gap
// allowance: Got of Wanted bytes of the answer (from its station byte on),
// then no byte for SilenceUs. Wanted is 0 when no such read ended so since the
// last request.
struct ReadEnd {
    int32_t Got = 0;
    int32_t Wanted = 0;
    int64_t SilenceUs = 0;
};

// A deadline long past: a read that does not wait.
constexpr int64_t kNoWaitUs = 0;
// For a read's nowUs: the caller has no reading of the clock at hand.
constexpr int64_t kClockUnread = -1;
// A transport's write: the line was not free, nothing was written.
constexpr int32_t kLineNotFree = -2;

// What one kind of line gives the platform-neutral part of the port: the
// device or connection itself. One table per transport (the serial device of
// the platform, TCP, UDP), each in a file of its own with its own record
// behind SerialPort::State; line.cpp lists them by the names of their lines.
struct PortTransport {
    // Waits until bytes arrive or deadlineUs passes and takes up to n of what
    // has arrived: the count, 0 when the deadline passed first, -1 on an error
    // (the device or the connection went away). A deadline of kNoWaitUs (or
    // any other that has passed) takes only what has arrived already, or
    // nothing where the platform cannot look without waiting. nowUs is the
    // caller's reading of the clock (NowUs()), taken with nothing that waits
    // since, so that the wait need not read it again; or kClockUnread.
    int32_t (*ReadRaw)(SerialPort *port, uint8_t *buffer, int32_t n, int64_t deadlineUs, int64_t nowUs);
    // Takes up to n of what has arrived, without waiting: the count, 0 when
    // nothing has (or where the platform cannot look without waiting), -1 on
    // an error. The same as ReadRaw with kNoWaitUs, for the calls that never
    // wait (the rest of a response, the look before a request).
    int32_t (*ReadArrived)(SerialPort *port, uint8_t *buffer, int32_t n);
    // Writes the n bytes (looping on partial writes) and waits until they have
    // left the port, or sets SerialPort::WriteWireUs to how long they still
    // take; returns the count written. With waitUs above 0 the line
    // is not free for that long yet: the transport waits for it where it can
    // watch the input without taking it, and returns kLineNotFree without
    // writing when bytes arrive meanwhile, or at once where it cannot watch;
    // the caller then waits by reading and asks again with 0.
    int32_t (*WriteRaw)(SerialPort *port, const uint8_t *buffer, int32_t n, int64_t waitUs);
    // Drops what has been received and not yet read, without waiting.
    void (*PurgeInput)(SerialPort *port);
    // Before each call of the driver, after the purge: a line that went down
    // (Connected false) is brought up again if it can be; when it cannot,
    // CallProblem says why. Null when the line cannot go down.
    void (*Restore)(SerialPort *port);
    // Flushes the trace and closes what the port opened.
    void (*Close)(SerialPort *port);
    // Prepare may leave its look for unread bytes, and the purge after it, to
    // the first request of the call (or its first read): the silent
    // interval's wait before a request takes whatever arrives, what had
    // arrived before it included, so when that wait is due it is the look.
    // Only where ReadArrived really looks; a line that is down is restored
    // in Prepare all the same.
    bool LookAtFirstRequest;
};

struct SerialConfig {
    int32_t BaudRate = 9600;
    char Parity = 'E';    // 'N', 'E' or 'O'
    int32_t StopBits = 1; // 1 or 2
    int32_t ResponseTimeoutMs = kDefaultResponseTimeoutMs;
    int32_t CharTimeoutMs = 0;                           // 0: derived from the baud rate
    int32_t TurnaroundMs = kDefaultTurnaroundMs;         // quiet after a broadcast
    FILE *Trace = nullptr;                               // frames in hexadecimal, or none
    bool Echo = false;                                   // the adapter echoes every request: read it back
    int32_t ConnectTimeoutMs = kDefaultConnectTimeoutMs; // network lines only
    // Tests only: where the system's device tree is (the latency timers).
    std::string SysRoot = "/sys";
    // Tests only: false sends each request as soon as asked, with no silent
    // interval, to show what the interval prevents on a shared line.
    bool SilentInterval = true;
};

// Where the look and purge that open a driver's call stand.
enum class PreparedLook : uint8_t {
    None, // the call is under way: each request looks before it goes
    Due,  // Prepare left them to the call's first request (or read)
    Made, // just made: what had arrived was read off, the first request need not look again
};

// When the next frame may begin on a line: the silent interval after the
// last byte heard or sent, the turnaround delay after a broadcast. Times are
// microseconds on one monotonic clock; the functions only compute.
struct LineQuiet {
    bool SilentInterval = true;
    int64_t SilentUs = 0;
    int64_t TurnaroundUs = 0;
    int64_t SilentUntilUs = 0;
    int64_t TurnaroundUntilUs = 0;
};

// The port object handed to the driver; CommPort comes first so the driver's
// pointer casts back to the whole record. It holds what every kind of line
// has: the time-outs, the silent interval, the exchange in progress, the
// trace and the counters. What one transport alone needs (a device's path
// and settings for reopening it, a connection's address) is that
// transport's own record, which its open function makes and its Close
// frees (State); only the transport's file knows its shape.
struct SerialPort {
    CommPort Port{}; // Handle: the descriptor (POSIX), the HANDLE or SOCKET (Windows)
    const PortTransport *Transport = nullptr;
    void *State = nullptr; // the transport's own record
    std::string Name;      // the device, or "tcp HOST:PORT": for the trace and messages
    bool Echo = false;
    int32_t ResponseTimeoutMs = kDefaultResponseTimeoutMs;
    int32_t CharTimeoutMs = kCharTimeoutFloorMs;
    // The wait for the rest of an answer after a hunt that heard nothing:
    // the standard's gap (CharTimeoutForBaud), not the line's allowance.
    int32_t SilenceGapMs = kCharTimeoutFloorMs;
    FILE *Trace = nullptr;
    LineQuiet Quiet;
    LineShape Shape; // the line's kind, set by the transport before InstallOperations
    ReadEnd LastRest;
    // The exchange in progress: a request was written and its response is
    // not yet complete.
    bool Awaiting = false;
    int64_t WrittenAtUs = 0;
    int64_t DeadlineUs = 0;
    // Bytes received since the last request, traced or not: the trace line
    // prints them, and they stay after the exchange so that a failed call
    // can say what came back (the first kTraceCapacity; the count goes on).
    uint8_t Received[kTraceCapacity] = {};
    int32_t ReceivedCount = 0;
    int32_t TracedCount = 0; // of them already on a trace line
    // The start of the last request written, for messages about what came
    // back (an echo taken for the answer) and for telling its exception.
    uint8_t Sent[kSentKept] = {};
    int32_t SentCount = 0;
    // One character's time on the line in microseconds where the transport
    // reads an answer's rest by its wire time (ReadPaced); 0 where it reads
    // chunk by chunk.
    int64_t WireCharUs = 0;
    // What of the last request was still to go out on the line when the
    // transport's write returned: its wire time when the write only queued
    // it, 0 when the write waited for it to leave.
    int64_t WriteWireUs = 0;
    int64_t FirstByteAtUs = 0; // taken only while tracing
    // Bytes arrived whose time is not yet on the clock (the hunt's single
    // bytes: the rest of the response follows at once and takes the time for
    // both). Whatever comes first takes it.
    bool HeardUntimed = false;
    // Where the look for unread bytes and the purge that open a driver's
    // call stand (PortTransport::LookAtFirstRequest).
    PreparedLook Look = PreparedLook::None;
    // The drain after a failed exchange waits for nothing (the header's
    // time-outs): set by a station scan.
    bool DrainAtOnce = false;
    // Why the line failed during the driver's current call (a connection
    // closed or refused, an echo that differed), or empty: set where it
    // happens, cleared when the next call begins.
    std::string CallProblem;
    // Whether the line is up: a TCP connection made, a serial device open
    // and not failed. Set when the port opens.
    bool Connected = false;
    // Calls made on the device and traffic, for tests and diagnostics.
    uint64_t ReadCalls = 0;
    uint64_t PollCalls = 0;
    uint64_t SleepCalls = 0; // sleeps for the wire time of an answer's rest
    uint64_t Drains = 0;     // waits for a request to leave the device (tcdrain)
    uint64_t Requests = 0;   // frames written (at least a byte of them)
    uint64_t BytesReceived = 0;
    uint64_t EchoFailures = 0; // echoes that differed or did not come
    uint64_t Reconnects = 0;   // TCP connections made again after a drop, serial devices opened again
};

// ceil(1.5 * 11 bits / baud) in ms, floored at kCharTimeoutFloorMs; the floor
// alone above 19200 bit/s and for a non-positive rate.
int32_t CharTimeoutForBaud(int32_t baud);

// The inter-character allowance of a line of `shape` at `baud`, in ms (the
// header's rules).
int32_t GapAllowanceMs(const LineShape &shape, int32_t baud);

// 3.5 characters of 11 bits at `baud` in microseconds, rounded up; 1750 above
// 19200 bit/s and for a non-positive rate.
int64_t SilentIntervalUs(int32_t baud);

// One character (of 11 bits) at `baud` in microseconds, rounded up; 0 for a
// non-positive rate.
int64_t CharTimeUs(int32_t baud);

// A LineQuiet for a line at `baud`; a free line.
LineQuiet MakeLineQuiet(int32_t baud, int32_t turnaroundMs, bool silentInterval);

// A byte was heard on the line at nowUs.
void LineQuietHeard(LineQuiet *quiet, int64_t nowUs);

// The last byte of an answer was heard at nowUs: nothing on the line came
// after it, even where the request's wire time said the line was still busy
// (a pseudo-terminal or a virtual port carries the request at once).
void LineQuietAnswered(LineQuiet *quiet, int64_t nowUs);

// The last byte of `frame` left at nowUs; a broadcast (station byte 0) holds
// the line for the turnaround delay.
void LineQuietSent(LineQuiet *quiet, const uint8_t *frame, int32_t n, int64_t nowUs);

// Microseconds the next frame must still wait at nowUs; 0 when it may go.
int64_t LineQuietWaitUs(const LineQuiet &quiet, int64_t nowUs);

// Opens `path` and applies `config`; on failure *error says why and the port
// stays closed.
bool SerialOpen(SerialPort *port, const std::string &path, const SerialConfig &config, std::string *error);

void SerialClose(SerialPort *port);

// The line behind the tty `ttyName` (its name under /dev: "ttyUSB0"), from the
// device tree at `sysRoot` (Linux; elsewhere, and for a name the tree does
// not hold, such as a pseudo-terminal's, LineKind::Unknown).
LineShape DescribeTty(const std::string &sysRoot, const std::string &ttyName);

// Lowers the latency timer of a USB adapter `shape` to kLoweredLatencyMs
// where the system lets it be written; *restoreMs becomes the timer to set
// back on close (0: nothing changed). Returns what was done, for the trace
// ("" for a line without a timer).
std::string LowerLatencyTimer(LineShape *shape, int32_t *restoreMs);

// Writes `ms` back to the latency timer at `path`.
void RestoreLatencyTimer(const std::string &path, int32_t ms);

// Sets raw mode, 8 data bits, parity, stop bits and the baud rate in `t`
// (which holds the device's current attributes). `config` must be valid.
void SerialMakeTermios(const SerialConfig &config, termios *t);

// Applies raw mode, 8 data bits, parity, stop bits and the baud rate to `fd`.
bool SerialApplyTermios(int fd, const SerialConfig &config, std::string *error);

// Keeps the silent interval (reading off what arrives meanwhile), writes all
// n bytes (looping on partial writes) and counts from when they leave the
// line (their wire time, or the transport's wait for them). With Echo, then
// reads them back and compares. Returns n, or the count written before an
// error, or 0 when the echo failed.
int32_t SerialWrite(SerialPort *port, const uint8_t *buffer, int32_t n);

// Waits until the next frame may begin on the line: what is left of the
// silent interval or of a broadcast's turnaround delay. Bytes that arrive
// meanwhile are read off, recorded as received and start the silence anew;
// a line that never falls silent is waited for one response time-out at
// most.
void SerialKeepSilence(SerialPort *port);

// Prints the bytes received since the last request and not yet traced as one
// trace line, if any.
void SerialFlushTrace(SerialPort *port);

// Prints "-- <text>" as a trace line of its own (the transport, a connection
// dropped or made again), if the port traces.
void SerialTraceNote(SerialPort *port, const std::string &text);

// The LinkSettings record matching `config`, for PlcConn.
LinkSettings SerialLinkSettings(const SerialConfig &config, int32_t charTimeoutMs);

// "4800, 9600, ..." for messages.
std::string SerialSupportedBauds();

// The calling thread's timers fire on time from now on (Linux: a timer slack
// of 1 us for good), so the port's waits no longer lower and set back the
// slack around each wait (three system calls a wait). For a thread the
// port owns outright, as mbhost's; a runtime's thread that wants its other
// timers coalesced leaves it, and the waits stay as precise. Nothing
// elsewhere.
void SerialTimersOnTime();

} // namespace host
