/*
 * A complete minimal host of the ModbusRTU_All module: a termios CommPort,
 * the module loaded with dlopen, PLC_Init with a register map, one tag
 * converted, read, written and read back, PLC_Exit.
 *   example_host DEVICE [MAPDIR [MODULE]]
 * DEVICE is the serial line (/dev/ttyUSB0, or the pseudo-terminal mbsim
 * prints), 9600 bit/s 8E1, station 1; MAPDIR the directory holding
 * ModbusRegMap.xml; MODULE the module file. Both default to the installed
 * ones when the build names them (see CMakeLists.txt).
 */
#define _DEFAULT_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <mbrtu/host.h>

#ifndef EXAMPLE_MODULE
#define EXAMPLE_MODULE "libModbusRTU_All.so"
#endif
#ifndef EXAMPLE_MAP_DIR
#define EXAMPLE_MAP_DIR "."
#endif

/* The driver calls back with the CommPort it was given; the rest of this
   record is the host's own. */
typedef struct TtyPort {
    CommPort Port;
    int CharTimeoutMs;
    long SilenceUs;       /* 3.5 characters of 11 bits: the gap before a frame */
    struct timespec Last; /* when the line last carried a byte */
} TtyPort;

static int Readable(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

static long UsSince(const struct timespec *then) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - then->tv_sec) * 1000000L + (now.tv_nsec - then->tv_nsec) / 1000L;
}

static void MarkLine(TtyPort *tty) { clock_gettime(CLOCK_MONOTONIC, &tty->Last); }

/* Once per PLC_ReadWrite: drop whatever a previous answer left behind. */
static int32_t MBRTU_CALL TtyPrepare(CommPort *port, int32_t unused) {
    (void)unused;
    tcflush((int)port->Handle, TCIFLUSH);
    return 1;
}

static int32_t MBRTU_CALL TtySetBusy(CommPort *port, int32_t flag) {
    (void)port;
    (void)flag;
    return 1;
}

/* With settings (the station hunt) the first byte may take the response
   time-out; without (the rest of an answer) only the gap between bytes. */
static int32_t MBRTU_CALL TtyRead(CommPort *port, const LinkSettings *settings, uint8_t *buffer, int32_t n) {
    TtyPort *tty = (TtyPort *)port;
    const int fd = (int)port->Handle;
    int wait = settings != NULL ? settings->ResponseTimeoutMs : tty->CharTimeoutMs;
    int32_t got = 0;
    while (got < n && Readable(fd, wait)) {
        const ssize_t r = read(fd, buffer + got, (size_t)(n - got));
        if (r <= 0)
            break;
        got += (int32_t)r;
        wait = tty->CharTimeoutMs;
        MarkLine(tty);
    }
    return got;
}

/* One whole frame per call, after the silent interval the line needs. */
static int32_t MBRTU_CALL TtyWrite(CommPort *port, const LinkSettings *settings, const uint8_t *buffer, int32_t n) {
    TtyPort *tty = (TtyPort *)port;
    const int fd = (int)port->Handle;
    const long quiet = UsSince(&tty->Last);
    int32_t sent = 0;
    (void)settings;
    if (quiet < tty->SilenceUs) {
        const struct timespec pause = {0, (tty->SilenceUs - quiet) * 1000L};
        nanosleep(&pause, NULL);
    }
    while (sent < n) {
        const ssize_t w = write(fd, buffer + sent, (size_t)(n - sent));
        if (w <= 0)
            break;
        sent += (int32_t)w;
    }
    tcdrain(fd);
    MarkLine(tty);
    return sent;
}

static int TtyOpen(TtyPort *tty, const char *device) {
    struct termios t;
    const int fd = open(device, O_RDWR | O_NOCTTY);
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        perror(device);
        return 0;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag |= CLOCAL | CREAD | PARENB; /* 8E1 */
    t.c_cflag &= ~(tcflag_t)(PARODD | CSTOPB);
    tcsetattr(fd, TCSANOW, &t);
    memset(tty, 0, sizeof *tty);
    tty->Port.Handle = fd;
    tty->Port.Prepare = TtyPrepare;
    tty->Port.SetBusy = TtySetBusy;
    tty->Port.ReadBytes = TtyRead;
    tty->Port.WriteBytes = TtyWrite;
    tty->CharTimeoutMs = 20;
    tty->SilenceUs = 35L * 11 * 100000L / 9600; /* 4011 us at 9600 bit/s */
    MarkLine(tty);
    return 1;
}

