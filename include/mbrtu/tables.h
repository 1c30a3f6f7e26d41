/*
 * The facts of the Modbus tables and of the tag kinds, written once: what a
 * table code in MbAddr byte 4 reads and writes with, and what a kind letter
 * in TagAddr.DataType / MbAddr byte 1 stands for, with the words people see;
 * the area type moved in pairs and the number bases of a map's entries.
 * The driver's readers and writers, mbhost and the map checker all read
 * them here. Plain C, like host.h; nothing here crosses the module boundary.
 *
 * Function codes: Modbus application protocol V1.1b3, section 6.
 */
#ifndef MBRTU_TABLES_H
#define MBRTU_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include "mbrtu/host.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MB_FC_READ_COILS = 1,
    MB_FC_READ_DISCRETE_INPUTS = 2,
    MB_FC_READ_HOLDING_REGISTERS = 3,
    MB_FC_READ_INPUT_REGISTERS = 4,
    MB_FC_WRITE_SINGLE_COIL = 5,
    MB_FC_WRITE_SINGLE_REGISTER = 6,
    MB_FC_WRITE_MULTIPLE_COILS = 15,
    MB_FC_WRITE_MULTIPLE_REGISTERS = 16,
    /* Beside the data tables: what mbhost sends of its own, mbsim answers
     * and the monitor decodes (Modbus application protocol V1.1b3, sections
     * 6.7 to 6.21). The module speaks only the eight above. */
    MB_FC_READ_EXCEPTION_STATUS = 7,
    MB_FC_DIAGNOSTICS = 8,
    MB_FC_COMM_EVENT_COUNTER = 11,
    MB_FC_COMM_EVENT_LOG = 12,
    MB_FC_REPORT_SERVER_ID = 17,
    MB_FC_MASK_WRITE_REGISTER = 22,
    MB_FC_READ_WRITE_MULTIPLE_REGISTERS = 23,
    MB_FC_ENCAPSULATED = 43,
    MB_MEI_READ_DEVICE_ID = 14 /* function 43's MEI type for device identification */
};

/* An exception answer: the function code with this bit set, one exception
 * code; with the station byte and the CRC, MB_EXCEPTION_ANSWER_LEN bytes
 * (section 7). */
enum { MB_EXCEPTION_FLAG = 0x80, MB_EXCEPTION_ANSWER_LEN = 5 };

/*
 * The quantities one request may carry (Modbus application protocol V1.1b3,
 * sections 6.1 to 6.4, 6.11 and 6.12); conforming slaves answer more with
 * exception 03. The driver cuts every transfer into requests within them,
 * whatever block length the map gives; a 32-bit quantity of kind 2 takes
 * the room of two registers. Bits written inside registers go as one
 * read-back and one write of at most MB_MAX_BITS_IN_REGISTERS_WRITE bits.
 */
enum {
    MB_MAX_READ_BITS = 2000,
    MB_MAX_READ_REGISTERS = 125,
    MB_MAX_WRITE_COILS = 1968,
    MB_MAX_WRITE_REGISTERS = 123,
    MB_MAX_BITS_IN_REGISTERS_WRITE = 255
};

/*
 * The area type (the map's AreaType, MbAddr byte 2) of areas that are moved
 * in pairs of values only: the driver fails a transfer of an odd count there
 * with nothing sent. Every other area type is passed on without a meaning.
 */
enum { MB_AREA_TYPE_PAIRS = 88 };

/*
 * One table code. A write of one value uses WriteSingle, of more values
 * WriteMultiple; both are 0 for a table the driver never writes. The driver
 * writes tables '1' and '3' (discrete inputs, input registers) as coils and
 * holding registers of the same numbers, for slaves that share the tables.
 */
