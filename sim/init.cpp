/*
 * Fills the tables of a slave from a textual spec. ApplyInit picks a built-in pattern or reads a
 * file, whose text ApplyInitText hands line by line to ApplyLine. Values go to every station
 * alike. The width of a register cell comes from slave.dwords, which must therefore be set before
 * any of this runs. A failure stops at the offending value, and what was stored before it stays.
 */
#include "init.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mbsim {
namespace {

constexpr const char kFilePrefix[] = "file:";

uint32_t IndexValue(const Slave &slave, Table table, uint32_t i) {
    // For i = 1 the inverse is 0xFFFE: a double-word holding cell gets 0x0001FFFE, an input one
    // 0xFFFE0001, and the single-word cells get 1 and 0xFFFE.
    const uint32_t inverse = i ^ 0xFFFF;
    const bool dword = IsDwordCell(slave.dwords, table, static_cast<int>(i));
    if (table == kHoldingRegs) {
        return dword ? i << 16 | inverse : i;
    }
    return dword ? inverse << 16 | i : inverse;
}

void FillIndex(Slave &slave) {
    for (Station &station : slave.stations) {
        for (uint32_t i = 0; i < kTableSize; ++i) {
            station.coils[i] = i % 2;
            station.inputs[i] = i % 3 == 0;
            station.holdingRegs[i] = IndexValue(slave, kHoldingRegs, i);
            station.inputRegs[i] = IndexValue(slave, kInputRegs, i);
        }
    }
}

// assign sets the size along with the contents, whereas FillIndex and StoreCell write into cells
// that must already exist.
void FillZero(Slave &slave) {
    for (Station &station : slave.stations) {
        station.coils.assign(kTableSize, 0);
        station.inputs.assign(kTableSize, 0);
        station.holdingRegs.assign(kTableSize, 0);
        station.inputRegs.assign(kTableSize, 0);
    }
}

bool ParseNumber(const std::string &token, uint32_t &out) {
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const unsigned long long v = std::strtoull(token.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the value around, so the sign is refused here. The
    // test of *end refuses trailing characters, as in "12x". Base 0 reads 0x10 as 16 and 010 as 8.
    if (token.empty() || token[0] == '-' || errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) {
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// The largest value a cell of `table` at `address` holds.
uint32_t CellMaximum(const Slave &slave, Table table, uint32_t address) {
    if (table == kCoils || table == kDiscreteInputs) {
        return 1;
    }
    return IsDwordCell(slave.dwords, table, static_cast<int>(address)) ? 0xFFFFFFFFu : 0xFFFFu;
}

// Does no checks of its own: ApplyLine has already held the address below kTableSize and the value
// within CellMaximum, so the narrowing to uint8_t loses nothing.
void StoreCell(Station &station, Table table, uint32_t address, uint32_t value) {
    switch (table) {
    case kCoils:
        station.coils[address] = static_cast<uint8_t>(value);
        break;
    case kDiscreteInputs:
        station.inputs[address] = static_cast<uint8_t>(value);
        break;
    case kInputRegs:
        station.inputRegs[address] = value;
        break;
    case kHoldingRegs:
        station.holdingRegs[address] = value;
        break;
    }
}

bool ApplyLine(Slave &slave, const std::string &line, std::string &error) {
    // Without a '#', find returns npos and substr keeps the whole line.
    std::istringstream in(line.substr(0, line.find('#')));
    std::string token;
    if (!(in >> token)) {
        return true; // blank or comment
    }
    uint32_t table = 0;
    uint32_t address = 0;
    std::string addressToken;
    if (!ParseNumber(token, table) ||
        (table != kCoils && table != kDiscreteInputs && table != kInputRegs && table != kHoldingRegs)) {
        error = "unknown table '" + token + "' (0, 1, 3 or 4)";
        return false;
    }
    if (!(in >> addressToken) || !ParseNumber(addressToken, address) || address >= kTableSize) {
        error = "bad address in '" + line + "'";
        return false;
    }
    // "3 100 7 8" stores 7 in holding register 100 and 8 in 101. The address advances with each
    // value, so it is checked again each time round; a double-word cell also takes one value and
    // one address.
    for (std::string valueToken; in >> valueToken; ++address) {
        uint32_t value = 0;
        const Table t = static_cast<Table>(table);
        if (address >= kTableSize || !ParseNumber(valueToken, value) || value > CellMaximum(slave, t, address)) {
            error = "bad value '" + valueToken + "' in '" + line + "'";
            return false;
        }
        for (Station &station : slave.stations) {
            StoreCell(station, t, address, value);
        }
    }
    return true;
}

} // namespace

bool ApplyInitText(Slave &slave, const std::string &text, std::string &error) {
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank and comment lines count too, so the number matches the line in the file.
        ++number;
        if (!ApplyLine(slave, line, error)) {
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

bool ApplyInit(Slave &slave, const std::string &spec, std::string &error) {
    if (spec == "zero") {
        FillZero(slave);
        return true;
    }
    if (spec == "index") {
        FillIndex(slave);
        return true;
    }
    if (spec.rfind(kFilePrefix, 0) == 0) {
        // sizeof includes the terminating NUL, so the prefix is 6 - 1 = 5 characters long.
        const std::string path = spec.substr(sizeof kFilePrefix - 1);
        std::ifstream file(path);
        if (!file) {
            error = "cannot read " + path;
            return false;
        }
        std::ostringstream text;
        text << file.rdbuf();
        if (!ApplyInitText(slave, text.str(), error)) {
            error = path + ": " + error;
            return false;
        }
        return true;
    }
    error = "bad init '" + spec + "' (zero, index or file:PATH)";
    return false;
}

} // namespace mbsim
