// mbhost convert TAG: the driver's Modbus address of a tag, byte by byte.
#include <cstdio>
#include <string>

#include "check/check.h"
#include "cli/register_notation.h"
#include "cli/session.h"
#include "mbrtu/tables.h"

namespace host {
namespace {

// Turns one tag into its 8-byte MbAddr and prints that address field by field, as aligned text or
// as one JSON object. RunConvert has the tag resolved first and then picks the printer. Both
// printers read station, kind, bit, table and offset back out of the packed bytes, so the report
// shows the address itself and not the wording of the tag.
constexpr uint32_t kWireAddressMask = 0xFFFF;

std::string KindText(uint8_t kind) {
    const MbKindFacts *facts = MbKindFactsOf(kind);
    return facts != nullptr ? facts->Detail : "unknown";
}

std::string TableText(char table) {
    const MbTableFacts *facts = MbTableFactsOf(static_cast<uint8_t>(table));
    return facts != nullptr ? facts->ShortWords : "no table";
}

// The eight bytes in index order, joined by single blanks: 23 characters. buf has to hold two
// digits and the closing NUL.
std::string AddrHex(MbAddr addr) {
    std::string text;
    char buf[4];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", MbAddrByte(addr, i));
        text += (i == 0 ? "" : " ") + std::string(buf);
    }
    return text;
}

void PrintJson(const ResolvedTag &tag) {
    const MbAddr a = tag.Addr;
    const uint8_t bit = MbAddrByte(a, MBADDR_BIT);
    const char table = static_cast<char>(MbAddrByte(a, MBADDR_TABLE));
    // The strings behind the c_str() arguments are temporaries that live until this call returns,
    // so they have to be built inside it. A tag without a bit gives null, and forms is left out
    // unless the tag is plain.
    std::printf(
        "{\"command\":\"convert\",\"tag\":%s,\"ok\":true,\"mbaddr\":\"%s\",\"station\":%u,\"kind\":%u,"
        "\"areaType\":%u,\"bit\":%s,\"table\":%s,\"readFunction\":%d,\"writeFunctions\":\"%s\","
        "\"offset\":%u,\"wireAddress\":%u%s}\n",
        JsonString(tag.Parsed.Text).c_str(), AddrHex(a).c_str(), MbAddrByte(a, MBADDR_STATION),
        MbAddrByte(a, MBADDR_KIND), MbAddrByte(a, MBADDR_AREATYPE),
        bit == kNoBit ? "null" : std::to_string(bit).c_str(), JsonString(std::string(1, table)).c_str(),
        ReadFunctionOf(table), WriteFunctionsOf(table).c_str(), MbAddrOffset(a), MbAddrOffset(a) & kWireAddressMask,
        tag.IsPlain ? (",\"forms\":" + JsonString(NotationForms(tag.Plain))).c_str() : "");
}

void PrintText(const ResolvedTag &tag) {
    const MbAddr a = tag.Addr;
    const uint8_t bit = MbAddrByte(a, MBADDR_BIT);
    const char table = static_cast<char>(MbAddrByte(a, MBADDR_TABLE));
    // The offset has three bytes but a request carries 16 address bits, hence two numbers: offset
    // 0x010064 (65636) becomes wire address 0x0064 (100).
    const uint32_t offset = MbAddrOffset(a);
    std::printf("%s -> MbAddr %s\n", tag.Parsed.Text.c_str(), AddrHex(a).c_str());
    std::printf("  byte 0    station     %u\n", MbAddrByte(a, MBADDR_STATION));
    std::printf("  byte 1    kind        %s\n", KindText(MbAddrByte(a, MBADDR_KIND)).c_str());
    std::printf("  byte 2    area type   %u\n", MbAddrByte(a, MBADDR_AREATYPE));
    std::printf("  byte 3    bit         %s\n", bit == kNoBit ? "none (0xFF)" : std::to_string(bit).c_str());
    std::printf("  byte 4    table code  '%c' %s: read with function %d, written with %s\n", table,
                TableText(table).c_str(), ReadFunctionOf(table), WriteFunctionsOf(table).c_str());
    std::printf("  bytes 5-7 offset      %u (0x%06X); on the wire address %u (0x%04X)\n", offset, offset,
                offset & kWireAddressMask, offset & kWireAddressMask);
    if (tag.IsPlain) {
        std::printf("  forms                 %s\n", NotationForms(tag.Plain).c_str());
    }
}

} // namespace

// Args must hold at least one entry. A tag that does not resolve ends with kExitUsage before
// either printer runs.
int RunConvert(Session *s) {
    ResolvedTag tag;
    std::string error;
    if (!ResolveTag(s, s->Opts.Args[0], &tag, &error)) {
        return Complain(error, kExitUsage);
    }
    if (s->Opts.Json) {
        PrintJson(tag);
    } else {
        PrintText(tag);
    }
    return kExitOk;
}

} // namespace host
