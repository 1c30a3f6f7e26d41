// Trends of polled values: the last values of each tag as a sparkline for
// the live poll table, and the whole run as a plain SVG chart (poll --plot).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

struct TrendPoint {
    double Seconds = 0; // since the first round
    double Value = 0;
    bool Ok = false; // false: the read failed, a gap in the line
};

struct TrendSeries {
    std::string Label;
    std::vector<TrendPoint> Points;
};

// At most this many points a series keeps; older ones are dropped.
constexpr size_t kTrendMaxPoints = 100000;

// Appends a point to `series`, dropping the oldest beyond kTrendMaxPoints.
void TrendAdd(TrendSeries *series, const TrendPoint &point);

// The last `width` points as block characters (UTF-8, "▁" lowest to "█"
// highest over their own range; a flat run is all "▄"), a blank for a
// failed read; shorter while fewer points exist.
std::string Sparkline(const TrendSeries &series, size_t width);

// The series as an SVG document: one polyline per series (broken where
// reads failed), axes with the value range and the run's duration, and a
// legend of the labels.
std::string TrendSvg(const std::vector<TrendSeries> &series, const std::string &title);

// Writes TrendSvg to `path`; false with the reason when it cannot.
bool WriteTrendSvg(const std::string &path, const std::vector<TrendSeries> &series, const std::string &title,
                   std::string *error);

} // namespace host
