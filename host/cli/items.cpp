// Items of a read or a poll block, shaped by the tag and the value format.
#include "cli/items.h"

#include <cstddef>

namespace host {
namespace {

// Maps between the 16-bit host values of a tag and the items a user reads or types. ShapeOf comes
// first: it settles from the tag and the options how wide an item is and how its words are
// ordered, and the other functions take that ItemShape as given. For a read, HostValuesForItems
// sizes the block, ItemValue picks one item out of it, and ItemText or ItemJson prints it.
// EncodeItem goes the opposite way, from typed text to host values.
constexpr int kRegisterBits = 16;

bool IsBitTag(const ResolvedTag &tag) {
    const uint8_t kind = MbAddrByte(tag.Addr, MBADDR_KIND);
    return IsBitInRegister(tag.Addr) || kind == MBKIND_BIT || kind == MBKIND_ALIGNED_BIT;
}

} // namespace

std::string PlainRangeRefusal(const ResolvedTag &tag, const ItemShape &shape) {
    if (!tag.IsPlain || tag.Plain.HasBit) {
        return "";
    }
    // The 64-bit product keeps a large count from wrapping. With two values per item, number 65534
    // and count 1 end at 65535 and pass, while count 2 ends at 65537 and is refused.
    const uint64_t last = tag.Plain.Number + static_cast<uint64_t>(tag.Count) * shape.ValuesPer - 1;
    if (last <= kPlainMaxNumber) {
        return "";
    }
    return tag.Parsed.Text + " with " + std::to_string(tag.Count) + (shape.ValuesPer == 2 ? " 32-bit values" : "") +
           " reaches past " + tag.Plain.Table + ":65535, the last address of the table";
}

bool ShapeOf(const ResolvedTag &tag, const Options &opts, ItemShape *shape, std::string *error) {
    ItemShape s;
    s.Format = opts.Format;
    s.Order = opts.Order;
    const bool twoRegisters = FormatTakesTwoRegisters(opts.Format);
    if (IsBitTag(tag)) {
        s.Bit = true;
        s.Bits = 1;
        if (opts.Format != ValueFormat::Default && opts.Format != ValueFormat::Unsigned) {
            *error = "--format " + std::string(FormatName(opts.Format)) + " is for registers, and " + tag.Parsed.Text +
                     " is a bit";
            return false;
        }
    } else if (ValuesPerTag(tag) == 2) {
        // The driver keeps a 32-bit tag low-order word first. A double-word
        // tag (kind D) is two registers moved as they are, so the low word
        // lies first on the wire too (CDAB); a 32-bit quantity (kind 2) is
        // swapped by the driver, high word first on the wire (ABCD).
        s.Bits = 32;
        s.ValuesPer = 2;
        s.Tag32 = true;
        s.Swapped = MbAddrByte(tag.Addr, MBADDR_KIND) == MBKIND_DWORD;
        if (!opts.OrderGiven) {
            s.Order = s.Swapped ? WordOrder::ABCD : WordOrder::CDAB;
        }
    } else if (twoRegisters) {
        s.Bits = 32;
        s.ValuesPer = 2;
    }
    // This check waits until the branches above have settled Bits; *shape is written only after it
    // passes.
    if (opts.OrderGiven && s.Bits != 32) {
        *error = "--word-order is for 32-bit values (--format u32, s32 or float, or a double-word tag), and " +
                 tag.Parsed.Text + " holds " + (s.Bit ? "bits" : "16-bit values");
        return false;
    }
    *shape = s;
    return true;
}

int32_t HostValuesForItems(const ResolvedTag &tag, const ItemShape &shape, int32_t count) {
    // Bits of a register share host values, so this case must come before the shape.Bit one, which
    // counts one value per item. The sum rounds up to whole registers: 4 items from bit 14 give
    // (14 + 4 + 15) / 16 = 2.
    if (IsBitInRegister(tag.Addr)) {
        return (MbAddrByte(tag.Addr, MBADDR_BIT) + count + kRegisterBits - 1) / kRegisterBits;
    }
    return shape.Bit ? count : count * shape.ValuesPer;
}

uint32_t ItemValue(const ResolvedTag &tag, const ItemShape &shape, const uint16_t *values, int32_t index) {
    if (IsBitInRegister(tag.Addr)) {
        // Items run on across register borders: index 3 from bit 14 gives p = 17, which is bit 1
        // of values[1].
        const int32_t p = MbAddrByte(tag.Addr, MBADDR_BIT) + index;
        return static_cast<uint32_t>(values[p / kRegisterBits] >> (p % kRegisterBits)) & 1u;
    }
    if (shape.Bits != 32) {
        return values[index];
    }
    const uint16_t *pair = values + 2 * static_cast<ptrdiff_t>(index);
    // The pair is put in wire order before the word order applies. With Swapped and ABCD, host
    // values 0x5678, 0x1234 become 0x1234, 0x5678 and join to 0x12345678.
    const uint16_t wire[2] = {shape.Swapped ? pair[1] : pair[0], shape.Swapped ? pair[0] : pair[1]};
    return JoinRegisters(wire, shape.Order);
}

std::string ItemText(const ItemShape &shape, uint32_t value) {
    if (shape.Bit) {
        return std::to_string(value);
    }
    return FormatRegisterValue(value, shape.Bits, shape.Format);
}

std::string ItemJson(const ItemShape &shape, uint32_t value) {
    if (shape.Bit) {
        return std::to_string(value);
    }
    return JsonRegisterValue(value, shape.Bits, shape.Format);
}

std::string ItemLabelOf(const ResolvedTag &tag, const ItemShape &shape, int32_t index) {
    const bool pairsOfWords = shape.Bits == 32 && !shape.Tag32;
    return ItemLabel(tag, pairsOfWords ? 2 * index : index);
}

// out needs room for two values when the shape is 32 bits wide, else for one. A bit is written as
// plain 0 or 1, not shifted to its place in a register, and a refused text leaves out untouched.
bool EncodeItem(const ResolvedTag &tag, const ItemShape &shape, const std::string &text, uint16_t *out,
                std::string *error) {
    uint32_t v = 0;
    if (shape.Bit) {
        if (text != "0" && text != "1") {
            *error = "'" + text + "' for " + tag.Parsed.Text + " must be 0 or 1";
            return false;
        }
        out[0] = static_cast<uint16_t>(text[0] - '0');
        return true;
    }
    std::string why;
    if (!ParseRegisterValue(text, shape.Bits, shape.Format, &v, &why)) {
        *error = "value for " + tag.Parsed.Text + ": " + why;
        return false;
    }
    if (shape.Bits != 32) {
        out[0] = static_cast<uint16_t>(v);
        return true;
    }
    uint16_t wire[2];
    SplitRegisters(v, shape.Order, wire);
    // Undoes the exchange made in ItemValue, so a value encoded and read back with the same shape
    // is unchanged.
    out[0] = shape.Swapped ? wire[1] : wire[0];
    out[1] = shape.Swapped ? wire[0] : wire[1];
    return true;
}

} // namespace host
