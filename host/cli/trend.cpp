// Sparklines and the SVG chart of a poll run; see trend.h.
#include "cli/trend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

// U+2581 to U+2588, lowest to highest.
const char *const kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
constexpr int kBlockCount = 8;
constexpr int kFlatBlock = 3;

constexpr double kWidth = 900;
constexpr double kPlotHeight = 360;
constexpr double kLeft = 80;
constexpr double kRight = 20;
constexpr double kTop = 40;
constexpr double kLegendLine = 18;

const char *const kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string Pixel(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string Escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

struct Range {
    double Low = 0;
    double High = 0;
    double Seconds = 0;
    bool Any = false;
};

Range RangeOf(const std::vector<TrendSeries> &series) {
    Range r;
    for (const TrendSeries &s : series) {
        for (const TrendPoint &p : s.Points) {
            r.Seconds = std::max(r.Seconds, p.Seconds);
            if (!p.Ok) {
                continue;
            }
            r.Low = r.Any ? std::min(r.Low, p.Value) : p.Value;
            r.High = r.Any ? std::max(r.High, p.Value) : p.Value;
            r.Any = true;
        }
    }
    if (r.High == r.Low) { // a flat run sits in the middle
        r.Low -= 1;
        r.High += 1;
    }
    if (r.Seconds <= 0) {
        r.Seconds = 1;
    }
    return r;
}

double XOf(const Range &r, double seconds) { return kLeft + (kWidth - kLeft - kRight) * seconds / r.Seconds; }

double YOf(const Range &r, double value) { return kTop + kPlotHeight * (r.High - value) / (r.High - r.Low); }

// The polylines of one series: a new one after each failed read.
std::string Polylines(const TrendSeries &s, const Range &r, const char *colour) {
    std::string out;
    std::string points;
    auto flush = [&]() {
        if (!points.empty()) {
            out += "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"1.5\" points=\"" +
                   points + "\"/>\n";
            points.clear();
        }
    };
    for (const TrendPoint &p : s.Points) {
        if (!p.Ok) {
            flush();
            continue;
        }
        points += (points.empty() ? "" : " ") + Pixel(XOf(r, p.Seconds)) + "," + Pixel(YOf(r, p.Value));
    }
    flush();
    return out;
}

std::string Axes(const Range &r) {
    const std::string bottom = Pixel(kTop + kPlotHeight);
    const std::string right = Pixel(kWidth - kRight);
    return "<line x1=\"" + Pixel(kLeft) + "\" y1=\"" + Pixel(kTop) + "\" x2=\"" + Pixel(kLeft) + "\" y2=\"" + bottom +
           "\" stroke=\"black\"/>\n<line x1=\"" + Pixel(kLeft) + "\" y1=\"" + bottom + "\" x2=\"" + right + "\" y2=\"" +
           bottom + "\" stroke=\"black\"/>\n" + "<text x=\"" + Pixel(kLeft - 6) + "\" y=\"" + Pixel(kTop + 4) +
           "\" text-anchor=\"end\">" + Number(r.High) + "</text>\n<text x=\"" + Pixel(kLeft - 6) + "\" y=\"" + bottom +
           "\" text-anchor=\"end\">" + Number(r.Low) + "</text>\n<text x=\"" + Pixel(kLeft) + "\" y=\"" +
           Pixel(kTop + kPlotHeight + 16) + "\">0 s</text>\n<text x=\"" + right + "\" y=\"" +
           Pixel(kTop + kPlotHeight + 16) + "\" text-anchor=\"end\">" + Number(r.Seconds) + " s</text>\n";
}

} // namespace

void TrendAdd(TrendSeries *series, const TrendPoint &point) {
    if (series->Points.size() >= kTrendMaxPoints) {
        series->Points.erase(series->Points.begin());
    }
    series->Points.push_back(point);
}

std::string Sparkline(const TrendSeries &series, size_t width) {
    const size_t n = std::min(width, series.Points.size());
    const auto from = series.Points.end() - static_cast<std::ptrdiff_t>(n);
    bool any = false;
    double low = 0;
    double high = 0;
    for (auto p = from; p != series.Points.end(); ++p) {
        if (p->Ok) {
            low = any ? std::min(low, p->Value) : p->Value;
            high = any ? std::max(high, p->Value) : p->Value;
            any = true;
        }
    }
    std::string line;
    for (auto p = from; p != series.Points.end(); ++p) {
        if (!p->Ok) {
            line += " ";
        } else if (high == low) {
            line += kBlocks[kFlatBlock];
        } else {
            // Rounded to the nearest level by halves in integers: the share is
            // never negative, and mbhost links no libm.
            const double share = (p->Value - low) / (high - low);
            const int level = (static_cast<int>(share * (kBlockCount - 1) * 2) + 1) / 2;
            line += kBlocks[std::min(std::max(level, 0), kBlockCount - 1)];
        }
    }
    return line;
}

std::string TrendSvg(const std::vector<TrendSeries> &series, const std::string &title) {
    const Range r = RangeOf(series);
    const double height = kTop + kPlotHeight + 30 + kLegendLine * static_cast<double>(series.size());
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      Pixel(kWidth) + "\" height=\"" + Pixel(height) + "\" viewBox=\"0 0 " + Pixel(kWidth) + " " +
                      Pixel(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n<title>" + Escape(title) +
                      "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n<text x=\"" + Pixel(kLeft) +
                      "\" y=\"20\" font-size=\"14\">" + Escape(title) + "</text>\n" + Axes(r);
    for (size_t i = 0; i < series.size(); ++i) {
        const char *colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        svg += "<g>\n" + Polylines(series[i], r, colour);
        const double y = kTop + kPlotHeight + 30 + kLegendLine * static_cast<double>(i) + 12;
        svg += "<text x=\"" + Pixel(kLeft) + "\" y=\"" + Pixel(y) + "\" fill=\"" + colour + "\">" +
               Escape(series[i].Label) + "</text>\n</g>\n";
    }
    return svg + "</svg>\n";
}

bool WriteTrendSvg(const std::string &path, const std::vector<TrendSeries> &series, const std::string &title,
                   std::string *error) {
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        *error = "cannot write the plot " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string svg = TrendSvg(series, title);
    const bool ok = std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
    if (std::fclose(file) != 0 || !ok) {
        *error = "cannot write the plot " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace host
