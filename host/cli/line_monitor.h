// A passive monitor of a Modbus RTU line that another master drives: bytes
// and their arrival times in, exchanges out. Pure: no clock, no device; the
// monitor command feeds it from the port and prints what it gives.
//
// Frames. A frame ends after a silence of GapUs (the line's inter-character
// time-out, 1.5 characters or the port's floor). Where bytes follow each
// other more closely, as a USB adapter or a pseudo-terminal delivers a
// request and its answer in one burst, a frame is cut at the length its
// function code implies (Modbus application protocol V1.1b3, section 6):
// the reading that the CRC confirms wins, a request when no request waits,
// else the answer the waiting request asks for; when no reading checks, the
// expected one is cut once more bytes lie beyond it (a bad CRC). A frame
// short of its implied length waits for a longer silence (50 ms), so that a
// burst torn by a busy machine or an adapter's chunking is not cut in two.
// Bytes that no reading takes (a frame heard from its middle, noise) are a
// stray frame up to the next offset where a whole frame's CRC checks; a
// function code that implies no length otherwise waits for the silence.
//
// Exchanges. A request waits for its answer: the next frame from its station
// with its function code (or the exception code, function | 0x80). Another
// request, or AnswerTimeoutUs of silence, ends the wait with no answer. A
// request to station 0 (a broadcast) waits for none. A frame that is neither
// an answer to the waiting request nor a request is reported apart.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace host {

struct LineFrame {
    std::vector<uint8_t> Bytes;
    int64_t StartUs = 0; // arrival of its first byte
    int64_t EndUs = 0;   // arrival of its last byte
    bool CrcOk = false;
};

enum class ExchangeResult {
    Answered,  // the answer, CRC good
    Exception, // an exception answer
    BadCrc,    // an answer from the station with a bad CRC (or cut short)
    NoAnswer,  // the wait ended without one
    Broadcast, // station 0: no answer expected
    Stray,     // a frame that answers nothing waiting and is no request
};

// The name of a result in the monitor's lines, JSON and CSV ("answer",
// "exception", "crc-error", "no-answer", "broadcast",
// "stray").
const char *ExchangeResultName(ExchangeResult result);

// One request and what became of it, decoded.
struct Exchange {
    ExchangeResult Result = ExchangeResult::Stray;
    uint8_t Station = 0;
    uint8_t Function = 0;
    bool HasAddress = false;      // functions 1-6, 15, 16
    uint16_t Address = 0;         // the wire address of the first item
    uint16_t Quantity = 0;        // registers or bits
    std::vector<uint16_t> Values; // registers, or bits as 0/1: read answers, writes' requests
    uint8_t ExceptionCode = 0;
    LineFrame Request;       // empty for a stray frame
    LineFrame Answer;        // empty without one; the frame itself for a stray frame
    int64_t ResponseUs = -1; // from the end of the request to the first byte of the answer
};

struct StationStats {
    uint64_t Requests = 0;
    uint64_t Answers = 0; // good answers, exceptions included
    uint64_t Exceptions = 0;
    uint64_t CrcErrors = 0;
    uint64_t Timeouts = 0; // requests left without an answer
    uint64_t Timed = 0;    // answers with a response time
    int64_t SumResponseUs = 0;
    int64_t MaxResponseUs = 0;
};

struct LineMonitor {
    int64_t GapUs = 5000;
    int64_t AnswerTimeoutUs = 1000000;
    // Bytes of the frame in progress.
    std::vector<uint8_t> Pending;
    int64_t PendingStartUs = 0;
    int64_t LastByteUs = 0;
    // The request waiting for its answer.
    bool Awaiting = false;
    LineFrame Request;
    std::map<int, StationStats> Stats;
    uint64_t Frames = 0;
    uint64_t StrayFrames = 0;
    std::vector<Exchange> Ready; // finished exchanges, oldest first, for the caller to take
};

void MonitorInit(LineMonitor *m, int64_t gapUs, int64_t answerTimeoutUs);

// When the frame in progress ends if no byte comes: GapUs after the last
// byte, or 50 ms when it is short of the length its function code implies.
int64_t MonitorFrameEndsAt(const LineMonitor *m);

// `n` bytes arrived at nowUs.
void MonitorFeed(LineMonitor *m, const uint8_t *bytes, int32_t n, int64_t nowUs);

// Nothing arrived until nowUs: ends a frame after the gap, a wait after the
// answer time-out.
void MonitorIdle(LineMonitor *m, int64_t nowUs);

// The end of the input: the frame in progress and the waiting request end.
void MonitorFinish(LineMonitor *m);

// The length of a frame that begins with `bytes` (n of them): as a request
// (answer false), or as the answer to a request of `function` (answer true).
// 0 when more bytes are needed to tell, -1 when the function code implies
// no length.
int32_t ImpliedFrameLength(const uint8_t *bytes, int32_t n, bool answer, uint8_t function);

// "read holding registers", "write single coil", ... or "function 43".
std::string FunctionWords(uint8_t function);

// The table prefix of plain addresses for a function code ("hr", "ir",
// "coil", "di"), or "" for one without a table.
const char *TableOfFunction(uint8_t function);

} // namespace host
