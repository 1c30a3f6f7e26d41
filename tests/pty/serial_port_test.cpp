// The host's serial CommPort on pseudo-terminals: a pty is a real terminal
// device, so settings, reads, writes and purges act as on a serial line. The
// test plays the slave on the master side of the pair. These tests wait on
// a real line, so they live apart from the unit tests.
#include <gtest/gtest.h>

#include <pty.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_port.h"
#include "cli/map_file.h"
#include "module/module_loader.h"
#include "port/serial_port.h"
#include "temp_dir.h"
#include "platform/platform.h"

namespace {

using host::SerialConfig;
using host::SerialPort;

// Short time-outs: a silent line ends a read quickly; nothing asserts on
// durations.
constexpr int32_t kQuickResponseMs = 30;
constexpr int32_t kPatientMs = 2000;

class PtyPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        path_ = ttyname(slave_);
    }
    void TearDown() override {
        host::SerialClose(&port_);
        if (trace_ != nullptr) {
            std::fclose(trace_);
        }
        std::free(traceText_);
        if (master_ >= 0) {
            close(master_);
        }
        close(slave_);
    }

    void Open(SerialConfig config) {
        std::string error;
        ASSERT_TRUE(host::SerialOpen(&port_, path_, config, &error)) << error;
    }

    // Opens the port with its trace written to memory; Traced() closes the
    // port and gives the trace.
    void OpenTraced(SerialConfig config) {
        trace_ = open_memstream(&traceText_, &traceSize_);
        ASSERT_NE(trace_, nullptr);
        config.Trace = trace_;
        Open(config);
    }
    std::string Traced() {
        host::SerialClose(&port_);
        std::fclose(trace_);
        trace_ = nullptr;
        return std::string(traceText_, traceSize_);
    }

    // Bytes waiting for the port, as the terminal counts them.
    int Pending() const {
        int n = 0;
        ioctl(slave_, FIONREAD, &n);
        return n;
    }

    // Writes on the slave's side of the line while the port is idle and
    // waits until the terminal holds all of it, so that a following read
    // sees it in one piece. Fails the test when it never does.
    void Send(const std::vector<uint8_t> &bytes) {
        const int before = Pending();
        Put(bytes);
        EXPECT_TRUE(WaitFor([&] { return Pending() >= before + static_cast<int>(bytes.size()); }))
            << "the terminal holds " << Pending() << " of " << before + static_cast<int>(bytes.size()) << " bytes";
    }

    // Writes on the slave's side of the line while the port may be reading:
    // the reader takes the bytes as they arrive, so nothing is waited for
    // here (the terminal's count would never add up).
    void Put(const std::vector<uint8_t> &bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // True once `cond` holds, false when it has not within kPatientMs.
    template <typename Cond> static bool WaitFor(Cond cond) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatientMs);
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            sched_yield();
        }
        return true;
    }

    std::vector<uint8_t> Receive(size_t n) {
        std::vector<uint8_t> bytes(n);
        size_t got = 0;
        WaitFor([&] {
            const ssize_t r = read(master_, bytes.data() + got, n - got);
            got += r > 0 ? static_cast<size_t>(r) : 0;
            return got == n;
        });
        bytes.resize(got);
        return bytes;
    }

    int32_t Read(const LinkSettings *settings, uint8_t *buf, int32_t n) {
        return port_.Port.ReadBytes(&port_.Port, settings, buf, n);
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    SerialPort port_;
    LinkSettings link_{};
    FILE *trace_ = nullptr;
    char *traceText_ = nullptr;
    size_t traceSize_ = 0;
};

SerialConfig Quick() {
    SerialConfig c;
    c.ResponseTimeoutMs = kQuickResponseMs;
    c.CharTimeoutMs = kQuickResponseMs;
    return c;
}

struct LineCase {
    int32_t baud;
    char parity;
    int32_t stop;
    speed_t speed;
    tcflag_t parityBits;
    tcflag_t stopBits;
};

TEST_F(PtyPair, AppliesRawLineSettings) {
    const LineCase cases[] = {
        {9600, 'E', 1, B9600, PARENB, 0},
        {19200, 'N', 2, B19200, 0, CSTOPB},
        {115200, 'O', 1, B115200, PARENB | PARODD, 0},
        {1200, 'E', 2, B1200, PARENB, CSTOPB},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + c.parity + std::to_string(c.stop));
        SerialConfig config;
        config.BaudRate = c.baud;
        config.Parity = c.parity;
        config.StopBits = c.stop;
        Open(config);
        termios t{};
        ASSERT_EQ(tcgetattr(slave_, &t), 0);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // A pty keeps PARODD but clears PARENB whatever is asked: parity
        // enable is checked on the attributes the port builds, below.
        EXPECT_EQ(t.c_cflag & PARODD, c.parityBits & PARODD);
        EXPECT_EQ(t.c_cflag & CSTOPB, c.stopBits);
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_GE(port_.Port.Handle, 0);
        host::SerialClose(&port_);
    }
}

TEST(SerialTermios, EnablesAndChecksParity) {
    struct Case {
        char parity;
        tcflag_t cflag;
        tcflag_t iflag;
    };
    const Case cases[] = {{'N', 0, 0}, {'E', PARENB, INPCK}, {'O', PARENB | PARODD, INPCK}};
    for (const Case &c : cases) {
        SerialConfig config;
        config.Parity = c.parity;
        termios t{};
        t.c_cflag = PARENB | PARODD | CS7 | CRTSCTS; // what a previous user may have left
        t.c_iflag = INPCK;
        host::SerialMakeTermios(config, &t);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.cflag) << c.parity;
        EXPECT_EQ(t.c_iflag & INPCK, c.iflag) << c.parity;
        EXPECT_EQ(t.c_cflag & (CSIZE | CRTSCTS), static_cast<tcflag_t>(CS8)) << c.parity;
    }
}

