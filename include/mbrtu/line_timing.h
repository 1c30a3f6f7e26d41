/* The timing of a Modbus RTU line (Modbus over serial line V1.02, section
 * 2.5.1.1), for every part that keeps or simulates it: the host's port and
 * the slave simulator. Plain C, like host.h, which states the same rules for
 * a runtime's own port. */
#ifndef MBRTU_LINE_TIMING_H
#define MBRTU_LINE_TIMING_H

/* A character of the line: start, 8 data, parity or a second stop, stop. */
#define MBRTU_CHAR_BITS 11
/* Above this rate the two intervals are fixed rather than counted in
 * characters. */
#define MBRTU_FIXED_TIMING_ABOVE_BAUD 19200
/* t1.5, the gap that ends a frame, and t3.5, the silence before the next,
 * above that rate. */
#define MBRTU_FIXED_END_GAP_US 750
#define MBRTU_FIXED_SILENT_US 1750

#endif
