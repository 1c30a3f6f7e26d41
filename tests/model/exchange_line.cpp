// The runner's simulated line and slave, its cases and their generator.
#include "exchange_line.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "model_rw.h"

namespace xline {

// Simulates a serial line with a Modbus slave behind it, on a clock of its own, and turns test
// cases into text and back. The driver under test calls through the port record a Line fills in; a
// write reaches Write, which picks the step for that write, has Serve build the slave's answer,
// bends it as the step's fault says and queues the bytes with arrival times. Read, Pause and Write
// move the clock, and Read hands out what has arrived by then. Each port call, pause and purge is
// logged as an event. GenerateCase draws a case from a seed, and FormatCase and ParseCase carry it
// as one line of text.
Line *Line::current = nullptr;

namespace {

// Both time-outs are in simulated milliseconds, so a case with many of them still runs without
// real waiting.
constexpr int64_t kResponseTimeoutMs = 50; // a read with the settings pointer
constexpr int64_t kCharTimeoutMs = 5;      // a read without: the gap that ends an answer
constexpr uint32_t kSpaceCoils = 0;
constexpr uint32_t kSpaceDiscrete = 1;
constexpr uint32_t kSpaceHolding = 2;
constexpr uint32_t kSpaceInput = 3;

// Indexed by the Fault value, so the names must stand in the enum's order; the assertion below
// checks just their count. They are also the words of the text form, so renaming one makes saved
// cases that use it fail to parse.
const char *const kFaultNames[] = {"good",  "badcrc", "station", "function", "echo",   "exception",
                                   "short", "long",   "split",   "stray",    "noise",  "silent",
                                   "lost",  "late",   "dup",     "unsent",   "chatter"};
static_assert(sizeof kFaultNames / sizeof kFaultNames[0] == static_cast<size_t>(Fault::Count), "names");

// The SplitMix64 step: a fixed, stateless scramble. The same input gives the same output on every
// run, which is what lets a case replay with identical slave data and noise.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A repeatable generator whose output is also its next state. Each draw moves the sequence on, so
// adding, removing or reordering draws anywhere changes the case that a given seed produces; cases
// saved as text are not affected.
struct Rng {
    uint64_t state;
    uint64_t Next() { return state = Mix(state); }
    // With n of 0 it returns 0 without drawing, so the sequence does not advance.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    // Chance(0) is false and Chance(100) is true whatever is drawn, yet both still use up one
    // draw.
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    template <typename T, size_t N> T Pick(const T (&items)[N]) { return items[Below(N)]; }
};

Bytes ExceptionAnswer(uint8_t station, uint8_t function, uint8_t code) {
    Bytes a{station, static_cast<uint8_t>(function | 0x80), code};
    AppendCrc(a);
    return a;
}

// Replaces the last two bytes with a fresh checksum after a byte was changed, so the fault gets
// past a CRC check and has to be found by the content. Anything shorter than a checksum is left
// alone.
void Recrc(Bytes &a) {
    if (a.size() >= 2) {
        a.resize(a.size() - 2);
        AppendCrc(a);
    }
}

} // namespace

// The low byte goes first, as Modbus RTU sends it. In that order the CRC over a whole frame,
// checksum included, comes to 0, which is the test Serve makes on a request.
void AppendCrc(Bytes &b) {
    const uint16_t crc = model::Crc16(b.data(), static_cast<int32_t>(b.size()));
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
}

// ---------------------------------------------------------------------------
// The line.

Line::Line(const Case &c) : case_(c) {
    port_.base.Handle = 1000;
    port_.base.Prepare = &OnPrepare;
    port_.base.SetBusy = &OnBusy;
    port_.base.ReadBytes = &OnRead;
    port_.base.WriteBytes = &OnWrite;
    port_.line = this;
    current = this;
}

// Copies the bytes, since the buffer belongs to the caller and may be reused before the events are
// compared.
void Line::Log(char kind, int32_t arg, int32_t result, bool settings, const uint8_t *bytes, int32_t len) {
    Event e{kind, arg, result, settings, {}};
    if (bytes != nullptr && len > 0) {
        e.bytes.assign(bytes, bytes + len);
    }
    out_.events.push_back(std::move(e));
}

int32_t MBRTU_CALL Line::OnPrepare(CommPort *p, int32_t arg) {
    // The callbacks get the address of `base` and cast it back to the record around it, which
    // needs `base` to stay the first member of PortRecord.
    Line *self = reinterpret_cast<PortRecord *>(p)->line;
    self->DropArrived(); // a port drops waiting input before a call's first request
    self->Log('P', arg, 1, false, nullptr, 0);
    return 1;
}

int32_t MBRTU_CALL Line::OnBusy(CommPort *p, int32_t flag) {
    reinterpret_cast<PortRecord *>(p)->line->Log('B', flag, 1, false, nullptr, 0);
    return 1;
}

int32_t MBRTU_CALL Line::OnRead(CommPort *p, const LinkSettings *s, uint8_t *buf, int32_t n) {
    Line *self = reinterpret_cast<PortRecord *>(p)->line;
    // The read runs before the logging, so that the event can hold the result and the bytes
    // delivered.
    const int32_t got = self->Read(s != nullptr, buf, n);
    self->Log('R', n, got, s != nullptr, buf, got);
    return got;
}

int32_t MBRTU_CALL Line::OnWrite(CommPort *p, const LinkSettings *s, const uint8_t *buf, int32_t n) {
    Line *self = reinterpret_cast<PortRecord *>(p)->line;
    const int32_t sent = self->Write(buf, n);
    // Logs all n bytes of the request even when the Unsent fault accepted fewer; the result field
    // shows how many went.
    self->Log('W', n, sent, s != nullptr, buf, n);
    return sent;
}

void Line::Pause(uint32_t ms) {
    now_ += ms;
    Log('S', static_cast<int32_t>(ms), 0, false, nullptr, 0);
}

void Line::Purge(uint32_t flags) {
    if ((flags & model::kPurgeReceive) != 0) {
        DropArrived();
    }
    Log('Z', static_cast<int32_t>(flags), 0, false, nullptr, 0);
}

// Skips just the bytes whose time has come. Those still under way stay queued, so a late answer
// can turn up after a purge or a Prepare, as on a real line. The loop may stop at the first later
// byte because input_ is sorted by time.
void Line::DropArrived() {
    while (head_ < input_.size() && input_[head_].t <= now_) {
        ++head_;
    }
}

void Line::Arrive(int64_t t, const Bytes &bytes) {
    for (uint8_t b : bytes) {
        // Inserts behind bytes with the same time, so the bytes of one call, which share a time,
        // keep their order, and a later call at the same millisecond follows them. The search
        // starts at head_ to leave consumed bytes alone. A new answer can land in the middle of
        // queued chatter.
        const auto at = std::upper_bound(input_.begin() + static_cast<std::ptrdiff_t>(head_), input_.end(), t,
                                         [](int64_t when, const Arrival &a) { return when < a.t; });
        input_.insert(at, Arrival{t, b});
    }
}

// Waits for the first byte up to the time-out the call chose, then takes
// bytes as long as each follows within the inter-character time-out.
int32_t Line::Read(bool settings, uint8_t *buf, int32_t n) {
    if (n <= 0) {
        return 0;
    }
    const int64_t timeout = settings ? kResponseTimeoutMs : kCharTimeoutMs;
    if (head_ >= input_.size() || input_[head_].t > now_) {
        // The limit is inclusive: a byte due exactly when the time-out ends is still received.
        // Otherwise the full time-out is spent and the read returns 0.
        if (head_ < input_.size() && input_[head_].t <= now_ + timeout) {
            now_ = input_[head_].t;
        } else {
            now_ += timeout;
            return 0;
        }
    }
    int32_t got = 0;
    while (got < n && head_ < input_.size()) {
        if (input_[head_].t <= now_) {
            // The gap is measured from the clock, not from the previous byte. With the clock at
            // 10, a byte due at 15 is joined to the read and one due at 16 ends it; had the caller
            // come at 12, the byte at 16 would be joined as well. The clock is not moved for the
            // gap that ends a read.
            buf[got++] = input_[head_++].b;
        } else if (input_[head_].t <= now_ + kCharTimeoutMs) {
            now_ = input_[head_].t;
        } else {
            break;
        }
    }
    return got;
}

// Carries out one request and queues what comes back. Steps are matched by the running number of
// the write, so resends use up steps too, and writes beyond the list get a default Step. It
// returns n for every fault except Unsent.
int32_t Line::Write(const uint8_t *buf, int32_t n) {
    const size_t index = writes_++;
    ++out_.writes;
    const Step step = index < case_.steps.size() ? case_.steps[index] : Step{};
    if (step.fault == Fault::Unsent) {
        // A short write: 0 to n - 1 bytes are accepted, such as 3 for n = 8 and param 19. The
        // slave sees nothing and the clock stands still.
        return n > 0 ? static_cast<int32_t>(step.param % static_cast<uint32_t>(n)) : 0;
    }
    now_ += 1; // the request on the line
    const Bytes request(buf, buf + n);
    // Silent and Exception leave the slave's data as it was. With Lost the request is carried out
    // and just the answer disappears, so a resend writes a second time.
    const bool execute = step.fault != Fault::Silent && step.fault != Fault::Exception;
    Bytes answer = Serve(request, execute);
    // An empty answer means a broadcast or a request whose length or CRC is wrong. Past this point
    // the request has at least four bytes, so request[0] and request[1] exist.
    if (answer.empty() || step.fault == Fault::Silent || step.fault == Fault::Lost) {
        return n;
    }
    if (step.fault == Fault::Exception) {
        // Takes the place of whatever Serve answered, with an exception code from 1 to 4.
        answer = ExceptionAnswer(request[0], request[1], static_cast<uint8_t>(1 + step.param % 4));
        if ((step.param >> 8) % 6 == 0) {
            // From station 0, its first byte ahead of the rest by a little
            // more than the failure pause: a hunt of one read (below 1667
            // bit/s) fails on it, and the rest, read after the pause, looks
            // like a whole exception answer but is not one.
            answer = ExceptionAnswer(0, request[1], static_cast<uint8_t>(1 + step.param % 4));
            const int64_t at = std::max(now_ + 1, slaveFreeAt_);
            Arrive(at, Bytes(answer.begin(), answer.begin() + 1));
            // The rest follows 6 to 8 ms behind the first byte, more than kCharTimeoutMs. For
            // param 0x0600, 6 % 6 is 0, so this branch is taken, with code 1 and a gap of 6 ms.
            // The slave counts as busy for the longest of the gaps.
            Arrive(at + 6 + (step.param >> 12) % 3, Bytes(answer.begin() + 1, answer.end()));
            slaveFreeAt_ = at + 8;
            return n;
        }
    }
    // The slave answers one request at a time: an answer starts no earlier than the one before it,
    // so the answer to a resend queues behind a late first one.
    int64_t start = std::max(now_ + 1, slaveFreeAt_);
    const uint32_t p = step.param;
    switch (step.fault) {
    case Fault::BadCrc:
        // XOR with 1 to 255 cannot leave the byte as it was, so the checksum is sure to be wrong.
        // The parity of p picks which of its two bytes is hit.
        answer[answer.size() - 1 - p % 2] ^= static_cast<uint8_t>(1 + p % 255);
        break;
    case Fault::Station:
        // Adding 1 to 254 modulo 256 cannot give the same station again, though it can give 0:
        // station 2 plus 254 wraps to 0.
        answer[0] = static_cast<uint8_t>(answer[0] + 1 + p % 254);
        Recrc(answer);
        break;
    case Fault::Function:
        // Changes at least one of the low seven bits and clears the top one, so the result is
        // neither the function asked for nor an exception.
        answer[1] = static_cast<uint8_t>((answer[1] ^ (1 + p % 0x7E)) & 0x7F);
        Recrc(answer);
        break;
    case Fault::Echo:
        // Hits a byte between the function and the checksum. The shortest answer, an exception of
        // 5 bytes, leaves exactly one such byte, at index 2, so the modulus is at least 1.
        answer[2 + p % (answer.size() - 4)] ^= static_cast<uint8_t>(1 + (p >> 4) % 255);
        Recrc(answer);
        break;
    case Fault::Short:
        // Keeps between one byte and all but the last.
        answer.resize(1 + p % (answer.size() - 1));
        break;
    case Fault::Long:
        for (uint32_t i = 0; i <= p % 8; ++i) {
            answer.push_back(static_cast<uint8_t>(Mix(p + i)));
        }
        break;
    case Fault::Late:
        // 20 to 219 ms more, so some answers still fall within kResponseTimeoutMs and others come
        // after the master has given up.
        start += 20 + p % 200;
        break;
    default:
        break;
    }
    if (step.fault == Fault::Stray) {
        Bytes stray;
        for (uint32_t i = 0; i <= p % 14; ++i) {
            // Every fifth byte is the request's own station, so that a search for the start of the
            // answer meets false starts. Queued before the answer at the same time, the 1 to 14
            // stray bytes are read first.
            stray.push_back(i % 5 == 4 ? request[0] : static_cast<uint8_t>(Mix(p * 31 + i)));
        }
        Arrive(start, stray);
    }
    if (step.fault == Fault::Split) {
        // Both parts hold at least one byte. The gaps lie on either side of the time-outs: 5 ms
        // can be bridged within one read, 6 ms ends a read that was waiting for the bytes, and 70
        // ms outlasts the response time-out.
        const size_t cut = 1 + p % (answer.size() - 1);
        static const int64_t kGaps[] = {1, 3, 5, 6, 12, 40, 70};
        const int64_t gap = kGaps[(p >> 8) % 7];
        Arrive(start, Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(cut)));
        Arrive(start + gap, Bytes(answer.begin() + static_cast<std::ptrdiff_t>(cut), answer.end()));
        slaveFreeAt_ = start + gap;
        return n;
    }
    Arrive(start, answer);
    slaveFreeAt_ = start;
    if (step.fault == Fault::Noise) {
        Bytes noise;
        for (uint32_t i = 0; i <= p % 6; ++i) {
            noise.push_back(static_cast<uint8_t>(Mix(p + 77 * i)));
        }
        // Comes 1 to 120 ms after the answer and does not hold the slave up, so it can fall into
        // the answer to a later request.
        Arrive(start + 1 + (p >> 3) % 120, noise);
    } else if (step.fault == Fault::Duplicate) {
        // One time in three the copy follows in the same millisecond and joins the answer in one
        // read; otherwise it comes 1 to 150 ms later and may meet the next request.
        const int64_t again = start + (p % 3 == 0 ? 0 : 1 + (p >> 2) % 150);
        Arrive(again, answer);
        slaveFreeAt_ = again;
    } else if (step.fault == Fault::Chatter) {
        // 200 to 599 bytes, one a millisecond: the line does not fall quiet for kCharTimeoutMs
        // while they last, so a read ends by filling its buffer.
        for (int64_t i = 0; i < 200 + p % 400; ++i) {
            Arrive(start + 1 + i, Bytes{static_cast<uint8_t>(Mix(p + static_cast<uint64_t>(i)))});
        }
    }
    return n;
}