// The C library checks PARENB after a change and calls it refused when a
// pty dropped it, which it does from the second change on.
TEST_F(PtyPair, ReopensWithParityOnAPseudoTerminal) {
    for (int i = 0; i < 3; ++i) {
        SerialConfig config;
        config.Parity = i == 1 ? 'O' : 'E';
        Open(config);
        host::SerialClose(&port_);
    }
}

TEST_F(PtyPair, RefusesBadSettingsAndDevices) {
    struct Bad {
        int32_t baud;
        char parity;
        int32_t stop;
        const char *says;
    };
    const Bad cases[] = {
        {9601, 'E', 1, "unsupported baud rate 9601"},
        {9600, 'M', 1, "parity must be N, E or O"},
        {9600, 'E', 3, "stop bits must be 1 or 2"},
    };
    for (const Bad &c : cases) {
        SerialConfig config;
        config.BaudRate = c.baud;
        config.Parity = c.parity;
        config.StopBits = c.stop;
        std::string error;
        EXPECT_FALSE(host::SerialOpen(&port_, path_, config, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(host::SerialOpen(&port_, "/nonexistent/ttyS99", SerialConfig{}, &error));
    EXPECT_NE(error.find("cannot open /nonexistent/ttyS99"), std::string::npos) << error;
    EXPECT_FALSE(host::SerialOpen(&port_, "/dev/null", SerialConfig{}, &error));
    EXPECT_NE(error.find("not a serial device"), std::string::npos) << error;
    EXPECT_FALSE(port_.Connected);
}

TEST(CharTimeout, FollowsTheBaudRateAboveTheFloor) {
    struct Case {
        int32_t baud;
        int32_t ms;
    };
    // 16.5 bit times, rounded up: 300 -> 55, 600 -> 27.5 -> 28, 1200 -> 13.75
    // -> 14, 2400 -> 6.9 -> 7; from 4800 on below the 5 ms floor.
    const Case cases[] = {{300, 55}, {600, 28},  {1200, 14}, {2400, 7},   {4800, 5},
                          {9600, 5}, {19200, 5}, {38400, 5}, {115200, 5}, {0, 5}};
    for (const Case &c : cases) {
        EXPECT_EQ(host::CharTimeoutForBaud(c.baud), c.ms) << c.baud;
    }
}

// The allowance adds what each kind of line does to the slave's own gaps:
// 16 characters of 11 bits (at least 10 ms), then a USB adapter's timer
// and frame (16 ms where not known), or a device server's 100 ms.
TEST(GapAllowance, AddsWhatEachKindOfLineDoesToTheSlavesGaps) {
    using host::LineKind;
    struct Case {
        LineKind kind;
        int32_t latency;
        int32_t baud;
        int32_t ms;
    };
    const Case cases[] = {
        {LineKind::Uart, 0, 9600, 19},     // 176 bits at 9600: 18.3 ms, rounded up
        {LineKind::Uart, 0, 115200, 10},   // the floor
        {LineKind::Usb, 16, 9600, 36},     // 19 + 16 + 1
        {LineKind::Usb, 1, 115200, 12},    // a lowered timer
        {LineKind::Usb, 0, 19200, 27},     // a timer the system does not show: 16 ms
        {LineKind::Unknown, 0, 9600, 36},  // as a USB adapter at 16 ms
        {LineKind::Unknown, 0, 0, 27},     // no rate: the floor
        {LineKind::Network, 0, 9600, 119}, // 19 + 100
        {LineKind::Network, 0, 115200, 110},
    };
    for (const Case &c : cases) {
        const host::LineShape shape{c.kind, c.latency, ""};
        EXPECT_EQ(host::GapAllowanceMs(shape, c.baud), c.ms) << static_cast<int>(c.kind) << " " << c.baud;
    }
}

// A device tree as Linux lays it out under /sys/class/tty, in a temporary
// directory.
class DeviceTree : public ::testing::Test {
protected:
    void Device(const std::string &tty, const std::string &bus, const char *latency = nullptr) {
        const std::filesystem::path device = dir_.Path() / "class" / "tty" / tty / "device";
        std::filesystem::create_directories(device);
        std::filesystem::create_directory_symlink("../../../../bus/" + bus, device / "subsystem");
        if (latency != nullptr) {
            dir_.Write("class/tty/" + tty + "/device/latency_timer", latency);
        }
    }
    host::LineShape Shape(const std::string &tty) { return host::DescribeTty(dir_.Path().string(), tty); }
    testfs::TempDir dir_;
};

TEST_F(DeviceTree, TellsUartsUsbAdaptersAndTheirLatencyTimers) {
    using host::LineKind;
    Device("ttyUSB0", "usb-serial", "16\n");
    Device("ttyUSB1", "usb-serial"); // an adapter without a timer
    Device("ttyACM0", "usb");
    Device("ttyS0", "platform");
    Device("ttyAMA0", "amba");
    struct Case {
        const char *tty;
        LineKind kind;
        int32_t latency;
    };
    const Case cases[] = {
        {"ttyUSB0", LineKind::Usb, 16},    {"ttyUSB1", LineKind::Usb, 0},  {"ttyACM0", LineKind::Usb, 0},
        {"ttyS0", LineKind::Uart, 0},      {"ttyAMA0", LineKind::Uart, 0}, {"pts/3", LineKind::Unknown, 0},
        {"ttyUSB9", LineKind::Unknown, 0}, {"", LineKind::Unknown, 0},
    };
    for (const Case &c : cases) {
        const host::LineShape shape = Shape(c.tty);
        EXPECT_EQ(shape.Kind, c.kind) << c.tty;
        EXPECT_EQ(shape.LatencyMs, c.latency) << c.tty;
    }
    EXPECT_EQ(Shape("ttyUSB0").LatencyPath, (dir_.Path() / "class/tty/ttyUSB0/device/latency_timer").string());
}

TEST_F(DeviceTree, LowersAWritableLatencyTimerAndSetsItBack) {
    Device("ttyUSB0", "usb-serial", "16\n");
    host::LineShape shape = Shape("ttyUSB0");
    int32_t restore = 0;
    EXPECT_EQ(host::LowerLatencyTimer(&shape, &restore), "latency timer lowered from 16 to 1 ms, set back on close");
    EXPECT_EQ(shape.LatencyMs, 1);
    EXPECT_EQ(restore, 16);
    EXPECT_EQ(Shape("ttyUSB0").LatencyMs, 1);
    host::RestoreLatencyTimer(shape.LatencyPath, restore);
    EXPECT_EQ(Shape("ttyUSB0").LatencyMs, 16);

    // Where the system does not let the timer be written, it stays, and the
    // note says how to lower it.
    host::LineShape fixed{host::LineKind::Usb, 16, (dir_.Path() / "absent" / "latency_timer").string()};
    const std::string note = host::LowerLatencyTimer(&fixed, &restore);
    EXPECT_NE(note.find("latency timer 16 ms; "), std::string::npos) << note;
    EXPECT_NE(note.find("a udev rule can set it to 1"), std::string::npos) << note;
    EXPECT_EQ(fixed.LatencyMs, 16);
    EXPECT_EQ(restore, 0);
}

// A whole exception answer to the request sent ends the read of the rest at
// once, without waiting out the allowance; an answer cut short is recorded
// with what came and the silence that ended it, a whole one is not.
TEST_F(PtyPair, ExceptionEndsTheReadAndAShortAnswerIsRecorded) {
    SerialConfig config = Quick();
    config.CharTimeoutMs = kPatientMs; // a wait that would show
    Open(config);
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    uint8_t buf[8] = {};
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    Send(fake::Hex("01 83 02 C0 F1"));
    ASSERT_EQ(Read(&link_, buf, 1), 1);
    const uint64_t polls = port_.PollCalls;
    EXPECT_EQ(Read(nullptr, buf + 1, 6), 4);
    EXPECT_EQ(port_.PollCalls, polls) << "the read waited for more after the exception";
    EXPECT_EQ(port_.LastRest.Wanted, 0);

    host::SerialClose(&port_);
    config.CharTimeoutMs = kQuickResponseMs;
    Open(config);
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    Send(fake::Hex("01 03 02 12"));
    ASSERT_EQ(Read(&link_, buf, 1), 1);
    EXPECT_EQ(Read(nullptr, buf + 1, 6), 3);
    EXPECT_EQ(port_.LastRest.Got, 4);
    EXPECT_EQ(port_.LastRest.Wanted, 7);
    EXPECT_GE(port_.LastRest.SilenceUs, kQuickResponseMs * 1000);

    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    EXPECT_EQ(port_.LastRest.Wanted, 0); // a new request, a new record
    Send(fake::Hex("01 03 02 12 34 B5 33"));
    ASSERT_EQ(Read(&link_, buf, 1), 1);
    EXPECT_EQ(Read(nullptr, buf + 1, 6), 6);
    EXPECT_EQ(port_.LastRest.Wanted, 0);
}

TEST_F(PtyPair, ReadReturnsZeroOnSilence) {
    Open(Quick());
    uint8_t buf[8] = {};
    EXPECT_EQ(Read(&link_, buf, 1), 0); // hunt, no request outstanding
    uint8_t request[] = {0x01, 0x03, 0x00, 0x64, 0x00, 0x0A, 0x84, 0x12};
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request, 8), 8);
    EXPECT_EQ(Read(&link_, buf, 1), 0);  // hunt after a request
    EXPECT_EQ(Read(nullptr, buf, 8), 0); // rest after a failed hunt
}

TEST_F(PtyPair, ReadReturnsAShortCountWhenInputStops) {
    Open(Quick());
    Send({0x01, 0x83, 0x02});
    uint8_t buf[24] = {};
    EXPECT_EQ(Read(nullptr, buf, 24), 3);
    EXPECT_EQ(buf[0], 0x01);
    EXPECT_EQ(buf[1], 0x83);
    EXPECT_EQ(buf[2], 0x02);
}

TEST_F(PtyPair, TakesWhatHasArrivedInOneRead) {
    Open(Quick());
    std::vector<uint8_t> burst(100);
    for (size_t i = 0; i < burst.size(); ++i) {
        burst[i] = static_cast<uint8_t>(i);
    }
    Send(burst);
    uint8_t buf[100] = {};
    EXPECT_EQ(Read(nullptr, buf, 100), 100);
    EXPECT_EQ(port_.ReadCalls, 1u);
    EXPECT_EQ(buf[99], 99);
}

TEST_F(PtyPair, CollectsAFullCountAcrossChunks) {
    SerialConfig config = Quick();
    config.CharTimeoutMs = kPatientMs; // a chunk waits for the test thread, not the clock
    Open(config);
    const std::vector<std::vector<uint8_t>> chunks = {{0x03, 0x14, 0x00}, {0x01, 0x02, 0x03, 0x04}, {0x05, 0x06}};
    std::thread slave([&] {
        for (const auto &chunk : chunks) {
            Put(chunk);
            EXPECT_TRUE(WaitFor([&] { return Pending() == 0; })) << "the port never took the chunk";
        }
    });
    uint8_t buf[9] = {};
    const int32_t got = Read(nullptr, buf, 9);
    slave.join();
    EXPECT_EQ(got, 9);
    EXPECT_EQ(buf[8], 0x06);
    EXPECT_GE(port_.ReadCalls, 1u);
    // One read per chunk, and one look before waiting: the rest of an answer
    // has mostly arrived with its first byte, so it is taken without a poll.
    EXPECT_LE(port_.ReadCalls, chunks.size() + 1);
}

TEST_F(PtyPair, HuntThenRestReadsOneResponse) {
    Open(Quick());
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    EXPECT_EQ(Receive(8), request);
    Send(fake::Hex("7F 01 03 02 12 34 B5 33"));
    uint8_t byte = 0;
    ASSERT_EQ(Read(&link_, &byte, 1), 1);
    EXPECT_EQ(byte, 0x7F); // a stray byte: the hunt reads on
    ASSERT_EQ(Read(&link_, &byte, 1), 1);
    EXPECT_EQ(byte, 0x01);
    uint8_t rest[6] = {};
    ASSERT_EQ(Read(nullptr, rest, 6), 6);
    EXPECT_EQ(fake::ToHex(std::vector<uint8_t>(rest, rest + 6)), "03 02 12 34 B5 33");
}

// How the test's slave puts an answer on the line: byte i at i * everyUs
// from its start, and a pause of pauseUs before byte pauseAt (none at 0);
// only the first `sent` bytes of it.
struct Pacing {
    int64_t everyUs;
    int32_t pauseAt;
    int64_t pauseUs;
    int32_t sent;
};

// Writes the bytes of `answer` on the slave's side at the times `pacing`
// gives, counted from now, as a slave behind a real line does.
std::thread PaceOut(int fd, const std::vector<uint8_t> &answer, const Pacing &pacing) {
    return std::thread([fd, answer, pacing] {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (int32_t i = 0; i < pacing.sent; ++i) {
            const int64_t atNs =
                (i * pacing.everyUs + (pacing.pauseAt > 0 && i >= pacing.pauseAt ? pacing.pauseUs : 0)) * 1000;
            timespec at{start.tv_sec + static_cast<time_t>((start.tv_nsec + atNs) / 1000000000),
                        static_cast<long>((start.tv_nsec + atNs) % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
            if (write(fd, &answer[static_cast<size_t>(i)], 1) != 1) {
                return;
            }
        }
    });
}

// The answer to a read of 20 registers comes at the line's rate: the port
// sleeps for the wire time of what is still to come and takes it in a read
// or two, instead of waking for every byte. The gap allowance is still
// judged: a slave that leaves gaps shorter than it is read whole, a pause of
// more than twice the allowance ends the answer there (at most one sleep
// passes before the port sees a pause), and so does an answer that stops;
// the record says how many bytes came and how long the line then kept
// silent, at least the allowance.
TEST_F(PtyPair, AnAnswerAtTheLinesRateIsReadInAFewWakeUps) {
    constexpr int64_t kCharUs9600 = 1146; // 11 bits at 9600 bit/s
    constexpr int32_t kAllowanceMs = 20;
    struct Case {
        const char *name;
        int32_t allowanceMs; // 0: the port's own, for the line
        Pacing pacing;
        int32_t got;       // of the 45 bytes, station byte included
        uint64_t maxWaits; // polls and sleeps of the hunt and the rest, 0: not counted
    };
    const Case cases[] = {
        {"at the line's rate", 0, {kCharUs9600, 0, 0, 45}, 45, 4},
        {"a slave that leaves gaps under the allowance", kAllowanceMs, {10000, 0, 0, 45}, 45, 0},
        {"a pause of 2.5 allowances after 10 bytes", kAllowanceMs, {kCharUs9600, 10, 50000, 45}, 10, 0},
        {"an answer that stops after 20 bytes", kAllowanceMs, {kCharUs9600, 0, 0, 20}, 20, 0},
    };
    const std::vector<uint8_t> request = fake::Hex("01 03 00 00 00 14 45 C5");
    std::vector<uint8_t> answer{0x01, 0x03, 0x28};
    for (int i = 0; i < 42; ++i) {
        answer.push_back(static_cast<uint8_t>(i));
    }
    // One answer paced out and read; the port's waits for it.
    const auto readPaced = [&](const Case &c) {
        SerialConfig config;
        config.BaudRate = 9600;
        config.CharTimeoutMs = c.allowanceMs;
        Open(config);
        EXPECT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
        EXPECT_EQ(Receive(8), request);
        const uint64_t waits = port_.PollCalls + port_.SleepCalls;
        std::thread slave = PaceOut(master_, answer, c.pacing);
        uint8_t buf[45] = {};
        const int32_t hunt = Read(&link_, buf, 1);
        const int32_t rest = Read(nullptr, buf + 1, 44);
        slave.join();
        const uint64_t taken = port_.PollCalls + port_.SleepCalls - waits;
        EXPECT_EQ(hunt, 1);
        EXPECT_EQ(rest + 1, c.got);
        EXPECT_TRUE(std::equal(buf, buf + std::max(rest + 1, 1), answer.begin()));
        if (c.got < 45) {
            EXPECT_EQ(port_.LastRest.Got, c.got);
            EXPECT_EQ(port_.LastRest.Wanted, 45);
            EXPECT_GE(port_.LastRest.SilenceUs, c.allowanceMs * 1000);
        } else {
            EXPECT_EQ(port_.LastRest.Wanted, 0);
        }
        host::SerialClose(&port_);
        tcflush(slave_, TCIOFLUSH); // what came after a pause
        return taken;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t waits = readPaced(c);
        // A loaded machine (a sanitizer build among parallel tests) can pace
        // the slave late, and a late byte is a pause the port then reads
        // chunk by chunk, as it should: the fewest of three tries is counted.
        for (int again = 0; c.maxWaits > 0 && waits > c.maxWaits && again < 2; ++again) {
            waits = std::min(waits, readPaced(c));
        }
        if (c.maxWaits > 0) {
            EXPECT_LE(waits, c.maxWaits);
        }
    }
}

// A write only queues the request on a plain line: no tcdrain, and the
// response time-out counts from the end of the request's wire time (at
// 1200 bit/s 8 bytes take 73 ms), not from the write's return.
TEST_F(PtyPair, TheResponseTimeOutCountsFromTheRequestsEndOnTheWire) {
    SerialConfig config = Quick();
    config.BaudRate = 1200;
    Open(config);
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    uint8_t byte = 0;
    EXPECT_EQ(Read(&link_, &byte, 1), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(73 + kQuickResponseMs));
    EXPECT_EQ(port_.Drains, 0u);
}

TEST_F(PtyPair, TraceShowsEachFrameOnOneLine) {
    OpenTraced(Quick());
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    Send(fake::Hex("01 03 02 12 34 B5 33"));
    uint8_t buf[8] = {};
    ASSERT_EQ(Read(&link_, buf, 1), 1);
    ASSERT_EQ(Read(nullptr, buf + 1, 6), 6);
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    EXPECT_EQ(Read(&link_, buf, 1), 0);
    EXPECT_EQ(Read(nullptr, buf, 6), 0);
    const std::string lines = Traced();
    EXPECT_NE(lines.find("-- " + path_ + " 9600 8E1, a line of unknown kind, gap allowance 30 ms (--char-timeout)\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("TX   8: 01 03 00 64 00 01 C5 D5\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("RX   7: 01 03 02 12 34 B5 33  (first byte"), std::string::npos) << lines;
    EXPECT_NE(lines.find("RX   0: no response within 30 ms"), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5) << lines;
}

// A failed call is explained from the bytes of its last request, so the
// port keeps them after the exchange, traced or not, until the next request.
TEST_F(PtyPair, KeepsTheBytesOfTheLastRequestUntilTheNext) {
    Open(Quick());
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    Send(fake::Hex("7F 01 83 02 C0 F1"));
    uint8_t buf[8] = {};
    ASSERT_EQ(Read(&link_, buf, 1), 1);
    ASSERT_EQ(Read(&link_, buf, 1), 1);
    EXPECT_EQ(Read(nullptr, buf + 1, 6), 4); // an exception answer is short
    ASSERT_EQ(port_.ReceivedCount, 6);
    EXPECT_EQ(fake::ToHex(std::vector<uint8_t>(port_.Received, port_.Received + 6)), "7F 01 83 02 C0 F1");
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    EXPECT_EQ(port_.ReceivedCount, 0);
}

// A half-duplex adapter hears its own request; with Echo the port reads it
// back, so the hunt that follows starts at the answer.
TEST_F(PtyPair, EchoIsReadBackBeforeTheAnswer) {
    SerialConfig config = Quick();
    config.Echo = true;
    Open(config);
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    // The adapter hears the request as it goes out, and then the station.
    const auto echoes = [&](const std::vector<uint8_t> &echo) {
        return std::thread([this, request, echo] {
            if (Receive(8) == request) {
                EXPECT_EQ(write(master_, echo.data(), echo.size()), static_cast<ssize_t>(echo.size()));
            }
        });
    };
    std::thread adapter = echoes(request);
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    adapter.join();
    Send(fake::Hex("01 03 02 12 34 B5 33"));
    uint8_t buf[7] = {};
    ASSERT_EQ(Read(&link_, buf, 1), 1);
    ASSERT_EQ(Read(nullptr, buf + 1, 6), 6);
    EXPECT_EQ(fake::ToHex(std::vector<uint8_t>(buf, buf + 7)), "01 03 02 12 34 B5 33");

    adapter = echoes(fake::Hex("01 03 00 E4 00 01 C5 D5"));
    EXPECT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 0);
    adapter.join();
    EXPECT_NE(port_.CallProblem.find("at byte 4: sent 64, heard E4"), std::string::npos) << port_.CallProblem;
    EXPECT_EQ(port_.EchoFailures, 1u);
}

int64_t UsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t).count();
}

// The answer is in before the read starts, so the port hears its last byte
// after `readStarts`; the next request leaves no earlier than 3.5 character
// times (4011 us at 9600 bit/s, 1750 us on a fast line) after that byte. On
// the fast line the wait ends on the clock, not on a timer.
TEST_F(PtyPair, NextRequestWaitsTheSilentIntervalAfterTheLastByteHeard) {
    const struct {
        int32_t baud;
        int64_t silentUs;
    } lines[] = {{9600, 4011}, {921600, 1750}};
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    for (const auto &line : lines) {
        SerialConfig config = Quick();
        config.BaudRate = line.baud;
        Open(config);
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
            EXPECT_EQ(Receive(8), request);
            Send(fake::Hex("01 03 02 12 34 B5 33"));
            const auto readStarts = std::chrono::steady_clock::now();
            uint8_t buf[8] = {};
            ASSERT_EQ(Read(&link_, buf, 1), 1);
            ASSERT_EQ(Read(nullptr, buf + 1, 6), 6);
            ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
            EXPECT_GE(UsSince(readStarts), line.silentUs) << line.baud << " bit/s, round " << round;
            EXPECT_EQ(Receive(8), request);
            Send(fake::Hex("01 03 02 12 34 B5 33"));
            ASSERT_EQ(Read(&link_, buf, 1), 1);
            ASSERT_EQ(Read(nullptr, buf + 1, 6), 6);
        }
        host::SerialClose(&port_);
    }
}

