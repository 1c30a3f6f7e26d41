// Splitting a line's bytes into frames and pairing requests with answers.
#include "cli/line_monitor.h"

#include <algorithm>

#include "mbrtu/tables.h"
#include "rtu/crc.h"

namespace host {
namespace {

constexpr int32_t kMaxFrame = 256; // Modbus over serial line V1.02, section 2.5.1
constexpr uint8_t kExceptionBit = MB_EXCEPTION_FLAG;
constexpr int32_t kFixedFrame = 8; // station, function, two words, CRC
constexpr int32_t kExceptionFrame = MB_EXCEPTION_ANSWER_LEN;
constexpr int32_t kCountedHead = 3; // station, function, byte count
constexpr int32_t kWriteHead = 7;   // station, function, address, quantity, byte count
constexpr uint16_t kCoilOn = 0xFF00;
// The function codes beside the data tables that the monitor knows.
enum : uint8_t {
    kFcReadExceptionStatus = MB_FC_READ_EXCEPTION_STATUS,
    kFcDiagnostics = MB_FC_DIAGNOSTICS,
    kFcCommEventCounter = MB_FC_COMM_EVENT_COUNTER,
    kFcCommEventLog = MB_FC_COMM_EVENT_LOG,
    kFcReportServerId = MB_FC_REPORT_SERVER_ID,
    kFcMaskWrite = MB_FC_MASK_WRITE_REGISTER,
    kFcReadWriteMultiple = MB_FC_READ_WRITE_MULTIPLE_REGISTERS,
    kFcEncapsulated = MB_FC_ENCAPSULATED,
};
// A frame short of its implied length ends only after this much silence: a
// burst torn by a scheduler or an adapter's chunking goes on, and a master
// waits longer than this before it asks again after an answer cut short.
constexpr int64_t kIncompleteGapUs = 50000;

uint16_t WordAt(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

bool IsBitFunction(uint8_t f) {
    return f == MB_FC_READ_COILS || f == MB_FC_READ_DISCRETE_INPUTS || f == MB_FC_WRITE_MULTIPLE_COILS;
}

bool CrcChecks(const uint8_t *bytes, int32_t n) { return n > kCrcLen && MB_CheckCrc(bytes, n - kCrcLen) == 1; }

LineFrame TakeFrame(LineMonitor *m, size_t n) {
    LineFrame f;
    f.Bytes.assign(m->Pending.begin(), m->Pending.begin() + static_cast<std::ptrdiff_t>(n));
    f.StartUs = m->PendingStartUs;
    f.EndUs = m->LastByteUs;
    f.CrcOk = CrcChecks(f.Bytes.data(), static_cast<int32_t>(n));
    m->Pending.erase(m->Pending.begin(), m->Pending.begin() + static_cast<std::ptrdiff_t>(n));
    m->PendingStartUs = m->LastByteUs; // what is left came with the last chunk
    return f;
}

void PushBits(const std::vector<uint8_t> &b, size_t from, uint16_t count, std::vector<uint16_t> *values) {
    for (uint16_t i = 0; i < count && from + i / 8 < b.size(); ++i) {
        values->push_back(static_cast<uint16_t>(b[from + i / 8] >> (i % 8) & 1));
    }
}

void PushWords(const std::vector<uint8_t> &b, size_t from, size_t count, std::vector<uint16_t> *values) {
    for (size_t i = 0; i < count && from + 2 * i + 1 < b.size(); ++i) {
        values->push_back(WordAt(b, from + 2 * i));
    }
}

// Address, quantity and written values of a request.
void DecodeRequest(Exchange *x) {
    const std::vector<uint8_t> &b = x->Request.Bytes;
    x->Station = b[0];
    x->Function = b[1];
    if (b.size() < kFixedFrame || TableOfFunction(x->Function)[0] == '\0') {
        return;
    }
    x->HasAddress = true;
    x->Address = WordAt(b, 2);
    const uint16_t word = WordAt(b, 4);
    switch (x->Function) {
    case MB_FC_WRITE_SINGLE_COIL:
        x->Quantity = 1;
        x->Values.push_back(word == kCoilOn ? 1 : 0);
        break;
    case MB_FC_WRITE_SINGLE_REGISTER:
        x->Quantity = 1;
        x->Values.push_back(word);
        break;
    case MB_FC_WRITE_MULTIPLE_COILS:
        x->Quantity = word;
        PushBits(b, kWriteHead, word, &x->Values);
        break;
    case MB_FC_WRITE_MULTIPLE_REGISTERS:
        x->Quantity = word;
        PushWords(b, kWriteHead, word, &x->Values);
        break;
    default:
        x->Quantity = word;
    }
}

// The values of a read's answer.
void DecodeAnswer(Exchange *x) {
    const std::vector<uint8_t> &b = x->Answer.Bytes;
    if (x->Function > MB_FC_READ_INPUT_REGISTERS || b.size() < kCountedHead) {
        return;
    }
    if (IsBitFunction(x->Function)) {
        PushBits(b, kCountedHead, x->Quantity, &x->Values);
    } else {
        PushWords(b, kCountedHead, b[2] / 2U, &x->Values);
    }
}

// The functions beside the data tables (Modbus application protocol
// V1.1b3, sections 6.7 to 6.21): what their requests and answers carry.
int32_t OtherFrameLength(const uint8_t *bytes, int32_t n, bool answer, uint8_t function) {
    constexpr int32_t kBare = 4;           // station, function, CRC
    constexpr int32_t kMaskWrite = 10;     // address, AND mask, OR mask
    constexpr int32_t kReadWriteHead = 11; // two addresses, two quantities, byte count
    constexpr uint8_t kDeviceIdentification = MB_MEI_READ_DEVICE_ID;
    constexpr int32_t kDeviceIdRequest = 7; // MEI type, code, object
    switch (function) {
    case kFcReadExceptionStatus: // read exception status: one status byte back
        return answer ? kBare + 1 : kBare;
    case kFcDiagnostics:      // diagnostics: sub-function and one word of data each way (the common case)
    case kFcCommEventCounter: // comm event counter: status and count back
        return answer || function == kFcDiagnostics ? kFixedFrame : kBare;
    case kFcCommEventLog:   // comm event log
    case kFcReportServerId: // report server ID
        if (!answer) {
            return kBare;
        }
        return n < kCountedHead ? 0 : kCountedHead + bytes[2] + kCrcLen;
    case kFcMaskWrite: // mask write register: echoed
        return kMaskWrite;
    case kFcReadWriteMultiple: // read/write multiple registers
        if (answer) {
            return n < kCountedHead ? 0 : kCountedHead + bytes[2] + kCrcLen;
        }
        return n < kReadWriteHead ? 0 : kReadWriteHead + bytes[kReadWriteHead - 1] + kCrcLen;
    case kFcEncapsulated: // encapsulated interface: device identification's request only; its objects vary
        if (answer) {
            return -1;
        }
        return n < 3 ? 0 : bytes[2] == kDeviceIdentification ? kDeviceIdRequest : -1;
    default:
        return -1;
    }
}

void Emit(LineMonitor *m, Exchange x) { m->Ready.push_back(std::move(x)); }

void CountResult(LineMonitor *m, const Exchange &x) {
    StationStats &s = m->Stats[x.Station];
    switch (x.Result) {
    case ExchangeResult::Exception:
        ++s.Exceptions;
        ++s.Answers;
        break;
    case ExchangeResult::Answered:
        ++s.Answers;
        break;
    case ExchangeResult::BadCrc:
        ++s.CrcErrors;
        break;
    case ExchangeResult::NoAnswer:
        ++s.Timeouts;
        break;
    default:
        return;
    }
    if (x.ResponseUs >= 0) {
        ++s.Timed;
        s.SumResponseUs += x.ResponseUs;
        s.MaxResponseUs = std::max(s.MaxResponseUs, x.ResponseUs);
    }
}

void EndWait(LineMonitor *m) {
    Exchange x;
    x.Request = m->Request;
    DecodeRequest(&x);
    x.Result = ExchangeResult::NoAnswer;
    m->Awaiting = false;
    CountResult(m, x);
    Emit(m, std::move(x));
}

bool IsAnswerTo(const LineFrame &f, const LineFrame &request) {
    const uint8_t fn = request.Bytes[1];
    return f.Bytes.size() >= 2 && f.Bytes[0] == request.Bytes[0] &&
           (f.Bytes[1] == fn || f.Bytes[1] == (fn | kExceptionBit));
}

void CloseAnswer(LineMonitor *m, LineFrame f) {
    Exchange x;
    x.Request = m->Request;
    x.Answer = std::move(f);
    m->Awaiting = false;
    DecodeRequest(&x);
    x.ResponseUs = std::max<int64_t>(0, x.Answer.StartUs - x.Request.EndUs);
    const int32_t expected =
        ImpliedFrameLength(x.Answer.Bytes.data(), static_cast<int32_t>(x.Answer.Bytes.size()), true, x.Function);
    if (!x.Answer.CrcOk || (expected > 0 && static_cast<size_t>(expected) != x.Answer.Bytes.size())) {
        x.Result = ExchangeResult::BadCrc;
    } else if ((x.Answer.Bytes[1] & kExceptionBit) != 0) {
        x.Result = ExchangeResult::Exception;
        x.ExceptionCode = x.Answer.Bytes[2];
    } else {
        x.Result = ExchangeResult::Answered;
        DecodeAnswer(&x);
    }
    CountResult(m, x);
    Emit(m, std::move(x));
}

bool IsRequest(const LineFrame &f) {
    const int32_t n = static_cast<int32_t>(f.Bytes.size());
    return f.CrcOk && n >= 2 && ImpliedFrameLength(f.Bytes.data(), n, false, f.Bytes[1]) == n;
}

void CloseFrame(LineMonitor *m, LineFrame f) {
    ++m->Frames;
    if (m->Awaiting && IsAnswerTo(f, m->Request)) {
        CloseAnswer(m, std::move(f));
        return;
    }
    if (m->Awaiting) {
        EndWait(m);
    }
    if (IsRequest(f)) {
        if (f.Bytes[0] == 0) {
            Exchange x;
            x.Request = std::move(f);
            DecodeRequest(&x);
            x.Result = ExchangeResult::Broadcast;
            Emit(m, std::move(x));
            return;
        }
        m->Awaiting = true;
        m->Request = std::move(f);
        ++m->Stats[m->Request.Bytes[0]].Requests;
        return;
    }
    ++m->StrayFrames;
    Exchange x;
    x.Station = f.Bytes.empty() ? 0 : f.Bytes[0];
    x.Function = f.Bytes.size() < 2 ? 0 : f.Bytes[1];
    x.Answer = std::move(f);
    x.Result = ExchangeResult::Stray;
    Emit(m, std::move(x));
}

constexpr int32_t kMaxReadings = 3;

// Where the pending bytes may end, most likely reading first: an answer to
// the waiting request, a request, or an answer to a request not heard (the
// monitor started late, another station answers).
int32_t Readings(const LineMonitor &m, const uint8_t *p, int32_t n, int32_t out[kMaxReadings]) {
    int32_t count = 0;
    if (n < 2) {
        return 0;
    }
    if (m.Awaiting) {
        const uint8_t fn = m.Request.Bytes[1];
        if (p[0] == m.Request.Bytes[0] && (p[1] == fn || p[1] == (fn | kExceptionBit))) {
            out[count++] = ImpliedFrameLength(p, n, true, fn);
        }
    }
    out[count++] = ImpliedFrameLength(p, n, false, p[1]);
    out[count++] = ImpliedFrameLength(p, n, true, static_cast<uint8_t>(p[1] & ~kExceptionBit));
    return count;
}

// Cuts one frame off the pending bytes by its implied length; false when
// none can be cut yet.
int32_t Readings(const LineMonitor &m, int32_t out[kMaxReadings]) {
    return Readings(m, m.Pending.data(), static_cast<int32_t>(m.Pending.size()), out);
}

// The first offset past 0 at which the pending bytes hold a whole frame
// whose CRC checks, or 0: where to pick up after bytes no reading takes (a
// frame heard from its middle, noise, a frame torn by a long gap).
size_t FindFrameStart(const LineMonitor &m) {
    const int32_t n = static_cast<int32_t>(m.Pending.size());
    for (int32_t k = 1; k + kExceptionFrame <= n; ++k) {
        int32_t lengths[kMaxReadings] = {0, 0, 0};
        const uint8_t *p = m.Pending.data() + k;
        const int32_t readings = Readings(m, p, n - k, lengths);
        for (int32_t i = 0; i < readings; ++i) {
            if (lengths[i] > 0 && lengths[i] <= n - k && CrcChecks(p, lengths[i])) {
                return static_cast<size_t>(k);
            }
        }
    }
    return 0;
}

bool CutByLength(LineMonitor *m) {
    int32_t lengths[kMaxReadings] = {0, 0, 0};
    const int32_t readings = Readings(*m, lengths);
    const int32_t n = static_cast<int32_t>(m->Pending.size());
    for (int32_t i = 0; i < readings; ++i) {
        if (lengths[i] > 0 && n >= lengths[i] && CrcChecks(m->Pending.data(), lengths[i])) {
            CloseFrame(m, TakeFrame(m, static_cast<size_t>(lengths[i])));
            return true;
        }
    }
    const bool answerOfNoLength = m->Awaiting && readings == kMaxReadings && lengths[0] < 0;
    for (int32_t i = 0; i < readings && !answerOfNoLength; ++i) {
        if (lengths[i] == 0) {
            return false; // the likelier reading needs more bytes
        }
        if (lengths[i] > 0) {
            if (n > lengths[i]) {
                CloseFrame(m, TakeFrame(m, static_cast<size_t>(lengths[i])));
                return true;
            }
            return false;
        }
    }
    // An answer whose length its head does not tell ends at the next whole
    // frame or at the silence.
    const size_t start = readings > 0 ? FindFrameStart(*m) : 0;
    if (start > 0 || n >= kMaxFrame) {
        CloseFrame(m, TakeFrame(m, start > 0 ? start : static_cast<size_t>(n)));
        return true;
    }
    return false;
}

// The pending bytes fall short of the length their likeliest reading
// implies.
bool Incomplete(const LineMonitor &m) {
    int32_t lengths[kMaxReadings] = {0, 0, 0};
    const int32_t readings = Readings(m, lengths);
    for (int32_t i = 0; i < readings; ++i) {
        if (lengths[i] >= 0) {
            return lengths[i] == 0 || static_cast<size_t>(lengths[i]) > m.Pending.size();
        }
    }
    return m.Pending.size() < 2;
}

void CloseBySilence(LineMonitor *m) {
    if (!m->Pending.empty()) {
        CloseFrame(m, TakeFrame(m, m->Pending.size()));
    }
}

} // namespace

const char *ExchangeResultName(ExchangeResult result) {
    switch (result) {
    case ExchangeResult::Answered:
        return "answer";
    case ExchangeResult::Exception:
        return "exception";
    case ExchangeResult::BadCrc:
        return "crc-error";
    case ExchangeResult::NoAnswer:
        return "no-answer";
    case ExchangeResult::Broadcast:
        return "broadcast";
    case ExchangeResult::Stray:
        break;
    }
    return "stray";
}

int32_t ImpliedFrameLength(const uint8_t *bytes, int32_t n, bool answer, uint8_t function) {
    if (n < 2) {
        return 0;
    }
    if (answer && (bytes[1] & kExceptionBit) != 0) {
        return kExceptionFrame;
    }
    switch (function) {
    case MB_FC_READ_COILS:
    case MB_FC_READ_DISCRETE_INPUTS:
    case MB_FC_READ_HOLDING_REGISTERS:
    case MB_FC_READ_INPUT_REGISTERS:
        if (!answer) {
            return kFixedFrame;
        }
        return n < kCountedHead ? 0 : kCountedHead + bytes[2] + kCrcLen;
    case MB_FC_WRITE_SINGLE_COIL:
    case MB_FC_WRITE_SINGLE_REGISTER:
        return kFixedFrame;
    case MB_FC_WRITE_MULTIPLE_COILS:
    case MB_FC_WRITE_MULTIPLE_REGISTERS:
        if (answer) {
            return kFixedFrame;
        }
        return n < kWriteHead ? 0 : kWriteHead + bytes[kWriteHead - 1] + kCrcLen;
    default:
        return OtherFrameLength(bytes, n, answer, function);
    }
}

std::string FunctionWords(uint8_t function) {
    switch (function) {
    case MB_FC_READ_COILS:
        return "read coils";
    case MB_FC_READ_DISCRETE_INPUTS:
        return "read discrete inputs";
    case MB_FC_READ_HOLDING_REGISTERS:
        return "read holding registers";
    case MB_FC_READ_INPUT_REGISTERS:
        return "read input registers";
    case MB_FC_WRITE_SINGLE_COIL:
        return "write single coil";
    case MB_FC_WRITE_SINGLE_REGISTER:
        return "write single register";
    case MB_FC_WRITE_MULTIPLE_COILS:
        return "write multiple coils";
    case MB_FC_WRITE_MULTIPLE_REGISTERS:
        return "write multiple registers";
    case kFcReadExceptionStatus:
        return "read exception status";
    case kFcDiagnostics:
        return "diagnostics";
    case kFcCommEventCounter:
        return "get comm event counter";
    case kFcCommEventLog:
        return "get comm event log";
    case kFcReportServerId:
        return "report server id";
    case kFcMaskWrite:
        return "mask write register";
    case kFcReadWriteMultiple:
        return "read/write multiple registers";
    case kFcEncapsulated:
        return "read device identification";
    default:
        return "function " + std::to_string(function);
    }
}

const char *TableOfFunction(uint8_t function) {
    switch (function) {
    case MB_FC_READ_COILS:
    case MB_FC_WRITE_SINGLE_COIL:
    case MB_FC_WRITE_MULTIPLE_COILS:
        return "coil";
    case MB_FC_READ_DISCRETE_INPUTS:
        return "di";
    case MB_FC_READ_HOLDING_REGISTERS:
    case MB_FC_WRITE_SINGLE_REGISTER:
    case MB_FC_WRITE_MULTIPLE_REGISTERS:
        return "hr";
    case MB_FC_READ_INPUT_REGISTERS:
        return "ir";
    default:
        return "";
    }
}

void MonitorInit(LineMonitor *m, int64_t gapUs, int64_t answerTimeoutUs) {
    *m = LineMonitor();
    m->GapUs = gapUs;
    m->AnswerTimeoutUs = answerTimeoutUs;
}

void MonitorFeed(LineMonitor *m, const uint8_t *bytes, int32_t n, int64_t nowUs) {
    if (n <= 0) {
        return;
    }
    MonitorIdle(m, nowUs);
    if (m->Pending.empty()) {
        m->PendingStartUs = nowUs;
    }
    m->Pending.insert(m->Pending.end(), bytes, bytes + n);
    m->LastByteUs = nowUs;
    while (!m->Pending.empty() && CutByLength(m)) {
    }
}

int64_t MonitorFrameEndsAt(const LineMonitor *m) {
    return m->LastByteUs + (Incomplete(*m) ? std::max(m->GapUs, kIncompleteGapUs) : m->GapUs);
}

void MonitorIdle(LineMonitor *m, int64_t nowUs) {
    if (!m->Pending.empty() && nowUs >= MonitorFrameEndsAt(m)) {
        CloseBySilence(m);
    }
    if (m->Awaiting && m->Pending.empty() && nowUs - m->Request.EndUs >= m->AnswerTimeoutUs) {
        EndWait(m);
    }
}

void MonitorFinish(LineMonitor *m) {
    CloseBySilence(m);
    if (m->Awaiting) {
        EndWait(m);
    }
}

} // namespace host