// ---------------------------------------------------------------------------
// The slave: standard Modbus answers from data that tell their address,
// 32-bit registers when the case says so.

uint32_t Line::Value(uint32_t space, uint32_t address) const {
    const auto it = out_.stored.find(space << 16 | address);
    if (it != out_.stored.end()) {
        return it->second;
    }
    const uint64_t h = Mix(case_.seed * 4 + space) ^ Mix(address * 0x10001ull + space);
    if (space == kSpaceCoils || space == kSpaceDiscrete) {
        return static_cast<uint32_t>(Mix(h) & 1);
    }
    return static_cast<uint32_t>(Mix(h) & (case_.wide ? 0xFFFFFFFFu : 0xFFFFu));
}

// Called for coils and holding registers alone; discrete inputs and input registers keep their
// computed values.
void Line::Store(uint32_t space, uint32_t address, uint32_t value) { out_.stored[space << 16 | address] = value; }

// Checks a request as a slave would and returns the whole answer, or nothing where a slave keeps
// quiet. It answers for whichever station is addressed. With execute false the checks and the
// answer are the same but nothing is stored.
Bytes Line::Serve(const Bytes &request, bool execute) {
    const int32_t n = static_cast<int32_t>(request.size());
    if (n < 4 || model::Crc16(request.data(), n) != 0) {
        return {};
    }
    const uint8_t station = request[0];
    const uint8_t function = request[1];
    const Bytes body(request.begin(), request.end() - 2);
    const uint32_t start = body.size() >= 4 ? static_cast<uint32_t>(body[2] << 8 | body[3]) : 0;
    const uint32_t word = body.size() >= 6 ? static_cast<uint32_t>(body[4] << 8 | body[5]) : 0;
    const uint32_t regBytes = case_.wide ? 4 : 2;
    Bytes answer{station, function};
    auto refuse = [&](uint8_t code) { return station == 0 ? Bytes{} : ExceptionAnswer(station, function, code); };
    // Comes before the function is looked at, so a request too short for an address and a quantity
    // gets exception 3 even when its function is unknown.
    if (body.size() < 6) {
        return refuse(3);
    }
    switch (function) {
    case 1:
    case 2: {
        // A bad quantity is reported as 3 before the address range is looked at, which gives 2. A
        // range may end at 65536 exclusive: address 65535 with one bit is accepted.
        if (word < 1 || word > 2000) {
            return refuse(3);
        }
        if (start + word > 65536) {
            return refuse(2);
        }
        Bytes data((word + 7) / 8, 0);
        for (uint32_t i = 0; i < word; ++i) {
            if (Value(function == 1 ? kSpaceCoils : kSpaceDiscrete, start + i) != 0) {
                // The first bit goes into the lowest bit of the first byte; 9 bits take 2 bytes,
                // with the unused bits 0.
                data[i / 8] = static_cast<uint8_t>(data[i / 8] | 1 << (i % 8));
            }
        }
        answer.push_back(static_cast<uint8_t>(data.size()));
        answer.insert(answer.end(), data.begin(), data.end());
        break;
    }
    case 3:
    case 4: {
        // The limits keep an answer within the 256 bytes of an RTU frame: 62 wide registers make
        // 248 data bytes plus 5, or 253, while 63 would make 257.
        if (word < 1 || word > (case_.wide ? 62u : 125u)) {
            return refuse(3);
        }
        if (start + word > 65536) {
            return refuse(2);
        }
        answer.push_back(static_cast<uint8_t>(word * regBytes));
        for (uint32_t i = 0; i < word; ++i) {
            const uint32_t v = Value(function == 3 ? kSpaceHolding : kSpaceInput, start + i);
            for (int32_t b = static_cast<int32_t>(regBytes) - 1; b >= 0; --b) {
                answer.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
        }
        break;
    }
    case 5:
        if (word != 0xFF00 && word != 0) {
            return refuse(3);
        }
        if (execute) {
            Store(kSpaceCoils, start, word != 0 ? 1 : 0);
        }
        answer = body;
        break;
    case 6:
        if (execute) {
            // The word has 16 bits, so on a wide slave the upper half of the register becomes 0.
            Store(kSpaceHolding, start, word);
        }
        answer = body;
        break;
    case 15:
    case 16: {
        const bool coils = function == 15;
        // For 61 wide registers the request is 244 data bytes plus 9, or 253; one more would make
        // 257, past the frame limit of 256.
        const uint32_t limit = coils ? 1968 : (case_.wide ? 61 : 123);
        const uint32_t bytes = coils ? (word + 7) / 8 : word * regBytes;
        // The size test must come before body[6] is read. All checks are done before the first
        // Store, so a refused request changes nothing.
        if (word < 1 || word > limit || body.size() < 7 || body[6] != bytes || body.size() != 7 + bytes) {
            return refuse(3);
        }
        if (start + word > 65536) {
            return refuse(2);
        }
        for (uint32_t i = 0; execute && i < word; ++i) {
            if (coils) {
                Store(kSpaceCoils, start + i, (body[7 + i / 8] >> (i % 8)) & 1);
            } else {
                uint32_t v = 0;
                for (uint32_t b = 0; b < regBytes; ++b) {
                    v = v << 8 | body[7 + regBytes * i + b];
                }
                Store(kSpaceHolding, start + i, v);
            }
        }
        // The answer repeats the station, function, start and quantity, without the data.
        answer.assign(body.begin(), body.begin() + 6);
        break;
    }
    default:
        return refuse(1);
    }
    if (station == 0) {
        return {}; // a broadcast is carried out and never answered
    }
    AppendCrc(answer);
    return answer;
}

// ---------------------------------------------------------------------------
// Cases as text, one line: replayable with --case, and pasted into
// tests/model/regressions.txt.

std::string FormatCase(const Case &c) {
    std::ostringstream s;
    char buf[64];
    std::snprintf(buf, sizeof buf, "seed=%" PRIu32 " baud=%d retry=%d blk=%d wide=%d", c.seed, c.baud, c.retry,
                  c.blockLen, c.wide ? 1 : 0);
    s << buf;
    for (const Call &call : c.calls) {
        std::snprintf(buf, sizeof buf, " | %c %016" PRIx64 " %d %" PRIu32,
                      call.direction == PLC_READ    ? 'r'
                      : call.direction == PLC_WRITE ? 'w'
                                                    : 'x',
                      call.addr, call.count, call.valueSeed);
        s << buf;
    }
    // Written even without faults, because ParseCase takes the last part to be the steps and would
    // otherwise mistake the last call for them.
    s << " |";
    for (size_t i = 0; i < c.steps.size(); ++i) {
        if (c.steps[i].fault != Fault::Good) {
            s << ' ' << i << '=' << kFaultNames[static_cast<size_t>(c.steps[i].fault)] << '/' << c.steps[i].param;
        }
    }
    return s.str();
}

// Reads what FormatCase wrote. The case is built in a local and copied at the end, so *out is
// untouched when it returns false.
bool ParseCase(const std::string &text, Case *out) {
    Case c;
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t bar; (bar = text.find('|', from)) != std::string::npos; from = bar + 1) {
        parts.push_back(text.substr(from, bar - from));
    }
    parts.push_back(text.substr(from));
    if (parts.size() < 2) {
        return false;
    }
    int wide = 0;
    if (std::sscanf(parts[0].c_str(), " seed=%" SCNu32 " baud=%d retry=%d blk=%d wide=%d", &c.seed, &c.baud, &c.retry,
                    &c.blockLen, &wide) != 5) {
        return false;
    }
    c.wide = wide != 0;
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        Call call;
        char dir = 0;
        if (std::sscanf(parts[i].c_str(), " %c %" SCNx64 " %d %" SCNu32, &dir, &call.addr, &call.count,
                        &call.valueSeed) != 4) {
            return false;
        }
        // A direction letter other than r and w becomes 2, the odd direction GenerateCall also
        // makes.
        call.direction = dir == 'r' ? PLC_READ : dir == 'w' ? PLC_WRITE : 2;
        c.calls.push_back(call);
    }
    std::istringstream steps(parts.back());
    std::string item;
    while (steps >> item) {
        const size_t eq = item.find('=');
        const size_t slash = item.find('/');
        if (eq == std::string::npos || slash == std::string::npos) {
            return false;
        }
        const size_t index = std::stoul(item.substr(0, eq));
        const std::string name = item.substr(eq + 1, slash - eq - 1);
        size_t kind = 0;
        while (kind < static_cast<size_t>(Fault::Count) && name != kFaultNames[kind]) {
            ++kind;
        }
        // The bound on the index keeps a mistyped number from growing the list without limit in
        // the resize below.
        if (kind == static_cast<size_t>(Fault::Count) || index > 100000) {
            return false;
        }
        // Indexes that were left out become default steps; if an index is given twice, the last
        // one counts.
        if (c.steps.size() <= index) {
            c.steps.resize(index + 1);
        }
        c.steps[index] = Step{static_cast<Fault>(kind), static_cast<uint16_t>(std::stoul(item.substr(slash + 1)))};
    }
    *out = c;
    return true;
}