// Bytes that arrive while the port waits for a free line (a late answer of
// another station) end the wait at once: they are read off, and the request
// goes 3.5 character times after them, not when the first wait would have
// ended. Untraced, so that the device's own wait watches the input.
TEST_F(PtyPair, BytesArrivingDuringTheWaitStartTheSilenceAgain) {
    constexpr int64_t kSilentUs = 4011; // at 9600 bit/s
    SerialConfig config = Quick();
    config.BaudRate = 9600;
    Open(config);
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    EXPECT_EQ(Receive(8), request);
    std::chrono::steady_clock::time_point strayAt;
    std::thread stray([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(kSilentUs / 4));
        strayAt = std::chrono::steady_clock::now();
        Put(fake::Hex("02 03 02 00 07"));
    });
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    const auto sentAt = std::chrono::steady_clock::now();
    stray.join();
    ASSERT_EQ(Pending(), 0) << "the stray bytes came after the request (a machine too loaded for this test)";
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(sentAt - strayAt).count(), kSilentUs);
    EXPECT_EQ(Receive(8), request);
}

// The silent interval's wait lowers the thread's timer slack for itself and
// sets back what the thread had, unless the thread keeps its timers on time
// for good (mbhost's): then the 1 us slack stays.
TEST_F(PtyPair, TheWaitSetsBackTheThreadsTimerSlackUnlessKeptOnTime) {
    constexpr int kRuntimeSlackNs = 50000;
    constexpr int kOnTimeSlackNs = 1000;
    Open(Quick());
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    for (const bool keptOnTime : {false, true}) {
        int slackAfter = -1;
        // A thread of its own: the choice is the thread's, and stays with it.
        std::thread caller([&] {
            prctl(PR_SET_TIMERSLACK, kRuntimeSlackNs);
            if (keptOnTime) {
                host::SerialTimersOnTime();
            }
            for (int i = 0; i < 2; ++i) { // the second waits the silent interval
                ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
            }
            slackAfter = prctl(PR_GET_TIMERSLACK);
        });
        caller.join();
        EXPECT_EQ(Receive(16).size(), 16U);
        EXPECT_EQ(slackAfter, keptOnTime ? kOnTimeSlackNs : kRuntimeSlackNs) << "kept on time: " << keptOnTime;
    }
}