typedef struct MbTableFacts {
    uint8_t Code;           /* the map's RelReg */
    uint8_t IsBits;         /* 1: coils or discrete inputs; 0: registers */
    uint8_t ReadFunction;   /* function code of a read */
    uint8_t WriteSingle;    /* function code of a write of one value, 0: none */
    uint8_t WriteMultiple;  /* function code of a write of several, 0: none */
    uint8_t ModelReadOnly;  /* 1: read only in the Modbus data model, whether or not the driver writes it */
    const char *Words;      /* "holding registers, read only" */
    const char *ShortWords; /* "registers": the table as mbhost convert names it */
} MbTableFacts;

/*
 * The table codes' facts, one row each. Constant expressions in C++, so that
 * the driver builds its lookup by code from these rows at compile time.
 */
#ifdef __cplusplus
#define MB_FACTS_CONST constexpr
#else
#define MB_FACTS_CONST const
#endif
static MB_FACTS_CONST MbTableFacts kMbTableFacts[] = {
    {'0', 1, MB_FC_READ_COILS, MB_FC_WRITE_SINGLE_COIL, MB_FC_WRITE_MULTIPLE_COILS, 0, "coils", "coils"},
    {'1', 1, MB_FC_READ_DISCRETE_INPUTS, MB_FC_WRITE_SINGLE_COIL, MB_FC_WRITE_MULTIPLE_COILS, 1,
     "discrete inputs, read only", "discrete inputs"},
    {'3', 0, MB_FC_READ_INPUT_REGISTERS, MB_FC_WRITE_SINGLE_REGISTER, MB_FC_WRITE_MULTIPLE_REGISTERS, 1,
     "input registers, read only", "input registers"},
    {'4', 0, MB_FC_READ_HOLDING_REGISTERS, MB_FC_WRITE_SINGLE_REGISTER, MB_FC_WRITE_MULTIPLE_REGISTERS, 0,
     "holding registers", "holding registers"},
    {'5', 1, MB_FC_READ_COILS, MB_FC_WRITE_SINGLE_COIL, MB_FC_WRITE_MULTIPLE_COILS, 0, "coils", "bits"},
    {'6', 0, MB_FC_READ_HOLDING_REGISTERS, MB_FC_WRITE_SINGLE_REGISTER, MB_FC_WRITE_MULTIPLE_REGISTERS, 0,
     "holding registers", "registers"},
    {'F', 1, MB_FC_READ_COILS, MB_FC_WRITE_MULTIPLE_COILS, MB_FC_WRITE_MULTIPLE_COILS, 0,
     "coils, written with function code 15", "bits"},
    {'G', 0, MB_FC_READ_HOLDING_REGISTERS, 0, 0, 1, "holding registers, read only", "registers"},
    {'X', 0, MB_FC_READ_HOLDING_REGISTERS, 0, 0, 1, "holding registers, read only", "registers"},
};
#undef MB_FACTS_CONST

/* The table codes in turn: the facts of the index-th, NULL past the last. */
static inline const MbTableFacts *MbTableFactsAt(size_t index) {
    return index < sizeof kMbTableFacts / sizeof kMbTableFacts[0] ? &kMbTableFacts[index] : NULL;
}

/* The facts of table code `code`, NULL for a code that names no table. */
static inline const MbTableFacts *MbTableFactsOf(uint8_t code) {
    const MbTableFacts *facts = NULL;
    for (size_t i = 0; (facts = MbTableFactsAt(i)) != NULL; ++i) {
        if (facts->Code == code) {
            return facts;
        }
    }
    return NULL;
}

/* The register map list a kind's names are looked up in. */
enum { MB_LIST_WORD = 0, MB_LIST_BIT = 1, MB_LIST_DWORD = 2, MB_LIST_BYTE = 3, MB_LIST_COUNT = 4, MB_LIST_NONE = -1 };

/* One kind of TagAddr.DataType and MbAddr byte 1. */
typedef struct MbKindFacts {
    uint8_t Kind;
    uint8_t IsBits;          /* 1: the kind moves bits */
    int8_t List;             /* MB_LIST_*: the map list of its names */
    const char *ListElement; /* the list's element in the map file, "wordaddr"; NULL without a list */
    const char *ListWords;   /* "word": the list as people name it ("word list"); NULL without one */
    const char *Words;       /* "16-bit register" */
    const char *ShortWords;  /* "register": a column of the checker's summary */
    const char *Detail;      /* "'W' 16-bit register": mbhost convert's line */
} MbKindFacts;

