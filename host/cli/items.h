// The values of a tag read with a count, item by item, in the format of
// --format and --word-order: what read and poll print.
#pragma once

#include <cstdint>
#include <string>

#include "cli/session.h"

namespace host {

struct ItemShape {
    bool Bit = false;      // a coil, an input or a bit of a register
    int Bits = 16;         // 1, 16 or 32
    int32_t ValuesPer = 1; // host values per item
    bool Tag32 = false;    // a 32-bit tag of the map (two host values, low-order word first)
    bool Swapped = false;  // its host values lie the other way round on the wire
    ValueFormat Format = ValueFormat::Default;
    WordOrder Order = WordOrder::ABCD;
};

// How items of `tag` are shown with the session's --format and
// --word-order; false with the reason when the format does not apply.
bool ShapeOf(const ResolvedTag &tag, const Options &opts, ItemShape *shape, std::string *error);

// Why a plain address and its count reach past the table (0 to 65535), or
// "" when they stay inside it; read and poll refuse such a tag unsent.
std::string PlainRangeRefusal(const ResolvedTag &tag, const ItemShape &shape);

// 16-bit host values that `count` items of `tag` take.
int32_t HostValuesForItems(const ResolvedTag &tag, const ItemShape &shape, int32_t count);

// Item `index` of a block that starts with the tag's first host value.
uint32_t ItemValue(const ResolvedTag &tag, const ItemShape &shape, const uint16_t *values, int32_t index);

// The item's value as text, and for --json.
std::string ItemText(const ItemShape &shape, uint32_t value);
std::string ItemJson(const ItemShape &shape, uint32_t value);

// The label of item `index` (with 32-bit formats over word tags, item i
// starts at register 2i).
std::string ItemLabelOf(const ResolvedTag &tag, const ItemShape &shape, int32_t index);

// A value typed for an item: the host values it takes, in the order the
// driver wants them; false with the reason.
bool EncodeItem(const ResolvedTag &tag, const ItemShape &shape, const std::string &text, uint16_t *out,
                std::string *error);

} // namespace host