std::string FormatEvent(const Event &e) {
    char head[48];
    switch (e.kind) {
    case 'R':
        std::snprintf(head, sizeof head, "read %d%s -> %d", e.arg, e.settings ? " (settings)" : "", e.result);
        break;
    // The unusual case is the one marked: a read with settings, or a write without them.
    case 'W':
        std::snprintf(head, sizeof head, "write %d%s -> %d", e.arg, e.settings ? "" : " (no settings)", e.result);
        break;
    case 'P':
        std::snprintf(head, sizeof head, "Prepare(%d)", e.arg);
        break;
    case 'B':
        std::snprintf(head, sizeof head, "SetBusy(%d)", e.arg);
        break;
    case 'S':
        std::snprintf(head, sizeof head, "pause %d ms", e.arg);
        break;
    default:
        // Names a single flag; any other value, a combination included, prints as a question mark.
        std::snprintf(head, sizeof head, "purge %s", e.arg == 8 ? "receive" : e.arg == 4 ? "transmit" : "?");
        break;
    }
    std::string s = head;
    if (!e.bytes.empty()) {
        s += ":";
        char b[4];
        for (size_t i = 0; i < e.bytes.size() && i < 24; ++i) {
            std::snprintf(b, sizeof b, " %02X", e.bytes[i]);
            s += b;
        }
        if (e.bytes.size() > 24) {
            s += " ...";
        }
    }
    return s;
}

