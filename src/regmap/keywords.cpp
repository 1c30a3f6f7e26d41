// The keyword table of the register map file and the loader's lookups in it.
#include <cstring>

#include "mbrtu/tables.h"
#include "regmap/loader.h"

// The file format's whole vocabulary, sorted by byte value. The loader acts on
// a few of these names and passes over the rest, as it does any other name.
constexpr KeywordRow KeywordTable[kKeywordCount] = {
    {"ACKData", 0},       {"Addr", 1},
    {"AddrCalcuMode", 2}, {"AddrIsMultipleOf8", 3},
    {"Area", 4},          {"AreaType", 5},
    {"BInW", 6},          {"BJinzhi", 7},
    {"BaseAddr", 8},      {"BaudRate", 9},
    {"BitBlock", 10},     {"BitStart", 11},
    {"Block", 12},        {"BufSize", 13},
    {"ByteBlock", 14},    {"ByteLen", 15},
    {"ByteOrder", 16},    {"CANFramType", 17},
    {"CANOpen", 18},      {"COBID", 19},
    {"CheckBit", 20},     {"CheckByteLen", 21},
    {"CheckStart", 22},   {"CheckType", 23},
    {"ChkAdded", 24},     {"ComIoDelayTime", 25},
    {"ComSel", 26},       {"ComStepInterval", 27},
    {"ComType", 28},      {"CommSet", 29},
    {"ConnectTime", 30},  {"Connection", 31},
    {"Count", 32},        {"CtrlBit", 33},
    {"DWordBlock", 34},   {"Data", 35},
    {"DataByteLen", 36},  {"DataLength", 37},
    {"DataStart", 38},    {"Driver", 39},
    {"EndcoType", 40},    {"Fast", 41},
    {"FastScnNo", 42},    {"FlowMode", 43},
    {"Format", 44},       {"Frame", 45},
    {"HmiStatNo", 46},    {"ID", 47},
    {"InstEndCode", 48},  {"InstMov", 49},
    {"Instructor", 50},   {"IsMaster", 51},
    {"Jinzhi", 52},       {"Len", 53},
    {"Link", 54},         {"MaxBufSize", 55},
    {"MaxReadLen", 56},   {"MaxSpacing", 57},
    {"MulDataHead", 58},  {"MulDataLen", 59},
    {"MulDataRsp", 60},   {"MulDataTail", 61},
    {"MulDataType", 62},  {"MulFrameType", 63},
    {"MulRspFirst", 64},  {"MulRspLast", 65},
    {"MulRspMid", 66},    {"NETBroadcastAddr", 67},
    {"NETIPaddr", 68},    {"NETIsBroadcast", 69},
    {"NETIsUDP", 70},     {"NETPort", 71},
    {"NETSet", 72},       {"No", 73},
    {"NoResp", 74},       {"OneSend", 75},
    {"OpCtrlBitNo", 76},  {"OpCtrlBitType", 77},
    {"OpLampBitNo", 78},  {"OpLampBitType", 79},
    {"Open", 80},         {"OpenSet", 81},
    {"OperType", 82},     {"PLC", 83},
    {"PartAddr", 84},     {"PartInfo", 85},
    {"PartType", 86},     {"PlcSet", 87},
    {"PlcStatNo", 88},    {"Port", 89},
    {"RFSLen", 90},       {"RFString", 91},
    {"Range", 92},        {"RefInterval", 93},
    {"Reg", 94},          {"RelReg", 95},
    {"ResCount", 96},     {"Reserve", 97},
    {"RespFirst", 98},    {"RespID", 99},
    {"RespInfo", 100},    {"RetryTimeOut", 101},
    {"RetryTimes", 102},  {"RevTimeout", 103},
    {"ScnNo", 104},       {"SendInfo", 105},
    {"SepDataType", 106}, {"Slave", 107},
    {"SlaveNum", 108},    {"SourceNo", 109},
    {"StopBit", 110},     {"Total", 111},
    {"TransType", 112},   {"Type", 113},
    {"WaitTimeout", 114}, {"WordBlock", 115},
    {"bTime", 116},       {"bitaddr", 117},
    {"byteaddr", 118},    {"dword", 119},
    {"dwordaddr", 120},   {"outTIME", 121},
    {"plc", 122},         {"plcdesc", 123},
    {"plctype", 124},     {"res", 125},
    {"wordaddr", 126},
};

namespace {

// The rows whose names begin with each byte: [First, First + Count). The
// table is sorted, so they stand together; a name can only equal one of them.
struct FirstByteRows {
    uint8_t First[256];
    uint8_t Count[256];
    constexpr FirstByteRows() : First(), Count() {
        for (int32_t i = kKeywordCount - 1; i >= 0; --i) {
            const auto b = static_cast<unsigned char>(KeywordTable[i].Text[0]);
            First[b] = static_cast<uint8_t>(i);
            ++Count[b];
        }
    }
};

constexpr FirstByteRows kByFirstByte;

constexpr bool EveryKeywordHasTwoBytes() {
    for (int32_t i = 0; i < kKeywordCount; ++i) {
        if (KeywordTable[i].Text[0] == '\0' || KeywordTable[i].Text[1] == '\0') {
            return false;
        }
    }
    return true;
}
static_assert(EveryKeywordHasTwoBytes(), "the comparisons below start at the third byte");

// `text`, a keyword, and `name`, whose first two bytes are known to be
// equal (and so not the NUL), are equal up to and with the NUL.
bool SameFromThird(const char *text, const char *name) {
    for (size_t i = 2;; ++i) {
        if (text[i] != name[i]) {
            return false;
        }
        if (text[i] == '\0') {
            return true;
        }
    }
}

} // namespace

// The id of the row equal to `name`, else -1, from the few rows that share
// its first byte.
int32_t MB_KeywordId(const char *name) {
    if (name == nullptr) {
        return -1;
    }
    const auto b = static_cast<unsigned char>(name[0]);
    const int32_t first = kByFirstByte.First[b];
    for (int32_t i = first; i < first + kByFirstByte.Count[b]; ++i) {
        const char *text = KeywordTable[i].Text;
        if (text[1] == name[1] && SameFromThird(text, name)) {
            return KeywordTable[i].Id;
        }
    }
    return -1;
}

bool MB_IsKeyword(const char *name, int32_t id) {
    if (name == nullptr || id < 0 || id >= kKeywordCount) {
        return false;
    }
    const char *text = KeywordTable[id].Text;
    return text[0] == name[0] && text[1] == name[1] && SameFromThird(text, name);
}

// MB_IsKeyword over a few rows: a row whose first two bytes differ from the
// name's is passed over at once (most are, by the first), so the name is
// read past them only for the one row it may equal.
int32_t MB_KeywordAmong(const char *name, const int32_t *ids, int32_t count) {
    if (name == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = ids[i];
        if (id < 0 || id >= kKeywordCount) {
            continue;
        }
        const char *text = KeywordTable[id].Text;
        if (text[0] == name[0] && text[1] == name[1] && SameFromThird(text, name)) {
            return id;
        }
    }
    return -1;
}

uint8_t MB_RadixOf(char letter) {
    const MbRadixFacts *facts = MbRadixFactsOfLetter(letter);
    return facts != nullptr ? facts->Base : 0;
}
