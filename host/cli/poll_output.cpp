// What a poll round looks like: the live table, scrolling text, --json
// rounds, the CSV log and the summary.
#include "cli/poll.h"

#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "check/check.h"
#include "cli/terminal.h"

namespace host {
namespace {

// Shows the rounds of a poll and keeps their log. PollOutputOpen comes first: it starts the clock,
// picks the live table or not, and tries the plot and CSV files before polling begins.
// PollOutputRound then takes each round, adds it to the trends, appends the CSV row, prints it as
// JSON, live table or text, and flushes; PollOutputEnd closes the log, draws the plot and prints
// the summary. PollOutput carries the state between these calls, such as the descriptor, the
// length of the whole rows and the lines last drawn. ForEachItem sets the item order that the CSV
// columns, trends and printers share.
constexpr const char *kUp = "\x1b[%dA";
constexpr const char *kClearLine = "\x1b[K";
constexpr const char *kClearBelow = "\x1b[J";
constexpr size_t kSparkline = 20; // values in the live table's trend column

// Value means something only when Ok is true; the printers, the CSV row and the trends test Ok
// before they use it.
struct Cell {
    std::string Label;
    bool Ok = false;
    uint32_t Value = 0;
};

// Every item of every tag, in the tag file's order.
template <typename Fn> void ForEachItem(const std::vector<PollTag> &tags, const std::vector<PollBlock> &blocks, Fn fn) {
    for (const PollTag &t : tags) {
        // Several tags can share a block, so one failed read marks the items of all of them as not
        // ok.
        const PollBlock &b = blocks[t.Block];
        for (int32_t i = 0; i < t.Tag.Count; ++i) {
            Cell c;
            c.Label = ItemLabelOf(t.Tag, t.Shape, i);
            c.Ok = b.LastOk;
            // Read even when the block's last read failed, so Values must already be large enough
            // for First and the items after it, also before the first success.
            c.Value = ItemValue(t.Tag, t.Shape, b.Values.data() + t.First, i);
            fn(t, b, c);
        }
    }
}

// Meaningful only once EverOk is set; before that LastOkAt is still the clock's epoch. AgeText
// tests this first.
double AgeSeconds(const PollBlock &b, PollClock::time_point now) {
    return std::chrono::duration<double>(now - b.LastOkAt).count();
}

std::string AgeText(const PollBlock &b, PollClock::time_point now) {
    if (!b.EverOk) {
        return "never";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", AgeSeconds(b, now));
    return text;
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        // A quote inside the field is doubled, so a"b becomes "a""b" with the outer quotes.
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}

// The plain value a CSV cell holds: the number in --format, decimal by
// default (no hex beside it).
std::string CsvValue(const ItemShape &shape, uint32_t value) {
    if (shape.Bit || shape.Format == ValueFormat::Default) {
        return std::to_string(value);
    }
    return ItemText(shape, value);
}

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0 // no symbolic links to follow
#endif
#ifndef O_BINARY
#define O_BINARY 0 // POSIX writes bytes as they are
#endif

// A new file, or the end of an existing one with --append; never through a
// symbolic link.
int OpenCsv(const std::string &path, bool append) {
    // Without O_CREAT, --append fails on a missing file instead of starting one; O_EXCL makes a
    // plain --csv fail on an existing file instead of overwriting it. CsvOpenFailure turns both
    // cases into advice.
    const int how = O_WRONLY | O_NOFOLLOW | O_BINARY | (append ? O_APPEND : O_CREAT | O_EXCL);
    return open(path.c_str(), how, 0644);
}

// ENOENT gets its own text only with --append. Without it the file would have been created, so the
// error concerns the path and falls through to the general message.
std::string CsvOpenFailure(const std::string &path, bool append, int error) {
    if (error == EEXIST) {
        return "the CSV log " + path + " exists already; name a new file, or add --append to add rows to it";
    }
    if (error == ELOOP) {
        return "the CSV log " + path + " is a symbolic link; name the file itself";
    }
    if (append && error == ENOENT) {
        return "no CSV log " + path + " to append to; leave out --append to start one";
    }
    return "cannot write the CSV log " + path + ": " + std::strerror(error);
}

// Writes a whole row or, on a failure, cuts the file back to the rows before
// it, so that a full disk never leaves a row cut mid-field.
bool WriteCsvText(const Session &s, const std::string &text, PollOutput *out) {
    // write may take only part of the text, so the loop goes on from done until the whole row is
    // out.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(out->Csv, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            const int error = n < 0 ? errno : ENOSPC;
            // CsvWhole still excludes the row in progress. If it is 120 and 25 bytes of a 40-byte
            // row went out, the file is cut back to 120 bytes.
            if (ftruncate(out->Csv, static_cast<off_t>(out->CsvWhole)) != 0) {
                // a device such as /dev/full has no length to cut back
            }
            out->Failure = "cannot write the CSV log " + s.Opts.Csv + ": " + std::strerror(error) + " (" +
                           std::to_string(out->CsvRows) + " rows written, each whole)";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Moved on only after the last byte, so that CsvWhole always falls on a row boundary for the
    // next failure to cut back to.
    out->CsvWhole += static_cast<long long>(text.size());
    return true;
}

bool WriteCsvRow(const Session &s, const std::vector<PollTag> &tags, const std::vector<PollBlock> &blocks,
                 const PollRound &round, PollOutput *out) {
    std::string row = round.Time;
    ForEachItem(tags, blocks, [&](const PollTag &t, const PollBlock &, const Cell &c) {
        // A failed item leaves an empty field but keeps its comma, so later values stay under
        // their headers: "time,5,,7".
        row += "," + (c.Ok ? CsvField(CsvValue(t.Shape, c.Value)) : std::string());
    });
    if (!WriteCsvText(s, row + "\n", out)) {
        return false;
    }
    // The header goes straight through WriteCsvText and so is not counted here.
    ++out->CsvRows;
    return true;
}

// The standard output took everything printed so far (the round's printers
// leave the flush to this, so that errno is the failed write's).
bool StdoutWritten(PollOutput *out) {
    // Cleared first, so that a nonzero errno comes from this flush. If an earlier write failed and
    // only ferror reports it, errno can stay 0 and the general text is used.
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return true;
    }
    out->Failure =
        std::string("cannot write the standard output: ") + (errno != 0 ? std::strerror(errno) : "a write failed");
    return false;
}

// At most columns - 1 characters, counted as the terminal counts them: a
// sparkline's characters take three bytes each and are never cut apart.
std::string Fit(const std::string &line, int columns) {
    constexpr unsigned char kContinuationMask = 0xC0;
    constexpr unsigned char kContinuation = 0x80;
    int width = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        // Counts only bytes that start a UTF-8 character, those whose top two bits are not 10.
        // With 80 columns the cut falls before the 80th start, leaving 79 characters, so a full
        // line does not wrap and upset the cursor arithmetic of DrawLive.
        if ((static_cast<unsigned char>(line[i]) & kContinuationMask) != kContinuation && ++width == columns) {
            return line.substr(0, i);
        }
    }
    return line;
}

// The result is cut to 511 bytes, so longer text loses its end but cannot overrun the buffer.
std::string Line(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// ", 3 rounds skipped" once the schedule has skipped any; "" before.
std::string SkippedNote(int64_t skipped) {
    // The text starts with ", " to be joined to a sentence; PrintRoundText drops those two
    // characters to put it in parentheses.
    if (skipped == 0) {
        return "";
    }
    return ", " + std::to_string(skipped) + (skipped == 1 ? " round" : " rounds") + " skipped";
}

// Each item's value of this round onto its trend.
void RecordTrends(const std::vector<PollTag> &tags, const std::vector<PollBlock> &blocks, const PollRound &round,
                  PollOutput *out) {
    size_t item = 0;
    const double seconds = std::chrono::duration<double>(round.At - out->Start).count();
    ForEachItem(tags, blocks, [&](const PollTag &t, const PollBlock &, const Cell &c) {
        // The series are made during the first round and matched by position afterwards, so the
        // tags and their order must not change during a run.
        if (out->Trends.size() <= item) {
            out->Trends.push_back(TrendSeries{c.Label, {}});
        }
        TrendPoint p;
        p.Seconds = seconds;
        p.Ok = c.Ok;
        // Goes through the JSON text so that the trend holds the number as --format shows it, not
        // the raw 32 bits.
        p.Value = c.Ok ? std::strtod(ItemJson(t.Shape, c.Value).c_str(), nullptr) : 0;
        TrendAdd(&out->Trends[item++], p);
    });
}

std::vector<std::string> TableLines(const Session &s, const std::vector<PollTag> &tags,
                                    const std::vector<PollBlock> &blocks, const PollRound &round,
                                    const PollOutput &out) {
    std::vector<std::string> lines;
    // Taken once, so that the ages in one table are all measured to the same moment.
    const PollClock::time_point now = PollClock::now();
    lines.push_back(Line("poll %s  round %lld  %s  every %d ms%s  (Ctrl-C ends)", s.Opts.Args[0].c_str(),
                         static_cast<long long>(round.Number), round.Time.c_str(), s.Opts.IntervalMs,
                         SkippedNote(round.Skipped).c_str()));
    lines.push_back(Line("%-16s %-24s %8s  %s", "tag", "value", "age", "trend"));
    size_t item = 0;
    ForEachItem(tags, blocks, [&](const PollTag &t, const PollBlock &b, const Cell &c) {
        const std::string value = c.Ok ? ItemText(t.Shape, c.Value) : "(read failed)";
        // RecordTrends has already run for this round, so the sparkline includes the value shown
        // beside it.
        const std::string trend = item < out.Trends.size() ? Sparkline(out.Trends[item], kSparkline) : "";
        ++item;
        lines.push_back(
            Line("%-16s %-24s %8s  %s", c.Label.c_str(), value.c_str(), AgeText(b, now).c_str(), trend.c_str()));
    });
    lines.push_back("");
    lines.push_back(Line("%-5s %-16s %6s %8s %8s %8s  %s", "block", "first tag", "values", "requests", "failures",
                         "last ms", "reason of the last failure"));
    for (size_t i = 0; i < blocks.size(); ++i) {
        const PollBlock &b = blocks[i];
        lines.push_back(Line("%-5zu %-16s %6zu %8llu %8llu %8.1f  %s", i + 1, tags[b.Lead].Tag.Parsed.Text.c_str(),
                             b.Values.size(), static_cast<unsigned long long>(b.Requests),
                             static_cast<unsigned long long>(b.Failures), b.LastMs, b.LastOk ? "" : b.Reason.c_str()));
    }
    return lines;
}

// A table taller than the terminal cannot be redrawn in place (the cursor
// does not move up past the top), so it is cut to the terminal's height.
std::vector<std::string> FitRows(std::vector<std::string> lines, int rows) {
    // One row is kept free for the cursor, which rests below the table after the last line break.
    const size_t room = rows > 2 ? static_cast<size_t>(rows - 1) : 1;
    if (lines.size() <= room) {
        return lines;
    }
    // One of the kept lines is given up for the note. With 24 rows and 30 lines, room is 23: 22
    // lines stay, 8 are cut, and the note makes 23.
    const size_t cut = lines.size() - (room - 1);
    lines.resize(room - 1);
    lines.push_back("... " + std::to_string(cut) + " more lines; a taller terminal shows them (or --csv, --json)");
    return lines;
}

// Builds the whole screen as one string before printing it, instead of clearing first, which keeps
// flicker down.
void DrawLive(const std::vector<std::string> &all, PollOutput *out) {
    const int columns = TerminalColumns();
    const std::vector<std::string> lines = FitRows(all, TerminalRows());
    std::string screen;
    // Goes back up over the table drawn last time; on the first round there is nothing to go back
    // over. Anything else printed to the terminal between rounds would shift this.
    if (out->LinesDrawn > 0) {
        screen += "\r" + Line(kUp, out->LinesDrawn);
    }
    for (const std::string &line : lines) {
        // Clearing to the end of the line removes what a longer line of the previous round left
        // behind.
        screen += Fit(line, columns) + kClearLine + "\n";
    }
    // Removes leftover rows when this table is shorter than the last one, for instance after the
    // terminal shrank.
    screen += kClearBelow;
    std::fputs(screen.c_str(), stdout);
    // Must be the count after FitRows, because the next round moves the cursor up by exactly this
    // many lines.
    out->LinesDrawn = static_cast<int>(lines.size());
}

void PrintRoundText(const std::vector<PollTag> &tags, const std::vector<PollBlock> &blocks, const PollRound &round) {
    std::printf("round %lld %s%s\n", static_cast<long long>(round.Number), round.Time.c_str(),
                round.Skipped == 0 ? "" : (" (" + SkippedNote(round.Skipped).substr(2) + ")").c_str());
    ForEachItem(tags, blocks, [&](const PollTag &t, const PollBlock &, const Cell &c) {
        std::printf("  %-16s %s\n", c.Label.c_str(), c.Ok ? ItemText(t.Shape, c.Value).c_str() : "(read failed)");
    });
    std::printf("  %-5s %-16s %6s %8s %8s %8s %8s\n", "block", "first tag", "values", "requests", "failures", "last ms",
                "avg ms");
    for (size_t i = 0; i < blocks.size(); ++i) {
        const PollBlock &b = blocks[i];
        // The average divides by the round's number, so numbering has to start at 1: 30 ms in
        // total at round 4 prints 7.50.
        std::printf("  %-5zu %-16s %6zu %8llu %8llu %8.2f %8.2f%s%s\n", i + 1, tags[b.Lead].Tag.Parsed.Text.c_str(),
                    b.Values.size(), static_cast<unsigned long long>(b.Requests),
                    static_cast<unsigned long long>(b.Failures), b.LastMs,
                    b.TotalMs / static_cast<double>(round.Number), b.LastOk ? "" : "  ", b.Reason.c_str());
    }
}

// Writes one object on one line per round, so a reader can take the output line by line. A failed
// item keeps its place with "ok" false and a null value.
void PrintRoundJson(const std::vector<PollTag> &tags, const std::vector<PollBlock> &blocks, const PollRound &round) {
    std::printf("{\"command\":\"poll\",\"round\":%lld,\"time\":\"%s\",\"values\":[",
                static_cast<long long>(round.Number), round.Time.c_str());
    bool first = true;
    ForEachItem(tags, blocks, [&](const PollTag &t, const PollBlock &, const Cell &c) {
        std::printf("%s{\"tag\":%s,\"ok\":%s,\"value\":%s,\"bits\":%d}", first ? "" : ",", JsonString(c.Label).c_str(),
                    c.Ok ? "true" : "false", c.Ok ? ItemJson(t.Shape, c.Value).c_str() : "null", t.Shape.Bits);
        first = false;
    });
    std::printf("],\"blocks\":[");
    for (size_t i = 0; i < blocks.size(); ++i) {
        const PollBlock &b = blocks[i];
        std::printf(
            "%s{\"first\":%s,\"values\":%zu,\"requests\":%llu,\"failures\":%llu,\"lastMs\":%.2f,"
            "\"avgMs\":%.2f,\"error\":%s}",
            i == 0 ? "" : ",", JsonString(tags[b.Lead].Tag.Parsed.Text).c_str(), b.Values.size(),
            static_cast<unsigned long long>(b.Requests), static_cast<unsigned long long>(b.Failures), b.LastMs,
            b.TotalMs / static_cast<double>(round.Number), b.LastOk ? "null" : JsonString(b.Reason).c_str());
    }
    std::printf("],\"skipped\":%lld}\n", static_cast<long long>(round.Skipped));
}

} // namespace

bool PollOutputOpen(const Session &s, const std::vector<PollTag> &tags, PollOutput *out, std::string *error) {
    out->Start = PollClock::now();
    // The order matters: escape sequences are switched on only for a terminal and never with
    // --json, and if that fails the rounds are printed as scrolling text.
    out->Live = !s.Opts.Json && IsTerminal(stdout) && EnableEscapes(stdout);
    const std::string &plot = s.Opts.Plot;
    // At least five characters, so that ".svg" alone, with no name before it, is refused.
    if (!plot.empty() && (plot.size() < 5 || plot.compare(plot.size() - 4, 4, ".svg") != 0)) {
        *error = "--plot draws SVG: name the file FILE.svg, not '" + plot + "'";
        return false;
    }
    // Writes a chart without series as a trial. It comes before the CSV file is opened, so a bad
    // plot path does not leave a new, empty log that the next run would refuse.
    if (!plot.empty() && !WriteTrendSvg(plot, {}, "mbhost poll", error)) {
        return false; // better now than after the run
    }
    if (s.Opts.Csv.empty()) {
        return true;
    }
    out->Csv = OpenCsv(s.Opts.Csv, s.Opts.CsvAppend);
    if (out->Csv < 0) {
        *error = CsvOpenFailure(s.Opts.Csv, s.Opts.CsvAppend, errno);
        return false;
    }
    // The length already there is the point failed rows are cut back to, so that they never eat
    // into earlier runs. A file that cannot seek gives -1 and counts as empty.
    const off_t end = lseek(out->Csv, 0, SEEK_END);
    out->CsvWhole = end > 0 ? static_cast<long long>(end) : 0;
    // An existing but empty file under --append falls through and gets its header.
    if (out->CsvWhole > 0) {
        return true; // appended rows follow the header already there
    }
    std::string header = "time";
    for (const PollTag &t : tags) {
        // Same nesting and labels as ForEachItem, which the rows use; a change to one order must
        // be made in both or values land under the wrong header.
        for (int32_t i = 0; i < t.Tag.Count; ++i) {
            header += "," + CsvField(ItemLabelOf(t.Tag, t.Shape, i));
        }
    }
    if (!WriteCsvText(s, header + "\n", out)) {
        *error = out->Failure;
        close(out->Csv);
        // Marks the log as closed, so that PollOutputEnd does not close the descriptor a second
        // time.
        out->Csv = -1;
        return false;
    }
    return true;
}

bool PollOutputRound(const Session &s, const std::vector<PollTag> &tags, const std::vector<PollBlock> &blocks,
                     const PollRound &round, PollOutput *out) {
    // Comes first because the live table draws its sparklines from these trends, and the plot at
    // the end then has the round even if the log fails.
    RecordTrends(tags, blocks, round, out);
    // A CSV failure ends the call before anything is printed for this round.
    if (out->Csv >= 0 && !WriteCsvRow(s, tags, blocks, round, out)) {
        return false;
    }
    if (s.Opts.Json) {
        PrintRoundJson(tags, blocks, round);
    } else if (out->Live) {
        DrawLive(TableLines(s, tags, blocks, round, *out), out);
    } else {
        PrintRoundText(tags, blocks, round);
    }
    return StdoutWritten(out);
}

void PollOutputEnd(const Session &s, const std::vector<PollTag> &tags, const std::vector<PollBlock> &blocks,
                   const PollTotals &totals, bool interrupted, PollOutput *out) {
    const int64_t rounds = totals.Rounds;
    // close can report a write error that was held back until now. An earlier failure is kept, as
    // it is the first cause.
    if (out->Csv >= 0 && close(out->Csv) != 0 && out->Failure.empty()) {
        out->Failure = "cannot write the CSV log " + s.Opts.Csv + ": " + std::strerror(errno);
    }
    out->Csv = -1;
    std::string error;
    // Replaces the trial chart with the real one. A failure here goes to the standard error only
    // and does not stop the summary.
    if (!s.Opts.Plot.empty() && !WriteTrendSvg(s.Opts.Plot, out->Trends, "mbhost poll " + s.Opts.Args[0], &error)) {
        std::fprintf(stderr, "mbhost: %s\n", error.c_str());
    }
    const double seconds = std::chrono::duration<double>(PollClock::now() - out->Start).count();
    if (s.Opts.Json) {
        std::printf(
            "{\"command\":\"poll\",\"summary\":true,\"rounds\":%lld,\"skipped\":%lld,\"seconds\":%.1f,"
            "\"interrupted\":%s}\n",
            static_cast<long long>(rounds), static_cast<long long>(totals.Skipped), seconds,
            interrupted ? "true" : "false");
        return;
    }
    const std::string skipped =
        totals.Skipped == 0 ? ""
                            : SkippedNote(totals.Skipped) + " (a round outlasted --interval; no rounds were made up)";
    std::printf("%lld round%s in %.1f s%s%s\n", static_cast<long long>(rounds), rounds == 1 ? "" : "s", seconds,
                skipped.c_str(), interrupted ? " (interrupted)" : "");
    for (size_t i = 0; i < blocks.size(); ++i) {
        const PollBlock &b = blocks[i];
        // A run stopped before its first round has rounds at 0, and the average is then given as 0
        // instead of dividing by it.
        const double avg = rounds > 0 ? b.TotalMs / static_cast<double>(rounds) : 0;
        std::printf("  block %zu %s: %llu requests, %llu failed reads, %.2f ms on average%s%s\n", i + 1,
                    tags[b.Lead].Tag.Parsed.Text.c_str(), static_cast<unsigned long long>(b.Requests),
                    static_cast<unsigned long long>(b.Failures), avg,
                    b.Failures > 0 && !b.Reason.empty() ? "; last: " : "", b.Failures > 0 ? b.Reason.c_str() : "");
    }
    std::fflush(stdout);
}

} // namespace host
