// The checker's output: lines for people, JSON lines for tools, and the
// command's entry.
#include <cstdarg>
#include <cstdio>

#include "check/check_internal.h"
#include "mbrtu/tables.h"

namespace host {
namespace {

// Turns a finished CheckReport into one string, in one of two forms, and prints nothing itself.
// FormatCheckText and FormatCheckJson walk the report alike: the messages first, then the types
// with their lists, entries and areas, then a closing line with the counts. A helper that makes a
// whole line or table ends it with its own newline, while the JSON helpers for areas and entries
// return bare fragments that JsonType joins into one line.
const char *SeverityWord(CheckSeverity s) { return s == CheckSeverity::kError ? "error" : "warning"; }

// Every count but 1 takes the "s": "1 error", "0 errors".
std::string Plural(int n, const char *word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Codes from the blank up go out as their character, so 'D' gives "D"; lower codes are not
// printable and go out as decimal digits, so 3 gives "3".
std::string KindLetter(uint8_t kind) {
    return kind >= ' ' ? std::string(1, static_cast<char>(kind)) : std::to_string(kind);
}

const char *ShortKind(uint8_t kind) {
    const MbKindFacts *facts = MbKindFactsOf(kind);
    return facts != nullptr ? facts->ShortWords : "?";
}

std::string BaseWord(uint8_t base) {
    const MbRadixFacts *facts = MbRadixFactsOf(base);
    return facts != nullptr ? facts->ShortWords : "-";
}

std::string TableText(char table) {
    // Tested first, since a string that begins with '\0' would look empty to the %s in AreaRow.
    if (table == '\0') {
        return "none";
    }
    return std::string(1, table) + " " + check::TableWords(table);
}

// An empty Where drops out together with its colon, which leaves "f.xml: error: text".
std::string MessageLine(const std::string &file, const CheckMessage &m) {
    return file + ": " + (m.Where.empty() ? "" : m.Where + ": ") + SeverityWord(m.Severity) + ": " + m.Text + "\n";
}

// Declared apart from its body to carry the attribute, with which the compiler checks the
// arguments against the format; that is why callers pass c_str() and not a std::string.
std::string Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char *format, ...) {
    // vsnprintf writes at most 511 characters and the terminator, so a longer row is cut rather
    // than written past the buffer.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

std::string AreaRow(const ListSummary &list, const EntrySummary &e, const AreaSummary &a) {
    const std::string range = std::to_string(a.RangeLow) + ".." + std::to_string(a.RangeHigh);
    // CheckArea fills in the offsets of a hidden area too but clears Converts, so the flag decides
    // here, not the numbers.
    const std::string offsets =
        a.Converts ? std::to_string(a.OffsetLow) + ".." + std::to_string(a.OffsetHigh) : "not reachable";
    // The widths must stay equal to those of the heading in TypeTable. The temporaries behind the
    // c_str() calls live until the whole call is over, so the pointers hold while Printf formats.
    return Printf("  %-9s %5d  %-8s %-3s %-3s %4d  %-21s %-30s %-11s %s\n", list.Element.c_str(), e.Index,
                  e.Name.empty() ? "(none)" : e.Name.c_str(), BaseWord(e.Jinzhi).c_str(), BaseWord(e.BJinzhi).c_str(),
                  a.Index, range.c_str(), TableText(a.Table).c_str(), a.Converts ? ShortKind(a.Kind) : "-",
                  offsets.c_str());
}

std::string TypeTable(const TypeSummary &t) {
    std::string out = "plc " + check::Quoted(t.PlcType) + ": " +
                      (t.Loads ? "loads" : "does NOT load (connections of this type fail to initialise)") +
                      "; address mode " + std::to_string(t.Mode) + ", block length " + std::to_string(t.MaxReadLen) +
                      ", spacing " + std::to_string(t.MaxSpacing) + "\n";
    if (t.Lists.empty()) {
        return out + "  (no list reaches the driver)\n";
    }
    out += Printf("  %-9s %5s  %-8s %-3s %-3s %4s  %-21s %-30s %-11s %s\n", "list", "entry", "name", "num", "bit",
                  "area", "register numbers", "table", "kind", "Modbus offsets");
    bool readOnly = false;
    for (const ListSummary &list : t.Lists) {
        // Rows come from areas alone, so without this line a list with no entry would leave no
        // trace in the table.
        if (list.Entries.empty()) {
            out += Printf("  %-9s (%d searched, no entry)\n", list.Element.c_str(), list.Count);
        }
        for (const EntrySummary &e : list.Entries) {
            for (const AreaSummary &a : e.Areas) {
                out += AreaRow(list, e, a);
                // An area no tag can reach does not bring on the note. One reachable area in table
                // 1 or 3 is enough for the whole type, and the note is printed once.
                readOnly = readOnly || (a.Converts && (a.Table == '1' || a.Table == '3'));
            }
        }
    }
    if (readOnly) {
        out +=
            "  tables 1 and 3 are read only: mbhost write refuses their tags; the driver would write them as "
            "coils or holding registers of the same numbers, which only slaves that share the tables take "
            "(mbhost write --force)\n";
    }
    return out;
}

// null when the file could not be read again to count the position.
std::string JsonPosition(int32_t n) { return n > 0 ? std::to_string(n) : "null"; }

std::string JsonMessage(const CheckMessage &m) {
    // plctype is null for a message that belongs to no type, which keeps it apart from a type
    // whose name is empty.
    std::string out = "{\"record\":\"message\",\"severity\":\"" + std::string(SeverityWord(m.Severity)) +
                      "\",\"code\":" + JsonString(m.Code) +
                      ",\"plctype\":" + (m.ForType ? JsonString(m.PlcType) : "null") +
                      ",\"where\":" + JsonString(m.Where) + ",\"message\":" + JsonString(m.Text);
    // With a negative XmlCode the five XML fields are left out whole. When they are there, line
    // and column can still be null, while the parser's own pair is always numbers.
    if (m.Stop.XmlCode >= 0) {
        out += ",\"xmlError\":" + std::to_string(m.Stop.XmlCode) +
               ",\"parserLine\":" + std::to_string(m.Stop.ParserLine) +
               ",\"parserColumn\":" + std::to_string(m.Stop.ParserColumn) + ",\"line\":" + JsonPosition(m.Stop.Line) +
               ",\"column\":" + JsonPosition(m.Stop.Column);
    }
    return out + "}\n";
}

// A table code of '\0' becomes an empty string. kind and offsets are there only when reachable is
// true, so a reader must look at that field first.
std::string JsonArea(const AreaSummary &a) {
    std::string out = "{\"area\":" + std::to_string(a.Index) + ",\"range\":[" + std::to_string(a.RangeLow) + "," +
                      std::to_string(a.RangeHigh) +
                      "],\"table\":" + JsonString(a.Table == '\0' ? "" : std::string(1, a.Table)) +
                      ",\"reachable\":" + (a.Converts ? "true" : "false");
    if (a.Converts) {
        out += ",\"kind\":" + JsonString(KindLetter(a.Kind)) + ",\"offsets\":[" + std::to_string(a.OffsetLow) + "," +
               std::to_string(a.OffsetHigh) + "]";
    }
    return out + "}";
}

std::string JsonEntry(const EntrySummary &e) {
    std::string out = "{\"entry\":" + std::to_string(e.Index) + ",\"name\":" + JsonString(e.Name) +
                      ",\"jinzhi\":" + std::to_string(e.Jinzhi) + ",\"bjinzhi\":" + std::to_string(e.BJinzhi) +
                      ",\"areas\":[";
    for (size_t i = 0; i < e.Areas.size(); ++i) {
        // The comma goes before every item but the first, so an entry without areas still gives a
        // valid empty array.
        out += (i == 0 ? "" : ",") + JsonArea(e.Areas[i]);
    }
    return out + "]}";
}

std::string JsonType(const TypeSummary &t) {
    std::string out = "{\"record\":\"plc\",\"plctype\":" + JsonString(t.PlcType) +
                      ",\"loads\":" + (t.Loads ? "true" : "false") + ",\"mode\":" + std::to_string(t.Mode) +
                      ",\"maxReadLen\":" + std::to_string(t.MaxReadLen) +
                      ",\"maxSpacing\":" + std::to_string(t.MaxSpacing) + ",\"lists\":[";
    for (size_t i = 0; i < t.Lists.size(); ++i) {
        const ListSummary &l = t.Lists[i];
        // The std::string is needed here: the separator and the text after it are both literals,
        // which + cannot join.
        out += std::string(i == 0 ? "" : ",") + "{\"list\":" + JsonString(l.Element) +
               ",\"kind\":" + JsonString(KindLetter(l.Kind)) + ",\"count\":" + std::to_string(l.Count) +
               ",\"entries\":[";
        for (size_t j = 0; j < l.Entries.size(); ++j) {
            out += (j == 0 ? "" : ",") + JsonEntry(l.Entries[j]);
        }
        out += "]}";
    }
    return out + "]}\n";
}

std::string CountLine(const CheckReport &report) {
    const int errors = CountMessages(report, CheckSeverity::kError);
    const int warnings = CountMessages(report, CheckSeverity::kWarning);
    // Both counts are printed as soon as one of them is not 0: "f.xml: 1 error, 0 warnings".
    if (errors == 0 && warnings == 0) {
        return report.File + ": clean: no errors, no warnings\n";
    }
    return report.File + ": " + Plural(errors, "error") + ", " + Plural(warnings, "warning") + "\n";
}

} // namespace

std::string FormatCheckText(const CheckReport &report) {
    std::string out;
    for (const CheckMessage &m : report.Messages) {
        out += MessageLine(report.File, m);
    }
    for (const TypeSummary &t : report.Types) {
        // TypeTable ends in a newline, so one more makes a blank line between blocks. Nothing is
        // put at the top: a report with no messages and no types is the count line alone.
        out += (out.empty() ? "" : "\n") + TypeTable(t);
    }
    return out + (out.empty() ? "" : "\n") + CountLine(report);
}

std::string FormatCheckJson(const CheckReport &report) {
    std::string out;
    for (const CheckMessage &m : report.Messages) {
        out += JsonMessage(m);
    }
    for (const TypeSummary &t : report.Types) {
        out += JsonType(t);
    }
    const int status = CheckExitStatus(report);
    // The result record comes last, so a reader that has seen it has the whole report.
    return out + "{\"record\":\"result\",\"file\":" + JsonString(report.File) +
           ",\"errors\":" + std::to_string(CountMessages(report, CheckSeverity::kError)) +
           ",\"warnings\":" + std::to_string(CountMessages(report, CheckSeverity::kWarning)) +
           ",\"exit\":" + std::to_string(status) + "}\n";
}

// Escapes quotes, backslashes and bytes below 0x20; other bytes pass unchanged, so UTF-8 text
// stays as it is. Without the cast to unsigned char, bytes from 0x80 on would be negative where
// char is signed and would be taken for control characters.
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace host