// A late answer that nobody read is read off before the next request, shown
// on the trace, and the silence counts from it.
TEST_F(PtyPair, BytesArrivingBeforeARequestAreReadOffAndDelayIt) {
    OpenTraced(Quick());
    Send(fake::Hex("02 03 02 00 07"));
    const auto before = std::chrono::steady_clock::now();
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
    EXPECT_GE(UsSince(before), 4011);
    EXPECT_EQ(Pending(), 0);
    EXPECT_EQ(Receive(8), request);
    const std::string lines = Traced();
    const size_t stale = lines.find("RX   5: 02 03 02 00 07\n");
    EXPECT_NE(stale, std::string::npos) << lines;
    EXPECT_LT(stale, lines.find("TX   8:")) << lines;
}

// After a broadcast no answer comes; the line stays quiet for the
// turnaround delay before the next request, and closing the port waits for
// what is left of it.
TEST_F(PtyPair, BroadcastHoldsTheLineForTheTurnaroundDelay) {
    constexpr int32_t kTurnaroundMs = 40;
    SerialConfig config = Quick();
    config.TurnaroundMs = kTurnaroundMs;
    config.SilentInterval = false; // the turnaround is kept all the same
    Open(config);
    const std::vector<uint8_t> broadcast = fake::Hex("00 06 00 64 00 01 08 04");
    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, broadcast.data(), 8), 8);
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, broadcast.data(), 8), 8);
    EXPECT_GE(UsSince(sent), kTurnaroundMs * 1000);
    sent = std::chrono::steady_clock::now();
    host::SerialClose(&port_);
    EXPECT_GE(UsSince(sent), kTurnaroundMs * 1000 - 1000); // the second write's delay, less its own time
    EXPECT_EQ(Receive(16).size(), 16u);
}

