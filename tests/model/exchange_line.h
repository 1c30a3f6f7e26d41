// The differential runner's line: a case (calls, settings and a script of
// what the slave does with each request), a simulated line with simulated
// time that plays it to whoever drives the port, and a record of every call
// made on the port and of every pause and purge. Both sides of a comparison
// get a fresh line of the same case, so they see the same answers as long as
// they make the same calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mbrtu/host.h"

namespace xline {

using Bytes = std::vector<uint8_t>;

// What the slave does with one request: its answer as it should be, or one
// of the faults a line and a slave give.
enum class Fault : uint8_t {
    Good,
    BadCrc,    // one CRC byte changed
    Station,   // another station's byte, valid CRC
    Function,  // another function code, same length, valid CRC
    Echo,      // start, value or quantity changed, valid CRC (a read: a data byte)
    Exception, // a whole exception answer; the request is not carried out
    Short,     // the answer cut short
    Long,      // bytes behind the answer
    Split,     // the answer in two pieces, a gap between them
    Stray,     // bytes before the answer
    Noise,     // bytes some time after the answer
    Silent,    // the request is not carried out, nothing comes
    Lost,      // carried out, the answer is lost
    Late,      // carried out, answered late
    Duplicate, // the answer comes twice
    Unsent,    // the port's write reports fewer bytes; nothing reaches the slave
    Chatter,   // after the answer, a long stream of bytes
    Count
};

struct Step {
    Fault fault = Fault::Good;
    uint16_t param = 0;
};

struct Call {
    int32_t direction = PLC_READ;
    uint64_t addr = 0;
    int32_t count = 0;
    uint32_t valueSeed = 0;
};

struct Case {
    uint32_t seed = 0; // the slave's data
    int32_t baud = 9600;
    int32_t retry = 3;
    int32_t blockLen = 127;
    bool wide = false; // the slave's registers are 32 bits wide
    std::vector<Call> calls;
    std::vector<Step> steps; // by request written, in order; later ones are Good
};

std::string FormatCase(const Case &c);
bool ParseCase(const std::string &text, Case *out);
Case GenerateCase(uint64_t seed);

// One call on the port, a pause or a purge.
struct Event {
    char kind; // P prepare, B busy, W write, R read, S pause, Z purge
    int32_t arg;
    int32_t result;
    bool settings;
    Bytes bytes;
    bool operator==(const Event &o) const {
        return kind == o.kind && arg == o.arg && result == o.result && settings == o.settings && bytes == o.bytes;
    }
};
std::string FormatEvent(const Event &e);

// What one side did with a case.
struct Outcome {
    std::vector<Event> events;
    std::vector<int32_t> results;
    std::vector<std::vector<uint16_t>> buffers; // each call's buffer afterwards, values past the count included
    std::map<uint32_t, uint32_t> stored;        // what the slave stored, by space << 16 | address
    int64_t writes = 0;
};

// The host's buffer before a call: the values to write, or the pattern a
// read must overwrite, and canaries past the count.
std::vector<uint16_t> InitialBuffer(const Call &call);
constexpr int32_t kCanaries = 8;

class Line {
public:
    explicit Line(const Case &c);
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    CommPort *Port() { return &port_.base; }
    void Pause(uint32_t ms);
    void Purge(uint32_t flags);
    Outcome &Result() { return out_; }

    static Line *current; // the line the OS hooks reach

private:
    struct PortRecord {
        CommPort base;
        Line *line;
    };
    struct Arrival {
        int64_t t;
        uint8_t b;
    };
    static int32_t MBRTU_CALL OnPrepare(CommPort *p, int32_t arg);
    static int32_t MBRTU_CALL OnBusy(CommPort *p, int32_t flag);
    static int32_t MBRTU_CALL OnRead(CommPort *p, const LinkSettings *s, uint8_t *buf, int32_t n);
    static int32_t MBRTU_CALL OnWrite(CommPort *p, const LinkSettings *s, const uint8_t *buf, int32_t n);
    void Log(char kind, int32_t arg, int32_t result, bool settings, const uint8_t *bytes, int32_t len);
    int32_t Read(bool settings, uint8_t *buf, int32_t n);
    int32_t Write(const uint8_t *buf, int32_t n);
    void Arrive(int64_t t, const Bytes &bytes);
    void DropArrived();
    // The slave: carries out a request and gives its answer (empty for none).
    Bytes Serve(const Bytes &request, bool execute);
    uint32_t Value(uint32_t space, uint32_t address) const;
    void Store(uint32_t space, uint32_t address, uint32_t value);

    const Case &case_;
    PortRecord port_;
    std::vector<Arrival> input_;
    size_t head_ = 0;
    int64_t now_ = 0;
    int64_t slaveFreeAt_ = 0;
    size_t writes_ = 0;
    Outcome out_;
};

void AppendCrc(Bytes &b);

} // namespace xline