// Builds the caller's buffer for a call from valueSeed alone, so the text form need not hold the
// values. A count of 0 or less leaves just the canaries.
std::vector<uint16_t> InitialBuffer(const Call &call) {
    const size_t n = static_cast<size_t>(call.count > 0 ? call.count : 0);
    std::vector<uint16_t> values(n + kCanaries);
    Rng rng{call.valueSeed};
    const uint32_t style = rng.Below(4);
    for (size_t i = 0; i < values.size(); ++i) {
        if (i >= n || call.direction == PLC_READ) {
            // Fills the words past the count, and the whole buffer of a read, with a pattern that
            // depends on the position, so a word that was overwritten or moved stands out.
            values[i] = static_cast<uint16_t>(0xC3A5 ^ i);
        } else if (style == 0) {
            values[i] = static_cast<uint16_t>(rng.Below(2));
        } else if (style == 1) {
            // Half the values are 0 and the rest lie between 1 and 0xFFFF, so zero and nonzero
            // words mix evenly.
            values[i] = static_cast<uint16_t>(rng.Chance(50) ? 0 : 1 + rng.Below(0xFFFF));
        } else {
            values[i] = static_cast<uint16_t>(rng.Next());
        }
    }
    return values;
}

// ---------------------------------------------------------------------------
// The generator: every kind and table, offsets at the ends of the 16- and
// 24-bit ranges, counts at the protocol's limits and the block lengths',
// stations 0 and 255, every fault.