/* The facts of kind `kind`, NULL for a value that is no kind. */
static inline const MbKindFacts *MbKindFactsOf(uint8_t kind) {
    static const MbKindFacts kKinds[] = {
        {MBKIND_WORD, 0, MB_LIST_WORD, "wordaddr", "word", "16-bit register", "register", "'W' 16-bit register"},
        {MBKIND_BIT, 1, MB_LIST_BIT, "bitaddr", "bit", "bit", "bit", "'X' bit"},
        {MBKIND_DOUBLE_WORD, 0, MB_LIST_DWORD, "dwordaddr", "double-word", "double-word register", "dword",
         "'D' registers of a double-word tag, two per value"},
        {MBKIND_BYTE, 0, MB_LIST_BYTE, "byteaddr", "byte", "byte register", "byte", "'B' register of a byte tag"},
        {MBKIND_ALIGNED_BIT, 1, MB_LIST_NONE, NULL, NULL, "bit moved in whole bytes", "bit, bytes",
         "1 bit, read and written from multiples of 8"},
        {MBKIND_DWORD, 0, MB_LIST_NONE, NULL, NULL, "32-bit value in a register pair", "32-bit pair",
         "2 one 32-bit quantity per Modbus address, low-order word first"},
    };
    for (size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i) {
        if (kKinds[i].Kind == kind) {
            return &kKinds[i];
        }
    }
    return NULL;
}

/* The kind whose names live in map list `list` (MB_LIST_*), NULL for none. */
static inline const MbKindFacts *MbKindFactsOfList(int list) {
    static const uint8_t kListKinds[MB_LIST_COUNT] = {MBKIND_WORD, MBKIND_BIT, MBKIND_DOUBLE_WORD, MBKIND_BYTE};
    return list >= 0 && list < MB_LIST_COUNT ? MbKindFactsOf(kListKinds[list]) : NULL;
}

/*
 * One number base of the register and bit numbers of a map entry (its
 * Jinzhi and BJinzhi attributes), which the loader reads from the first
 * letter of the attribute's value alone; any other letter gives base 0.
 */
typedef struct MbRadixFacts {
    uint8_t Base;           /* 10, 16 or 8 */
    char Letter;            /* 'd': the first letter the loader reads as this base */
    const char *Words;      /* "decimal": mbhost's messages */
    const char *ShortWords; /* "dec": a column of the checker's report */
} MbRadixFacts;

/* The number bases in turn: the facts of the index-th, NULL past the last. */
static inline const MbRadixFacts *MbRadixFactsAt(size_t index) {
    static const MbRadixFacts kRadixes[] = {
        {10, 'd', "decimal", "dec"},
        {16, 'h', "hexadecimal", "hex"},
        {8, 'o', "octal", "oct"},
    };
    return index < sizeof kRadixes / sizeof kRadixes[0] ? &kRadixes[index] : NULL;
}

/* The facts of number base `base`, NULL for a base the driver does not read. */
static inline const MbRadixFacts *MbRadixFactsOf(uint8_t base) {
    const MbRadixFacts *facts = NULL;
    for (size_t i = 0; (facts = MbRadixFactsAt(i)) != NULL; ++i) {
        if (facts->Base == base) {
            return facts;
        }
    }
    return NULL;
}

/* The facts of the base a Jinzhi value starting with `letter` names, NULL for none. */
static inline const MbRadixFacts *MbRadixFactsOfLetter(char letter) {
    const MbRadixFacts *facts = NULL;
    for (size_t i = 0; (facts = MbRadixFactsAt(i)) != NULL; ++i) {
        if (facts->Letter == letter) {
            return facts;
        }
    }
    return NULL;
}

#ifdef __cplusplus
}
#endif

#endif /* MBRTU_TABLES_H */