TEST_F(PtyPair, WriteSendsEveryByte) {
    Open(Quick());
    std::vector<uint8_t> frame(264);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 7);
    }
    EXPECT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, frame.data(), 264), 264);
    EXPECT_EQ(Receive(264), frame);
}

TEST_F(PtyPair, DriverPurgeEmptiesTheReceiveQueue) {
    Open(Quick());
    Send({0x01, 0x02, 0x03, 0x04});
    ASSERT_EQ(Pending(), 4);
    MB_PurgeComm(port_.Port.Handle, kPurgeRxClear);
    EXPECT_EQ(Pending(), 0);
    uint8_t buf[4] = {};
    EXPECT_EQ(Read(nullptr, buf, 4), 0);
}

// A late answer to an earlier call, waiting when the next call is prepared,
// never passes for that call's answer: it is read off (and traced) before the
// call's first request or read, by the silent interval's wait when one is due
// (after a broadcast the line is held) or else by a look that does not wait.
// Without a trace the device's own wait before the write sees it first.
TEST_F(PtyPair, APreparedCallDropsALateAnswer) {
    struct Case {
        const char *name;
        bool lineHeld;  // a broadcast went out just before: the wait is due
        bool readFirst; // the call reads before it writes
        bool traced;
    };
    const Case cases[] = {
        {"request on a free line", false, false, true},
        {"request on a held line", true, false, true},
        {"read first", false, true, true},
        {"request on a free line, untraced", false, false, false},
        {"request on a held line, untraced", true, false, false},
    };
    const std::vector<uint8_t> broadcast = fake::Hex("00 06 00 64 00 01 08 04");
    const std::vector<uint8_t> request = fake::Hex("01 03 00 64 00 01 C5 D5");
    const std::vector<uint8_t> answer = fake::Hex("01 03 02 12 34 B5 33");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SerialConfig config = Quick();
        config.TurnaroundMs = kQuickResponseMs;
        if (c.traced) {
            OpenTraced(config);
        } else {
            Open(config);
        }
        if (c.lineHeld) {
            ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, broadcast.data(), 8), 8);
            EXPECT_EQ(Receive(8), broadcast);
        }
        Send(fake::Hex("02 03 02 00 07"));
        port_.Port.Prepare(&port_.Port, 0);
        uint8_t buf[7] = {};
        if (c.readFirst) {
            EXPECT_EQ(Read(&link_, buf, 1), 0);
        } else {
            ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request.data(), 8), 8);
            EXPECT_EQ(Receive(8), request);
            Send(answer);
            ASSERT_EQ(Read(&link_, buf, 1), 1);
            ASSERT_EQ(Read(nullptr, buf + 1, 6), 6);
            EXPECT_EQ(std::vector<uint8_t>(buf, buf + 7), answer);
        }
        EXPECT_EQ(Pending(), 0);
        if (!c.traced) {
            host::SerialClose(&port_);
            continue;
        }
        const std::string lines = Traced();
        EXPECT_NE(lines.find("RX   5: 02 03 02 00 07"), std::string::npos) << lines;
        std::free(traceText_);
        traceText_ = nullptr;
    }
}