namespace {

// Packs the tag from the low byte up: station, kind, area type, bit, table, then 24 bits of
// offset. Station 1, kind 'W', area 0, bit 0xFF, table '4' and offset 100 give 00006434ff005701.
uint64_t MakeAddr(uint8_t station, uint8_t kind, uint8_t areaType, uint8_t bit, uint8_t table, uint32_t offset) {
    return static_cast<uint64_t>(station) | static_cast<uint64_t>(kind) << 8 | static_cast<uint64_t>(areaType) << 16 |
           static_cast<uint64_t>(bit) << 24 | static_cast<uint64_t>(table) << 32 |
           static_cast<uint64_t>(offset & 0xFFFFFF) << 40;
}

int32_t PickCount(Rng &rng, int32_t blockLen) {
    static const int32_t kEdges[] = {1,   2,   3,   7,   8,   9,   15,  16,  17,   61,   62,   63,   122, 123,
                                     124, 125, 126, 127, 128, 250, 255, 256, 1967, 1968, 1969, 2000, 2001};
    switch (rng.Below(10)) {
    case 0:
        return rng.Pick(kEdges);
    case 1:
        // One below to one above one, two or three blocks, where splitting into requests changes:
        // for a block of 125 that is 124 to 126, 249 to 251 or 374 to 376.
        return blockLen * static_cast<int32_t>(1 + rng.Below(3)) + static_cast<int32_t>(rng.Below(3)) - 1;
    case 2:
        return static_cast<int32_t>(rng.Below(300));
    case 3:
        return static_cast<int32_t>(rng.Below(2600));
    case 4:
        // Counts of 0, -1 and -2, which ask for nothing.
        return rng.Chance(50) ? 0 : -static_cast<int32_t>(rng.Below(3));
    case 5:
    case 6:
        return 1 + static_cast<int32_t>(rng.Below(2));
    default:
        return 1 + static_cast<int32_t>(rng.Below(40));
    }
}

uint32_t PickOffset(Rng &rng) {
    switch (rng.Below(8)) {
    case 0:
        // The last 140 addresses below 65536, so that longer transfers cross the end of the 16-bit
        // range.
        return 65536 - 1 - rng.Below(140);
    case 1:
        return 0xFFFFFF - rng.Below(40);
    case 2:
        return rng.Below(1 << 24);
    case 3:
        return 65536 + rng.Below(200);
    default:
        return rng.Below(2000);
    }
}

Call GenerateCall(Rng &rng, int32_t blockLen, uint8_t station) {
    // An entry listed more than once is drawn that much more often.
    static const uint8_t kKinds[] = {
        'X', 'X', MBKIND_ALIGNED_BIT, MBKIND_ALIGNED_BIT, MBKIND_DWORD, MBKIND_DWORD, 'W', 'W', 'W', 'B', 'D'};
    static const uint8_t kBitTables[] = {'0', '1', '5', 'F'};
    static const uint8_t kRegTables[] = {'3', '4', '4', '6', 'G', 'X'};
    static const uint8_t kOddTables[] = {0, '2', 'A', 0xFF};
    Call call;
    const uint8_t kind = rng.Pick(kKinds);
    const bool bits = kind == 'X' || kind == MBKIND_ALIGNED_BIT;
    uint8_t table = bits ? rng.Pick(kBitTables) : rng.Pick(kRegTables);
    if (rng.Chance(6)) {
        // Pairs the kind with a table of the other sort, or with a value found in neither list.
        table = rng.Chance(50) ? rng.Pick(kOddTables) : (bits ? rng.Pick(kRegTables) : rng.Pick(kBitTables));
    }
    // 0xFF stands for no bit. Register kinds often get a bit from 0 to 15; now and then a call
    // gets one from 16 to 254, outside a 16-bit register.
    uint8_t bit = 0xFF;
    if (!bits && rng.Chance(35)) {
        bit = static_cast<uint8_t>(rng.Below(16));
    } else if (rng.Chance(4)) {
        bit = static_cast<uint8_t>(16 + rng.Below(239));
    }
    const uint8_t areaType = rng.Chance(8) ? 88 : (rng.Chance(3) ? static_cast<uint8_t>(rng.Below(256)) : 0);
    call.direction = rng.Chance(50) ? PLC_WRITE : PLC_READ;
    if (rng.Chance(1)) {
        call.direction = 2;
    }
    call.count = PickCount(rng, blockLen);
    if (bit != 0xFF && rng.Chance(70)) {
        // Replaces the count for most calls with a bit, usually by 1 to 20.
        call.count = 1 + static_cast<int32_t>(rng.Below(rng.Chance(80) ? 20 : 300));
    }
    call.addr = MakeAddr(station, kind, areaType, bit, table, PickOffset(rng));
    if (rng.Chance(1)) {
        call.addr = UINT64_C(0xFFFFFFFFFFFFFFFF);
    }
    call.valueSeed = static_cast<uint32_t>(rng.Next());
    return call;
}

Step GenerateStep(Rng &rng) {
    static const Fault kFaults[] = {Fault::BadCrc,    Fault::Station,   Fault::Function,  Fault::Echo,
                                    Fault::Echo,      Fault::Exception, Fault::Exception, Fault::Short,
                                    Fault::Long,      Fault::Split,     Fault::Stray,     Fault::Noise,
                                    Fault::Silent,    Fault::Lost,      Fault::Late,      Fault::Late,
                                    Fault::Duplicate, Fault::Duplicate, Fault::Unsent,    Fault::Chatter};
    Step s;
    s.fault = rng.Pick(kFaults);
    if (s.fault == Fault::Chatter && rng.Chance(70)) {
        s.fault = Fault::Noise; // long streams are slow: rarer
    }
    s.param = static_cast<uint16_t>(rng.Next());
    return s;
}

} // namespace