int main(int argc, char **argv) {
    const char *mapDir = argc > 2 ? argv[2] : EXAMPLE_MAP_DIR;
    const char *modulePath = argc > 3 ? argv[3] : EXAMPLE_MODULE;
    char dir[512];
    TtyPort tty;
    PlcConn conn;
    InitInfo info = {0, 0, 0, dir};
    TagAddr tag = {'W', 0, MB_NO_BIT, 0, 100, {'D'}}; /* W:D100 */
    uint16_t values[2] = {0, 0};
    PlcInitFn init;
    void *module;
    if (argc < 2) {
        fprintf(stderr, "usage: %s DEVICE [MAPDIR [MODULE]]\n", argv[0]);
        return 2;
    }
    module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", modulePath, dlerror());
        return 1;
    }
    *(void **)&init = dlsym(module, "PLC_Init");
    if (init == NULL || !TtyOpen(&tty, argv[1]))
        return 1;

    /* The connection: the port, its settings, the map's PLC type. MapDir
       ends in a separator: the driver appends the file name as it is. */
    memset(&conn, 0, sizeof conn);
    conn.DefaultStation = 1;
    conn.Port = &tty.Port;
    conn.LinkSettings.BaudRate = 9600;
    conn.LinkSettings.DataBits = 8;
    conn.LinkSettings.Parity = 'E';
    conn.LinkSettings.StopBits = 1;
    conn.LinkSettings.ResponseTimeoutMs = 1000;
    conn.LinkSettings.CharTimeoutMs = tty.CharTimeoutMs;
    conn.RetryLimit = 3;
    conn.EntryAreaSize = PLC_ENTRY_AREA_FULL;
    strcpy(conn.PlcType, "GenericModbus");
    snprintf(dir, sizeof dir, "%s/", mapDir);
    if (init(&conn, &info) != 1) {
        fprintf(stderr, "PLC_Init failed: no %s%s, or no type %s in it\n", dir, MBRTU_MAP_FILE_NAME, conn.PlcType);
        return 1;
    }
    {
        PlcConvertFn convert = (PlcConvertFn)conn.EntrySlots[PLC_SLOT_CONVERT];
        PlcReadWriteFn readWrite = (PlcReadWriteFn)conn.EntrySlots[PLC_SLOT_READWRITE];
        PlcExitFn plcExit = (PlcExitFn)conn.EntrySlots[PLC_SLOT_EXIT];
        const MbAddr addr = convert(&conn, &tag);
        const uint32_t low = (uint32_t)addr, high = (uint32_t)(addr >> 32);
        int ok = addr != MBADDR_NONE;
        if (ok)
            printf("W:D100 is table %c offset %u of station %u\n", MbAddrByte(addr, MBADDR_TABLE),
                   (unsigned)MbAddrOffset(addr), (unsigned)MbAddrByte(addr, MBADDR_STATION));
        ok = ok && readWrite(&conn, low, high, 0, values, 2, 0) == 1;
        if (ok)
            printf("read  W:D100 = %u, W:D101 = %u\n", values[0], values[1]);
        values[0] = 4660;
        ok = ok && readWrite(&conn, low, high, 1, values, 1, 0) == 1;
        values[0] = 0;
        ok = ok && readWrite(&conn, low, high, 0, values, 1, 0) == 1;
        if (ok)
            printf("wrote W:D100 = 4660, read back %u\n", values[0]);
        else
            fprintf(stderr, "W:D100: the conversion or a transfer failed\n");
        plcExit(&conn, 0);
        close((int)tty.Port.Handle);
        dlclose(module);
        return ok ? 0 : 1;
    }
}
