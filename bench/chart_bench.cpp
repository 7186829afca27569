// Painting the spectrum chart beside bare QPainter in the same run: ten curves of 1001 points each,
// all inside the drawn range, at 1200 x 500. The baseline strokes the same ten polylines, antialiased
// at width 2, on a white image; the chart adds its grid, labels, markers, gradient fills and legend.
// Three chart paints are timed: the first paint of all ten curves (what a change of scale or size
// costs), a paint after the tenth curve joins nine already shown on the same scale (goal at most
// 8 ms, half a frame at 60 Hz), and a repaint with nothing changed (goal at most 1 ms).
// Usage: chart_bench [paints] (default 200)
#include "SpectrumChart.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 500;
constexpr int kCurves = 10;
constexpr int kPoints = 1001;

sorvane::SpectralData curve(int n)
{
    sorvane::SpectralData s;
    s.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        const double nm = 220.0 + 130.0 * i / (kPoints - 1);
        const double peak = std::exp(-std::pow((nm - 260.0) / 18.0, 2));
        s.append({nm, (0.2 + 0.1 * n) * peak + 0.05 * std::sin(nm * 0.7 + n) + 0.1});
    }
    return s;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Median wall-clock and thread CPU time of one paint, each after an untimed prepare(); on a busy
// machine the CPU time is the figure that shows what a paint costs.
template<typename Paint, typename Prepare>
std::pair<double, double> medianMs(int paints, Paint paint, Prepare prepare)
{
    std::vector<double> wall, cpu;
    prepare();
    paint(); // warm the caches and the glyph cache once
    for (int i = 0; i < paints; ++i) {
        prepare();
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        paint();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    return {median(wall), median(cpu)};
}

template<typename Paint>
std::pair<double, double> medianMs(int paints, Paint paint)
{
    return medianMs(paints, paint, [] {});
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int paints = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    std::vector<sorvane::SpectralData> data;
    for (int n = 0; n < kCurves; ++n)
        data.push_back(curve(n));

    // The highest curve goes first, so that each later one keeps the scale.
    sorvane::SpectrumChart chart;
    const auto addCurves = [&](int count) {
        chart.clearCurves();
        for (int n = 0; n < count; ++n)
            chart.addCurve(QStringLiteral("S-%1").arg(n + 1), data[static_cast<size_t>(kCurves - 1 - n)]);
    };
    addCurves(kCurves);
    chart.resize(kWidth, kHeight);
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);

    // Baseline: the same polylines, mapped the same way, on a white image.
    const QRectF plot(56, 26, kWidth - 72, kHeight - 68);
    const double yMax = chart.scaleMaximum();
    std::vector<QPolygonF> lines;
    for (const auto &s : data) {
        QPolygonF poly;
        for (const auto &pt : s)
            poly << QPointF(chart.xToPx(pt.first, plot), chart.yToPx(pt.second, plot, yMax));
        lines.push_back(poly);
    }
    const auto [rawWall, rawCpu] = medianMs(paints, [&] {
        QPainter p(&target);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillRect(target.rect(), Qt::white);
        p.setPen(QPen(QColor(0x1E, 0x5A, 0xA8), 2));
        for (const QPolygonF &poly : lines)
            p.drawPolyline(poly);
    });
    const auto [fullWall, fullCpu] = medianMs(
        paints, [&] { chart.render(&target); }, [&] { addCurves(kCurves); });
    const auto [addWall, addCpu] = medianMs(
        paints,
        [&] {
            chart.addCurve(QStringLiteral("S-%1").arg(kCurves), data.front());
            chart.render(&target);
        },
        [&] {
            addCurves(kCurves - 1);
            chart.render(&target);
        });
    addCurves(kCurves);
    const auto [wall, cpu] = medianMs(paints, [&] { chart.render(&target); });

    std::printf("spectrum chart, %d curves x %d points at %dx%d, median of %d paints\n", kCurves, kPoints, kWidth,
                kHeight, paints);
    std::printf("                           wall ms    cpu ms\n");
    std::printf("  bare polylines          %8.3f  %8.3f\n", rawWall, rawCpu);
    std::printf("  first paint             %8.3f  %8.3f   ratio %.2f (cpu)\n", fullWall, fullCpu, fullCpu / rawCpu);
    std::printf("  paint after a new curve %8.3f  %8.3f   ratio %.2f (cpu)   goal <= 8 ms: %s\n", addWall, addCpu,
                addCpu / rawCpu, addCpu <= 8.0 ? "met" : "MISSED");
    std::printf("  repaint, nothing new    %8.3f  %8.3f   ratio %.2f (cpu)   goal <= 1 ms: %s\n", wall, cpu,
                cpu / rawCpu, cpu <= 1.0 ? "met" : "MISSED");
    return 0;
}