Case GenerateCase(uint64_t seed) {
    Rng rng{seed};
    static const int32_t kBauds[] = {300,   600,   1200,  2400,   4800, 9600, 9600, 9600,
                                     19200, 38400, 57600, 115200, 2500, 5000, 7500, 15000};
    static const int32_t kBlocks[] = {1, 2, 3, 7, 8, 9, 16, 31, 61, 62, 63, 120, 122, 123, 124, 125, 126, 127, 255};
    static const int32_t kRetries[] = {-1, 0, 1, 1, 2, 2, 3, 3, 3, 4, 6};
    Case c;
    // The seed for the slave's data, drawn from the generator. It is the one FormatCase prints, so
    // giving it to GenerateCase does not rebuild the case; the text line does.
    c.seed = static_cast<uint32_t>(rng.Next());
    c.baud = rng.Pick(kBauds);
    c.retry = rng.Pick(kRetries);
    c.blockLen = rng.Chance(70) ? rng.Pick(kBlocks) : 1 + static_cast<int32_t>(rng.Below(255));
    c.wide = rng.Chance(20);
    const uint8_t station = rng.Chance(7) ? 0 : rng.Chance(4) ? 255 : static_cast<uint8_t>(1 + rng.Below(254));
    const uint32_t calls = 1 + rng.Below(3);
    for (uint32_t i = 0; i < calls; ++i) {
        // One call in ten goes to station 1 instead of the case's station, so a case can mix
        // stations or put a broadcast next to a normal call.
        c.calls.push_back(GenerateCall(rng, c.blockLen, rng.Chance(90) ? station : 1));
    }
    for (const Call &call : c.calls) {
        // Makes the slave wide more often when a call uses double words, while still leaving some
        // such calls to a 16-bit slave.
        c.wide = c.wide || (static_cast<uint8_t>(call.addr >> 8) == MBKIND_DWORD && rng.Chance(60));
    }
    if (c.calls.size() > 1 && rng.Chance(40)) {
        c.calls[1].addr = c.calls[0].addr; // the same address again: a late answer would pass for it
        c.calls[1].count = c.calls[0].count;
    }
    static const uint32_t kRates[] = {0, 5, 20, 40, 70};
    // The chance in percent that a step is a fault, drawn once per case, so some cases run without
    // faults and others are mostly faults. At most 23 steps are made, and writes after them get a
    // default Step.
    const uint32_t rate = rng.Pick(kRates);
    const uint32_t steps = rng.Below(24);
    for (uint32_t i = 0; i < steps; ++i) {
        c.steps.push_back(rng.Chance(rate) ? GenerateStep(rng) : Step{});
    }
    return c;
}

} // namespace xline