TEST_F(PtyPair, ReadFailsWhenTheLineGoesAway) {
    Open(Quick());
    close(master_);
    master_ = -1;
    uint8_t buf[4] = {};
    EXPECT_LT(Read(&link_, buf, 1), 0);
}

// A device that fails is named with the reason, closed, and opened again by
// its path once something is there: an adapter pulled and plugged in again,
// its name a link that follows it (as udev's do).
TEST_F(PtyPair, AFailedDeviceIsNamedAndOpenedAgainAtItsPath) {
    testfs::TempDir dir;
    const std::string link = dir.Prefix() + "ttyUSB-link";
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    std::string error;
    ASSERT_TRUE(host::SerialOpen(&port_, link, Quick(), &error)) << error;
    close(master_); // pulled
    master_ = -1;
    const uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    ASSERT_EQ(port_.Port.Prepare(&port_.Port, 0), 1);
    EXPECT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request, sizeof request), 0);
    EXPECT_FALSE(port_.Connected);
    EXPECT_EQ(port_.CallProblem.find(link + ": the device "), 0u) << port_.CallProblem;
    EXPECT_LT(port_.Port.Handle, 0); // closed at once, so that the adapter can come back under its name
    // Still gone: each call fails at once and says why.
    ASSERT_EQ(port_.Port.Prepare(&port_.Port, 0), 1);
    EXPECT_EQ(port_.CallProblem.find(link + " is gone (the device "), 0u) << port_.CallProblem;
    EXPECT_NE(port_.CallProblem.find("; cannot open " + link + ": "), std::string::npos) << port_.CallProblem;
    EXPECT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request, sizeof request), 0);
    // Back, on another terminal under the same name, with the same settings.
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(ttyname(slave), link.c_str()), 0);
    ASSERT_EQ(port_.Port.Prepare(&port_.Port, 0), 1);
    EXPECT_TRUE(port_.Connected);
    EXPECT_EQ(port_.CallProblem, "");
    EXPECT_EQ(port_.Reconnects, 1u);
    termios t{};
    ASSERT_EQ(tcgetattr(static_cast<int>(port_.Port.Handle), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, request, sizeof request),
              static_cast<int32_t>(sizeof request));
    std::vector<uint8_t> got(sizeof request);
    size_t n = 0;
    WaitFor([&] {
        const ssize_t r = read(master, got.data() + n, got.size() - n);
        n += r > 0 ? static_cast<size_t>(r) : 0;
        return n == got.size();
    });
    EXPECT_EQ(got, std::vector<uint8_t>(request, request + sizeof request));
    host::SerialClose(&port_);
    close(master);
    close(slave);
}

