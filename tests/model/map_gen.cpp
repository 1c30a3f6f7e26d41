// The generator of model_maps: see map_gen.h.
#include "map_gen.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <set>

#include "map_model.h"

namespace mapmodel {

namespace {

class Dice {
public:
    explicit Dice(uint64_t seed) : rng_(seed) {}
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }
    bool Percent(uint32_t p) { return Below(100) < p; }
    template <typename T, size_t N> const T &Pick(const T (&items)[N]) { return items[Below(N)]; }
    template <typename T> const T &Pick(const std::vector<T> &items) {
        return items[Below(static_cast<uint32_t>(items.size()))];
    }
    uint64_t Raw() { return rng_(); }

private:
    std::mt19937_64 rng_;
};

uint64_t Mix(uint64_t seed, uint64_t index, uint64_t salt) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull ^ (index + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^ salt;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 29);
}

// Pick among string literals.
template <size_t N> std::string Among(Dice &d, const char *const (&items)[N]) { return items[d.Below(N)]; }

std::string Dec(uint64_t v) { return std::to_string(v); }

std::string Hex(uint64_t v, bool upper) {
    char buf[32];
    std::snprintf(buf, sizeof buf, upper ? "%llX" : "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// A number as a map author, or a careless one, might write it.
std::string NumberText(Dice &d, uint64_t v) {
    switch (d.Below(40)) {
    case 0:
        return "00" + Dec(v);
    case 1:
        return "+" + Dec(v);
    case 2:
        return " " + Dec(v);
    case 3:
        return "\t" + Dec(v);
    case 4:
        return Dec(v) + Among(d, {"abc", " ", "x", ".5", "-1", "9"});
    case 5:
        return "-" + Dec(v);
    case 6:
        return "0x" + Hex(v, d.Percent(50));
    case 7:
        return "0X" + Hex(v, true);
    case 8:
        return Dec(d.Pick({999999999ull, 1000000000ull, 4294967295ull, 4294967296ull, 99999999999ull, 123456789ull,
                           4294967290ull, 18446744073709551615ull}));
    case 9:
        return std::string(d.Below(9) + 1, '0') + Dec(v);
    case 10:
        return "&#x3" + Dec(v % 10) + ";" + Dec(v); // an entity for a leading digit
    case 11:
        return Dec(v) + "&amp;";
    case 12:
        return "\n" + Dec(v);
    default:
        return Dec(v);
    }
}

const char *const kNames[] = {"D", "M", "X", "Y", "R",  "W",        "DL",        "IR",       "MW",      "RL",
                              "F", "T", "C", "d", "DD", "ABCDEFGH", "ABCDEFGHI", "\xC3\x84", "A&amp;B", "&#x44;"};

struct Writer {
    Dice &d;
    std::string out;
    char quote = '"';
    int indent = 0;
    bool plain = true; // nothing written that well-formed XML or the reader's subset would refuse

    std::string Attr(const std::string &name, const std::string &value) {
        const char q = d.Percent(10) ? (quote == '"' ? '\'' : '"') : quote;
        std::string sep = d.Percent(90) ? " " : Among(d, {"\n    ", "\t", "  ", "\r\n "});
        std::string eq = d.Percent(95) ? "=" : Among(d, {" =", "= ", " = "});
        std::string v = value;
        if (v.find(q) != std::string::npos) {
            v.clear();
            for (char c : value) {
                v += c == q ? (q == '"' ? "&quot;" : "&apos;") : std::string(1, c);
            }
        }
        return sep + name + eq + q + v + q;
    }

    void Line(const std::string &s) { out += std::string(static_cast<size_t>(indent) * 2, ' ') + s + "\n"; }
};

struct AttrList {
    std::vector<std::pair<std::string, std::string>> items;
    void Add(const std::string &n, const std::string &v) { items.emplace_back(n, v); }
};

std::string Open(Writer &w, const std::string &name, AttrList attrs, bool shuffleAllButFirst, bool close) {
    if (shuffleAllButFirst && attrs.items.size() > 2) {
        for (size_t i = attrs.items.size() - 1; i > 1; --i) {
            std::swap(attrs.items[i], attrs.items[1 + w.d.Below(static_cast<uint32_t>(i))]);
        }
    }
    std::string s = "<" + name;
    for (const auto &a : attrs.items) {
        s += w.Attr(a.first, a.second);
    }
    if (close) {
        s += w.d.Percent(85) ? "/>" : (w.d.Percent(50) ? "></" + name + ">" : " />");
    } else {
        s += ">";
    }
    return s;
}

void MaybeNoise(Writer &w) {
    switch (w.d.Below(30)) {
    case 0:
        w.Line("<!-- " + Among(w.d, {"a note", "<res Reg=\"Z\"/>", "-", "x -- y"}) + " -->");
        break;
    case 1:
        w.Line(Among(w.d, {"<note/>", "<plcdesc>text</plcdesc>", "<Area RelReg=\"4\"/>", "<res/>", "<x a='1'></x>"}));
        break;
    case 2:
        w.Line(Among(w.d, {"some text", "&amp; text &lt;", "&#x41;", "  "}));
        break;
    case 3:
        w.Line("<?pi data?>");
        break;
    case 4: { // names around the parser's 60-byte end-tag buffer
        if (!w.d.Percent(25)) {
            break;
        }
        const std::string name = "n" + std::string(w.d.Pick({58u, 59u, 60u, 61u, 62u, 100u}), 'x');
        const bool matching = w.d.Percent(80);
        w.plain = w.plain && matching;
        w.Line("<" + name + " a=\"1\"><b/></" + name + (matching ? ">" : "y>"));
        break;
    }
    case 5: { // nesting around the depth bound
        if (!w.d.Percent(20)) {
            break;
        }
        const uint32_t depth = w.d.Pick({250u, 252u, 253u, 254u, 255u, 256u, 300u});
        w.plain = w.plain && static_cast<uint32_t>(w.indent) + depth <= 256; // the elements around count
        std::string open;
        std::string close;
        for (uint32_t i = 0; i < depth; ++i) {
            open += "<e>";
            close += "</e>";
        }
        w.Line(open + close);
        break;
    }
    default:
        break;
    }
}

void WriteArea(Writer &w, Generated &g) {
    AttrList a;
    Dice &d = w.d;
    const uint32_t low = d.Percent(70) ? d.Pick({0u, 0u, 1u, 100u, 4000u}) : d.Below(70000);
    const uint32_t high = d.Percent(90) ? low + d.Pick({0u, 1u, 7u, 99u, 255u, 9999u, 65535u}) : d.Below(100);
    g.numbers.push_back(low);
    g.numbers.push_back(high);
    if (d.Percent(90)) {
        std::string range = NumberText(d, low);
        if (d.Percent(85)) {
            range += " " + NumberText(d, high);
        } else {
            range += Among(d, {"\t", "-", "  ", ",", ""}) + Dec(high);
        }
        a.Add("Range", range);
    }
    if (d.Percent(85)) {
        a.Add("RelReg", Among(d, {"0", "1", "3", "4", "4", "4", "5", "6", "F", "G", "X", "40", "2", "f", "&#x34;"}));
    }
    if (d.Percent(80)) {
        const uint32_t base = d.Pick({0u, 0u, 0x100u, 0x2000u, 0x4000u, 10u, 0xFFFFFFu, 0x1000000u, 65535u});
        switch (d.Below(8)) {
        case 0:
            a.Add("BaseAddr", "0x" + Hex(base, d.Percent(50)));
            break;
        case 1:
            a.Add("BaseAddr", Among(d, {"010", "0X1F", "0x", "-5", "0xFFFFFFFFF", "0x 1F", " 0x10", "0x-1"}));
            break;
        default:
            a.Add("BaseAddr", NumberText(d, base));
        }
    }
    if (d.Percent(40)) {
        a.Add("AreaType", d.Percent(80) ? Among(d, {"0", "88", "1"}) : NumberText(d, d.Pick({300u, 88u, 344u})));
    }
    if (d.Percent(40)) {
        a.Add("dword", Among(d, {"0", "1", "2", "1", "2", "3", "257", "-1", "01"}));
    }
    if (d.Percent(30)) {
        a.Add("BInW", Among(d, {"0", "1", "1", "2", "257"}));
    }
    if (d.Percent(30)) {
        a.Add("AddrIsMultipleOf8", Among(d, {"0", "1", "1", "257", "+1"}));
    }
    if (d.Percent(5)) {
        a.Add(Among(d, {"Basaddr", "range", "Relreg", "DWord", "bInW"}), "7");
    }
    if (d.Percent(3)) {
        a.Add("Range", Dec(d.Below(20)) + " " + Dec(d.Below(200))); // the later one wins
    }
    for (size_t i = a.items.size(); i > 1; --i) {
        std::swap(a.items[i - 1], a.items[d.Below(static_cast<uint32_t>(i))]);
    }
    const std::string name = d.Percent(97) ? "Area" : Among(d, {"area", "Areas", "Are", "AREA"});
    w.Line(Open(w, name, a, false, true));
}

void WriteEntry(Writer &w, Generated &g) {
    Dice &d = w.d;
    AttrList a;
    std::string name =
        d.Percent(97) ? Among(d, kNames) : Among(d, {"ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNOPQRST", ""});
    g.names.push_back(name);
    if (d.Percent(95)) {
        a.Add("Reg", name);
    }
    if (d.Percent(85)) {
        a.Add("Jinzhi", Among(d, {"d", "d", "h", "o", "dec", "x", "D", "hex", "o8"}));
    }
    if (d.Percent(50)) {
        a.Add("BJinzhi", Among(d, {"d", "h", "o", "o", "H", "q"}));
    }
    for (size_t i = a.items.size(); i > 1; --i) {
        std::swap(a.items[i - 1], a.items[d.Below(static_cast<uint32_t>(i))]);
    }
    uint32_t areas = d.Percent(92) ? 1 + d.Below(3) : d.Pick({0u, 29u, 30u, 31u});
    const std::string tag = d.Percent(98) ? "res" : Among(d, {"Res", "ress", "re"});
    if (areas == 0 && d.Percent(50)) {
        w.Line(Open(w, tag, a, false, true));
        return;
    }
    w.Line(Open(w, tag, a, false, false));
    ++w.indent;
    for (uint32_t i = 0; i < areas; ++i) {
        if (d.Percent(3)) {
            w.Line("<note/>");
        }
        WriteArea(w, g);
    }
    --w.indent;
    w.Line("</" + tag + ">");
}

const char *const kLists[] = {"wordaddr", "bitaddr", "dwordaddr", "byteaddr"};

void WriteList(Writer &w, Generated &g, const std::string &listName) {
    Dice &d = w.d;
    uint32_t entries = d.Percent(95) ? 1 + d.Below(4) : d.Pick({0u, 6u});
    if (d.Percent(1)) {
        entries = d.Pick({254u, 255u, 256u, 300u}); // around the 8-bit count
    }
    AttrList a;
    const uint64_t count = d.Percent(80) ? entries : d.Pick<uint64_t>({0, 1, 256, 257, 300, 70000, 255, 4294967297ull});
    const bool hasCount = d.Percent(90);
    if (hasCount && d.Percent(92)) {
        a.Add("ResCount", d.Percent(85) ? Dec(count) : NumberText(d, count));
    }
    if (d.Percent(5)) {
        a.Add("note", "x");
    }
    if (hasCount && a.items.empty()) {
        a.Add("ResCount", Dec(count)); // in second place: not read
    }
    const std::string name =
        d.Percent(97) ? listName : Among(d, {"WordAddr", "wordadr", "bitAddr", "dwordaddr ", "bytaddr"});
    w.plain = w.plain && name != "dwordaddr "; // its end tag gets a blank, which the reader refuses
    w.Line(Open(w, name, a, false, false));
    ++w.indent;
    for (uint32_t i = 0; i < entries; ++i) {
        MaybeNoise(w);
        WriteEntry(w, g);
    }
    --w.indent;
    const bool exact = d.Percent(98);
    w.plain = w.plain && exact;
    w.Line(exact ? "</" + name + ">" : "</" + name + " >");
}

const char *const kTypes[] = {"GenericModbus", "FX-style", "HexWord", "Octal-IO", "T", "t", "Generic Modbus", "A&B"};

void WritePlc(Writer &w, Generated &g, const std::string &type) {
    Dice &d = w.d;
    AttrList a;
    if (d.Percent(97)) {
        a.Add("plctype", type);
    }
    if (d.Percent(90)) {
        a.Add("AddrCalcuMode", d.Percent(85) ? Among(d, {"0", "1", "2", "3"})
                                             : Among(d, {"4", "7", "-1", "0000000002", "00000000002", " 3", "2x",
                                                         "4294967298", "+1", "&#x32;"}));
    }
    if (d.Percent(80)) {
        a.Add("MaxReadLen", d.Percent(70) ? Dec(1 + d.Below(255))
                                          : Among(d, {"0", "256", "300", "00000120", "000000120", "-1", " 64", "125x",
                                                      "99999999999", "511"}));
    }
    if (d.Percent(75)) {
        a.Add("MaxSpacing", d.Percent(70) ? Dec(d.Below(256)) : Among(d, {"0", "256", "261", "00000008", "-3", " 9"}));
    }
    if (d.Percent(4)) {
        a.Add("MaxReadLen", Dec(d.Below(300))); // the later one wins
    }
    for (size_t i = a.items.size(); i > 1; --i) {
        std::swap(a.items[i - 1], a.items[d.Below(static_cast<uint32_t>(i))]);
    }
    const std::string name = d.Percent(98) ? "plc" : Among(d, {"Plc", "PLC", "plcs"});
    w.Line(Open(w, name, a, false, false));
    ++w.indent;
    const uint32_t lists = d.Percent(90) ? 1 + d.Below(4) : d.Pick({0u, 5u, 6u});
    for (uint32_t i = 0; i < lists; ++i) {
        MaybeNoise(w);
        if (d.Percent(4)) {
            w.Line("<plcdesc ResCount=\"" + Dec(d.Below(5)) + "\"/>"); // sets the running count
        }
        WriteList(w, g, i < 4 && d.Percent(70) ? kLists[i] : Among(d, kLists));
    }
    --w.indent;
    w.Line("</" + name + ">");
}

// ------------------------------------------------------------ mutations

const char *const kKeywords[] = {"plc",      "plctype",   "AddrCalcuMode", "MaxReadLen",       "MaxSpacing", "wordaddr",
                                 "bitaddr",  "dwordaddr", "byteaddr",      "ResCount",         "res",        "Reg",
                                 "Jinzhi",   "BJinzhi",   "Area",          "RelReg",           "BaseAddr",   "Range",
                                 "AreaType", "dword",     "BInW",          "AddrIsMultipleOf8"};

std::vector<size_t> LineStarts(const std::string &t) {
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\n' && i + 1 < t.size()) {
            starts.push_back(i + 1);
        }
    }
    return starts;
}

