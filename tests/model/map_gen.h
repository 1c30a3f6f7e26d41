// The generator of model_maps: map files covering every element and
// attribute of the format, with mutations (truncation, flipped bytes,
// duplicated or removed elements, odd numbers and keywords, end tags,
// comments, entities, whitespace, byte-order marks), and the probes asked
// of each: every name and area bound converted, numbers just outside,
// merge checks on pairs. Each map depends on (seed, index) alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mbrtu/host.h"

namespace mapmodel {

struct Generated {
    bool hasFile = true;
    std::string text;
    std::string plcType;
    int32_t defaultStation = 1;
    std::vector<std::string> names; // register names the file was written with
    std::vector<uint32_t> numbers;  // range bounds the file was written with
    bool plainXml = true;           // well-formed XML that keeps to the reader's subset, unmutated
};

struct MergeProbe {
    TagAddr first;
    uint32_t firstLen;
    TagAddr next;
    uint32_t spacing;
};

struct Probes {
    std::vector<TagAddr> tags;
    std::vector<MergeProbe> merges;
};

// The sample map (maps/ModbusRegMap.xml), the base of a few of the maps
// when set.
void SetSampleMap(const std::string &text);

Generated GenerateMap(uint64_t seed, uint64_t index);

// The probes of a generated map: its names (and those the model's load
// found) in every kind, at every area bound of the model's load and one
// outside, with and without bits and stations.
Probes MakeProbes(const Generated &g, uint64_t seed, uint64_t index);

} // namespace mapmodel