// --- the module, loaded as a runtime loads it, driving this port -------------

constexpr const char *kModulePath = MBRTU_BINARY_DIR "/libModbusRTU_All.so";

constexpr const char *kOneTypeMap = R"(<?xml version="1.0"?>
<map>
  <plc plctype="T" AddrCalcuMode="0" MaxReadLen="64">
    <wordaddr ResCount="1">
      <res Reg="D" Jinzhi="d"><Area AreaType="0" RelReg="4" BaseAddr="0" Range="0 9999"/></res>
    </wordaddr>
  </plc>
  <plc plctype="U"/>
</map>
)";

TEST(ModuleLoader, FindsPlcInitAndSaysWhyWhenItCannot) {
    host::Module module;
    std::string error;
    ASSERT_TRUE(host::ModuleOpen(&module, kModulePath, &error)) << error;
    EXPECT_NE(module.Init, nullptr);
    host::ModuleClose(&module);
    EXPECT_FALSE(host::ModuleOpen(&module, "/nonexistent/libModbusRTU_All.so", &error));
    EXPECT_NE(error.find("cannot load the module /nonexistent/libModbusRTU_All.so"), std::string::npos) << error;
}

TEST(ModuleLoader, CopiesAMapOfAnotherNameUnderTheNameTheDriverWants) {
    testfs::TempDir dir;
    const std::string file = dir.Write("plant.xml", kOneTypeMap);
    host::Connection conn;
    std::string error;
    ASSERT_TRUE(host::PrepareMapDir(file, &conn, &error)) << error;
    ASSERT_FALSE(conn.TempDir.empty());
    EXPECT_EQ(conn.MapDir, conn.TempDir + "/");
    const std::string copy = conn.MapDir + MBRTU_MAP_FILE_NAME;
    EXPECT_EQ(access(copy.c_str(), R_OK), 0);
    host::ConnectionClose(&conn);
    EXPECT_NE(access(copy.c_str(), F_OK), 0); // the copy goes with the connection

    host::Connection same;
    const std::string named = dir.Write(MBRTU_MAP_FILE_NAME, kOneTypeMap);
    ASSERT_TRUE(host::PrepareMapDir(named, &same, &error)) << error;
    EXPECT_TRUE(same.TempDir.empty());
    EXPECT_EQ(same.MapDir, dir.Prefix());
}