std::string LineAt(const std::string &t, size_t start) {
    const size_t end = t.find('\n', start);
    return t.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

void Mutate(Dice &d, std::string &t) {
    if (t.empty()) {
        return;
    }
    const auto at = static_cast<size_t>(d.Below(static_cast<uint32_t>(t.size())));
    switch (d.Below(16)) {
    case 0: // truncation
        t.resize(at);
        break;
    case 1: // a byte changed
        t[at] = d.Percent(50) ? static_cast<char>(t[at] ^ (1 << d.Below(8))) : static_cast<char>(d.Below(256));
        break;
    case 2: { // a line (an element) duplicated
        const auto starts = LineStarts(t);
        const size_t s = d.Pick(starts);
        t.insert(s, LineAt(t, s));
        break;
    }
    case 3: { // a line removed
        const auto starts = LineStarts(t);
        const size_t s = d.Pick(starts);
        t.erase(s, LineAt(t, s).size());
        break;
    }
    case 4: { // a keyword in another case or nearly right
        const std::string k = Among(d, kKeywords);
        const size_t pos = t.find(k, at);
        if (pos != std::string::npos) {
            std::string v = k;
            switch (d.Below(4)) {
            case 0:
                v[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(v[0])) ? std::tolower(v[0])
                                                                                        : std::toupper(v[0]));
                break;
            case 1:
                v.pop_back();
                break;
            case 2:
                v += Among(d, {"s", "_", "1", "e"});
                break;
            default:
                v[v.size() - 1] = static_cast<char>(v.back() ^ 0x20);
            }
            t.replace(pos, k.size(), v);
        }
        break;
    }
    case 5: { // an end tag lost or changed
        const size_t pos = t.find("</", at);
        if (pos != std::string::npos) {
            const size_t end = t.find('>', pos);
            if (end != std::string::npos) {
                if (d.Percent(50)) {
                    t.erase(pos, end - pos + 1);
                } else {
                    t.insert(end, Among(d, {" ", "x", "\t", ""}));
                    if (d.Percent(30) && end > pos + 2) {
                        t[end - 1] = static_cast<char>(t[end - 1] ^ 0x20);
                    }
                }
            }
        }
        break;
    }
    case 14:
    case 15: { // one byte of an end tag's name changed: a letter's case, or the last byte
        const size_t pos = t.find("</", at);
        const size_t end = pos != std::string::npos ? t.find('>', pos) : std::string::npos;
        if (end != std::string::npos && end > pos + 2) {
            const size_t which = d.Percent(50) ? end - 1 : pos + 2 + d.Below(static_cast<uint32_t>(end - pos - 2));
            t[which] = std::isalpha(static_cast<unsigned char>(t[which])) ? static_cast<char>(t[which] ^ 0x20)
                                                                          : static_cast<char>(t[which] + 1);
        }
        break;
    }
    case 6: // an extra end tag or element
        t.insert(at, Among(d, {"</res>", "</plc>", "<res>", "<Area/>", "</x>", "<a>", "/>", ">"}));
        break;
    case 7: // a comment, maybe unfinished
        t.insert(at, Among(d, {"<!-- c -->", "<!--", "-->", "<!-- <a> -->", "<!---->", "<!-- --->"}));
        break;
    case 8: // an entity or reference
        t.insert(at, Among(d, {"&amp;", "&lt;", "&#x41;", "&#x3C;", "&#x0;", "&#x;", "&#65;", "&AMP;", "&#x<;",
                               "&#x1\";", "&quot;", "&apos;", "&", "&#x7;"}));
        break;
    case 9: // whitespace of another kind
        t.insert(at, Among(d, {"\r", "\v", "\f", "\t", "\r\n", "  ", "\n"}));
        break;
    case 10: // a byte-order mark, or another encoding's first bytes
        t.insert(0, Among(d, {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF", " \xEF\xBB\xBF"}));
        break;
    case 11: // a NUL
        t.insert(at, 1, '\0');
        break;
    case 12: // a declaration or other markup in odd places
        t.insert(at, Among(d, {"<?xml version=\"1.0\"?>", "<?XML?>", "<?xml version?>", "<!DOCTYPE r>", "<![CDATA[x]]>",
                               "<?xml encoding='x' standalone=\"yes\"?>", "<?xmlversion=\"1\"?>", "<?xml"}));
        break;
    default: // a range of bytes removed
        t.erase(at, 1 + d.Below(20));
        break;
    }
}

// --------------------------------------------------------------- probes

TagAddr MakeTag(Dice &d, uint8_t kind, const std::string &name, uint32_t number) {
    TagAddr tag{};
    tag.DataType = kind;
    tag.RegNo = number;
    tag.BitIndex =
        d.Percent(60) ? MB_NO_BIT : static_cast<uint8_t>(d.Percent(90) ? d.Below(16) : d.Pick({87u, 16u, 254u}));
    tag.Station = d.Percent(50) ? 0 : static_cast<uint8_t>(d.Pick({1u, 2u, 17u, 254u, 255u}));
    std::memcpy(tag.RegName, name.data(), std::min(name.size(), sizeof tag.RegName));
    if (name.size() < sizeof tag.RegName && d.Percent(5)) {
        tag.RegName[sizeof tag.RegName - 1] = 'Q'; // a byte after the NUL
    }
    return tag;
}

std::string &SampleMap() {
    static std::string sample;
    return sample;
}

} // namespace

void SetSampleMap(const std::string &text) { SampleMap() = text; }

Generated GenerateMap(uint64_t seed, uint64_t index) {
    Dice d(Mix(seed, index, 1));
    Generated g;
    g.defaultStation = d.Percent(90) ? 1 : static_cast<int32_t>(d.Pick({0u, 7u, 255u, 256u}));
    const uint32_t plcs = 1 + d.Below(3);
    std::vector<std::string> types;
    for (uint32_t i = 0; i < plcs; ++i) {
        types.push_back(Among(d, kTypes));
    }
    if (d.Percent(1)) {
        types[0] = std::string(d.Percent(50) ? 127 : 128, 'L');
    }
    g.plcType = d.Percent(92) ? d.Pick(types) : Among(d, kTypes);
    if (g.plcType.size() > 127) {
        g.plcType.resize(127);
    }

    Writer w{d, "", d.Percent(85) ? '"' : '\''};
    switch (d.Below(10)) {
    case 0:
        w.out += "<?xml version=\"1.0\"?>\n";
        break;
    case 1:
    case 2:
    case 3:
        w.out += Among(d, {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
                           "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n", "<?XML Version=\"1.0\"?>\n",
                           "<?xml version = \"1.0\" ?>\n"});
        break;
    default:
        break;
    }
    if (d.Percent(8)) {
        w.out += Among(d, {"<!-- register map -->\n", "<!DOCTYPE ModbusRegMap>\n", "\n\n", "\t"});
    }
    const std::string root = d.Percent(80) ? "ModbusRegMap" : Among(d, {"root", "Maps", "a", "plc", "r:x"});
    w.Line(d.Percent(90) ? "<" + root + ">" : "<" + root + " version=\"2\">");
    ++w.indent;
    for (uint32_t i = 0; i < plcs; ++i) {
        MaybeNoise(w);
        WritePlc(w, g, types[i]);
    }
    --w.indent;
    w.Line("</" + root + ">");
    g.plainXml = w.plain;
    if (d.Percent(3)) {
        g.plainXml = false;
        w.out += Among(d, {"<plc plctype=\"T\"><wordaddr ResCount=\"1\"><res Reg=\"D\"><Area RelReg=\"4\" Range=\"0 "
                           "9\"/></res></wordaddr></plc>\n",
                           "trailing", "x", "<!-- end -->"});
    }
    g.text = w.out;
    if (!SampleMap().empty() && d.Percent(3)) {
        g.text = SampleMap();
        g.plcType = Among(d, {"GenericModbus", "FX-style", "Octal-IO", "HexWord", "Other"});
        for (const char *name : {"D", "IR", "M", "X", "DL", "F", "MW", "I", "Q", "Y", "W", "R", "RL"}) {
            g.names.push_back(name);
        }
        g.numbers = {0, 1, 7, 8, 15, 16, 99, 100, 127, 255, 999, 4095, 7679, 7998, 7999, 9999};
    }
    if (d.Percent(45)) {
        g.plainXml = false;
        const uint32_t n = 1 + d.Below(3);
        for (uint32_t i = 0; i < n; ++i) {
            Mutate(d, g.text);
        }
    }
    const uint32_t special = d.Below(200);
    g.plainXml = g.plainXml && special > 2;
    switch (special) {
    case 0:
        g.hasFile = false;
        break;
    case 1:
        g.text.clear();
        break;
    case 2:
        g.text = d.Percent(20) ? std::string(1, '\0') + g.text
                               : Among(d, {" \n\t", "<", "<a", "<a>", "<a/>", "<!-- only -->"});
        break;
    default:
        break;
    }
    return g;
}

Probes MakeProbes(const Generated &g, uint64_t seed, uint64_t index) {
    Dice d(Mix(seed, index, 2));
    Map map;
    LoadMap(g.hasFile, g.text, g.plcType, &map);
    std::set<std::string> names(g.names.begin(), g.names.end());
    for (const List &list : map.lists) {
        for (uint32_t i = 0; i < list.findable && i < list.entries.size(); ++i) {
            names.insert(list.entries[i].name.substr(0, 8));
        }
    }
    names.insert("");
    Probes p;
    static const uint8_t kKinds[] = {'W', 'X', 'D', 'B'};
    for (const std::string &name : names) {
        for (int k = 0; k < 4; ++k) {
            std::set<uint32_t> numbers{0, 1};
            const List &list = map.lists[k];
            for (uint32_t i = 0; i < list.findable && i < list.entries.size(); ++i) {
                if (list.entries[i].name != name) {
                    continue;
                }
                for (const Area &a : list.entries[i].areas) {
                    if (a.low == 0 && a.high == 0 && a.relReg == 0) {
                        continue;
                    }
                    numbers.insert({a.low, a.high, a.low - 1, a.high + 1, a.low + (a.high - a.low) / 2});
                }
                break;
            }
            if (!g.numbers.empty()) {
                numbers.insert(d.Pick(g.numbers));
            }
            numbers.insert(0xFFFFFFFFu);
            for (uint32_t n : numbers) {
                p.tags.push_back(MakeTag(d, kKinds[k], name, n));
            }
        }
        if (d.Percent(30)) {
            p.tags.push_back(MakeTag(d, static_cast<uint8_t>(d.Pick({1u, 2u, 0u, 90u, 119u})), name, d.Below(10)));
        }
    }
    TagAddr absent = MakeTag(d, 'W', "", 0);
    std::memset(absent.RegName, 0xFF, sizeof absent.RegName);
    p.tags.push_back(absent);
    // A few hundred conversions at most: drop from the middle, keep the order.
    while (p.tags.size() > 400) {
        p.tags.erase(p.tags.begin() + d.Below(static_cast<uint32_t>(p.tags.size())));
    }
    for (int i = 0; i < 40 && !p.tags.empty(); ++i) {
        MergeProbe m{d.Pick(p.tags), 0, {}, 0};
        m.firstLen = d.Pick({0u, 1u, 2u, 10u, 125u, 0xFFFFFFF0u});
        m.spacing = d.Pick({0u, 1u, 5u, 8u, 255u, 0xFFFFFFFFu});
        m.next = d.Percent(80) ? m.first : d.Pick(p.tags);
        const uint32_t deltas[] = {0,
                                   1,
                                   m.firstLen - 1,
                                   m.firstLen,
                                   m.firstLen + m.spacing - 1,
                                   m.firstLen + m.spacing,
                                   static_cast<uint32_t>(-1),
                                   d.Below(300)};
        m.next.RegNo = m.first.RegNo + deltas[d.Below(8)];
        if (d.Percent(10)) {
            m.next.BitIndex = static_cast<uint8_t>(d.Below(16));
        }
        if (d.Percent(5)) {
            m.next.Station = static_cast<uint8_t>(m.next.Station ^ 1);
        }
        if (d.Percent(5)) {
            m.next.RegName[7] = static_cast<char>(m.next.RegName[7] ^ 1);
        }
        p.merges.push_back(m);
    }
    return p;
}

} // namespace mapmodel