TEST(MapFile, NamesTheTypesOnOfferWhenTheTypeIsMissing) {
    testfs::TempDir dir;
    const std::string file = dir.Write(MBRTU_MAP_FILE_NAME, kOneTypeMap);
    std::string error;
    EXPECT_FALSE(host::MapLoad(file, "FX", &error));
    EXPECT_EQ(error, "no PLC type 'FX' in " + file + "; types: 'T', 'U'");
    EXPECT_FALSE(host::MapLoad(file, "U", &error)); // offered, but without lists
    EXPECT_NE(error.find("has PLC type 'U' but its register lists do not load"), std::string::npos) << error;
    host::MapPtr map = host::MapLoad(file, "T", &error);
    ASSERT_TRUE(map) << error;
    EXPECT_EQ(mapview::ListOfKind(*map, 'W')->Count, 1);
    EXPECT_EQ(map->MaxReadLen, 64);
}

class ModuleOnPty : public PtyPair {
protected:
    // A slave that answers gets a patient time-out, so a loaded machine
    // cannot turn its answer into a resend; a silent one a quick time-out.
    void Connect(int32_t retries, int32_t responseMs) {
        SerialConfig config = Quick();
        config.ResponseTimeoutMs = responseMs;
        Open(config);
        std::string error;
        ASSERT_TRUE(host::ModuleOpen(&module_, kModulePath, &error)) << error;
        host::ConnParams params;
        params.MapFile = dir_.Write("plant.xml", kOneTypeMap);
        params.PlcType = "T";
        params.RetryLimit = retries;
        params.Link = host::SerialLinkSettings(config, port_.CharTimeoutMs);
        ASSERT_TRUE(host::ConnectionOpen(&conn_, module_, params, &port_.Port, &error)) << error;
    }
    void TearDown() override {
        host::ConnectionClose(&conn_);
        host::ModuleClose(&module_);
        PtyPair::TearDown();
    }
    MbAddr Convert(const char *name, uint32_t number) {
        TagAddr tag{};
        tag.DataType = 'W';
        tag.BitIndex = 0xFF;
        tag.RegNo = number;
        std::strncpy(tag.RegName, name, sizeof tag.RegName);
        return conn_.Convert(&conn_.Conn, &tag);
    }

    testfs::TempDir dir_;
    host::Module module_;
    host::Connection conn_;
};

TEST_F(ModuleOnPty, FillsTheConnectionAsARuntimeDoes) {
    Connect(3, kQuickResponseMs);
    EXPECT_EQ(conn_.Conn.Initialised, 1);
    EXPECT_EQ(conn_.Conn.EntryAreaSize, PLC_ENTRY_AREA_FULL);
    EXPECT_EQ(conn_.Conn.Port, &port_.Port);
    EXPECT_EQ(conn_.Conn.LinkSettings.BaudRate, 9600);
    EXPECT_NE(conn_.MergeCheck, nullptr);
    EXPECT_EQ(fake::ToHex(fake::Hex("01 57 00 FF 34 64 00 00")), [&] {
        const MbAddr a = Convert("D", 100);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(MbAddrByte(a, i));
        }
        return fake::ToHex(bytes);
    }());
}

TEST_F(ModuleOnPty, ReadsThroughTheDriversHuntAndRestReads) {
    Connect(3, kPatientMs);
    std::vector<uint8_t> request;
    std::thread slave([&] {
        request = Receive(8);
        Put(fake::Hex("00 01 03 02 12 34 B5 33")); // a stray byte, then the response
    });
    uint16_t value = 0;
    const int32_t ok = host::ConnectionTransfer(&conn_, Convert("D", 100), 0, &value, 1);
    slave.join();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(fake::ToHex(request), "01 03 00 64 00 01 C5 D5");
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(port_.Requests, 1u);
}

TEST_F(ModuleOnPty, ASilentSlaveFailsAfterTheRetries) {
    Connect(2, kQuickResponseMs);
    uint16_t value = 0x5555;
    EXPECT_EQ(host::ConnectionTransfer(&conn_, Convert("D", 100), 0, &value, 1), 0);
    EXPECT_EQ(port_.Requests, 2u); // one request per tolerated short response
    EXPECT_EQ(port_.BytesReceived, 0u);
    EXPECT_EQ(value, 0x5555);
}

} // namespace
