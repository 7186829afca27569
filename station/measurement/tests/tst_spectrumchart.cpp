// The spectrum chart, checked on its pixels. The charts here are sized so that the plot falls on
// whole pixels: 592 x 516 gives a plot of 520 x 448 at (56, 26), four pixels per nanometre, and a
// flat curve of any absorbance at row 74 (the scale is 1.12 times its value).
#include "SpectrumChart.h"
#include "TolvarEngine.h"

#include <QApplication>
#include <QImage>
#include <QDir>
#include <QTest>

#include <cmath>

using namespace sorvane;

namespace {

const QColor kPalette[] = {QColor(0x1E, 0x5A, 0xA8), QColor(0x14, 0x80, 0x6F), QColor(0x9A, 0x65, 0x00),
                           QColor(0xC6, 0x3D, 0x4F), QColor(0x76, 0x56, 0xB5), QColor(0xC9, 0x6A, 0x2E)};
const QColor kGrid(0xD3, 0xDB, 0xE4);
const QColor kMarker(0x5F, 0x6B, 0x7B);
const QColor kWhite(0xFF, 0xFF, 0xFF);

constexpr int kW = 592;
constexpr int kH = 516;
constexpr int kTop = 26;
constexpr int kBottom = 474;
constexpr int kCurveRow = 74;

SpectralData flat(double absorbance, int from = 220, int to = 350)
{
    SpectralData s;
    for (int nm = from; nm <= to; ++nm)
        s.append({double(nm), absorbance});
    return s;
}

QImage render(SpectrumChart &chart, int w = kW, int h = kH)
{
    chart.resize(w, h);
    return chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How far a pixel has moved from white towards colour c: 0 white, 1 exactly c (measured on the
// channel where the two differ most).
double tint(const QImage &img, int x, int y, const QColor &c)
{
    const QColor px = img.pixelColor(x, y);
    const int dr = 255 - c.red(), dg = 255 - c.green(), db = 255 - c.blue();
    if (dr >= dg && dr >= db)
        return (255 - px.red()) / double(dr);
    if (dg >= db)
        return (255 - px.green()) / double(dg);
    return (255 - px.blue()) / double(db);
}

bool regionHasInk(const QImage &img, const QRect &r)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y).lightness() < 200)
                return true;
    return false;
}

bool regionIsWhite(const QImage &img, const QRect &r)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) != kWhite)
                return false;
    return true;
}

} // namespace

class TstSpectrumChart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sizes();
    void scale_data();
    void scale();
    void axisLabels_data();
    void axisLabels();
    void mapsToPlot();
    void tooSmallShowsOnlyBackground_data();
    void tooSmallShowsOnlyBackground();
    void emptyChartDrawsGridLabelsMarkersAndHint();
    void markerIsDashed();
    void strokeAndFill();
    void secondCurveHalvesFill();
    void curveOutsideRangeIsClipped();
    void legendWrapsPalette();
    void legendStopsAtPlotBottom();
    void clearEmptiesChart();
    void keptPictureMatchesFreshPaint_data();
    void keptPictureMatchesFreshPaint();
    void proteinPicture();
};

void TstSpectrumChart::initTestCase()
{
    QApplication::setFont(QFont(QStringList{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")}, 10));
}

void TstSpectrumChart::sizes()
{
    SpectrumChart chart;
    QCOMPARE(chart.minimumSizeHint(), QSize(360, 260));
    QCOMPARE(chart.minimumHeight(), 260);
    QCOMPARE(chart.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(chart.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QVERIFY(chart.series().isEmpty());
}

void TstSpectrumChart::scale_data()
{
    // clang-format off
    QTest::addColumn<QList<SpectralData>>("curves");
    QTest::addColumn<double>("yMax");

    SpectralData wide = flat(1.0, 220, 750);
    for (auto &pt : wide)
        if (pt.first > 350)
            pt.second = 5.0; // beyond the drawn range: must not raise the scale
    SpectralData edges{{219.0, 9.0}, {220.0, 0.5}, {300.0, 0.25}, {350.0, 0.75}, {350.5, 9.0}};

    QTest::newRow("no curve") << QList<SpectralData>{} << 1.12;
    QTest::newRow("all zero") << QList<SpectralData>{flat(0.0)} << 1.12;
    QTest::newRow("below threshold") << QList<SpectralData>{flat(0.0000005)} << 1.12;
    QTest::newRow("peak 2.0") << QList<SpectralData>{flat(0.5), SpectralData{{260.0, 2.0}}} << 2.24;
    QTest::newRow("points above 350 ignored") << QList<SpectralData>{wide} << 1.12;
    QTest::newRow("range ends inclusive") << QList<SpectralData>{edges} << 1.12 * 0.75;
    QTest::newRow("empty curve") << QList<SpectralData>{SpectralData{}, flat(0.25)} << 0.28;
    // clang-format on
}

void TstSpectrumChart::scale()
{
    QFETCH(QList<SpectralData>, curves);
    QFETCH(double, yMax);
    SpectrumChart chart;
    for (const SpectralData &c : curves)
        chart.addCurve(QStringLiteral("S"), c);
    QVERIFY2(std::abs(chart.scaleMaximum() - yMax) < 1e-12, qPrintable(QString::number(chart.scaleMaximum())));
}

void TstSpectrumChart::axisLabels_data()
{
    // clang-format off
    QTest::addColumn<double>("yMax");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("no curve") << 1.12 << QStringList{"0.00", "0.28", "0.56", "0.84", "1.12"};
    QTest::newRow("nucleic acid") << 2.24 << QStringList{"0.00", "0.56", "1.12", "1.68", "2.24"};
    // A protein whose highest absorbance is 0.03: two decimals would say 0.01 and 0.02 twice.
    QTest::newRow("protein") << 1.12 * 0.03 << QStringList{"0.000", "0.008", "0.017", "0.025", "0.034"};
    QTest::newRow("faint") << 1.12 * 0.0004 << QStringList{"0.0000", "0.0001", "0.0002", "0.0003", "0.0004"};
    QTest::newRow("very faint") << 1.12 * 0.000002 << QStringList{"0.0000000", "0.0000006", "0.0000011", "0.0000017", "0.0000022"};
    // clang-format on
}

void TstSpectrumChart::axisLabels()
{
    QFETCH(double, yMax);
    QFETCH(QStringList, labels);
    QCOMPARE(SpectrumChart::axisLabels(yMax), labels);
}

void TstSpectrumChart::mapsToPlot()
{
    SpectrumChart chart;
    const QRectF plot(56, 26, 520, 448);
    QCOMPARE(chart.xToPx(220, plot), 56.0);
    QCOMPARE(chart.xToPx(350, plot), 576.0);
    QCOMPARE(chart.xToPx(230, plot), 96.0);
    QCOMPARE(chart.yToPx(0, plot, 1.12), 474.0);
    QCOMPARE(chart.yToPx(1.12, plot, 1.12), 26.0);
    QCOMPARE(chart.yToPx(0.56, plot, 1.12), 250.0);
    QCOMPARE(chart.yToPx(5.0, plot, 1e-9), 474.0); // no usable scale: everything on the bottom
}

void TstSpectrumChart::tooSmallShowsOnlyBackground_data()
{
    // clang-format off
    QTest::addColumn<QSize>("size");
    QTest::newRow("plot 39 wide") << QSize(111, 300);
    QTest::newRow("plot 39 high") << QSize(400, 107);
    // clang-format on
}

void TstSpectrumChart::tooSmallShowsOnlyBackground()
{
    QFETCH(QSize, size);
    SpectrumChart chart;
    chart.addCurve(QStringLiteral("S-1"), flat(1.0));
    chart.setMinimumSize(0, 0);
    const QImage img = render(chart, size.width(), size.height());
    QCOMPARE(img.size(), size);
    QVERIFY(regionIsWhite(img, img.rect()));
}

void TstSpectrumChart::emptyChartDrawsGridLabelsMarkersAndHint()
{
    SpectrumChart chart;
    const QImage img = render(chart);
    QCOMPARE(img.pixelColor(2, 2), kWhite);
    QCOMPARE(img.pixelColor(kW - 2, kH - 2), kWhite);

    // Five grid rows at the bottom, the quarters and the top; a 1 px line on a whole-pixel row
    // shares its ink between the two pixel rows it straddles.
    for (int row : {474, 362, 250, 138, 26}) {
        const double t = tint(img, 110, row - 1, kGrid) + tint(img, 110, row, kGrid);
        QVERIFY2(t > 0.9 && t < 1.1, qPrintable(QStringLiteral("row %1: %2").arg(row).arg(t)));
        // Its value label, right-aligned against the plot.
        QVERIFY2(regionHasInk(img, QRect(0, row - 8, 48, 16)), qPrintable(QString::number(row)));
    }
    QCOMPARE(img.pixelColor(110, 194), kWhite);         // between two rows
    QVERIFY(regionIsWhite(img, QRect(0, 200, 50, 20))); // no label between the rows

    // Grid columns every 20 nm from 220 to 340, each with its label; none at 350.
    for (int col : {56, 136, 216, 296, 376, 456, 536}) {
        const double t = tint(img, col - 1, 420, kGrid) + tint(img, col, 420, kGrid);
        QVERIFY2(t > 0.9 && t < 1.1, qPrintable(QStringLiteral("column %1: %2").arg(col).arg(t)));
        QVERIFY2(regionHasInk(img, QRect(col - 20, kBottom + 4, 40, 16)), qPrintable(QString::number(col)));
    }
    QCOMPARE(img.pixelColor(577, 420), kWhite);
    QVERIFY(regionIsWhite(img, QRect(560, kBottom + 4, kW - 560, 16)));

    // Axis title under the labels, marker numbers above the plot.
    QVERIFY(regionHasInk(img, QRect(56, kBottom + 22, 520, 16)));
    QVERIFY(regionHasInk(img, QRect(76, kTop - 3, 40, 14)));
    QVERIFY(regionIsWhite(img, QRect(120, 0, 60, kTop - 2))); // nothing else above the plot

    // The hint in the middle of the plot.
    QVERIFY(regionHasInk(img, QRect(316 - 60, 250 - 8, 120, 16)));
}

void TstSpectrumChart::markerIsDashed()
{
    SpectrumChart chart;
    const QImage img = render(chart);
    // The 230 nm marker at column 96 (it straddles columns 95 and 96): dashes repeat every 6 px
    // (4 px dash, 2 px gap at width 1) between the grid rows.
    QList<double> ink;
    for (int y = 140; y < 248; ++y)
        ink << tint(img, 95, y, kMarker) + tint(img, 96, y, kMarker);
    double lightest = 2, darkest = 0;
    for (int i = 0; i < ink.size(); ++i) {
        lightest = std::min(lightest, ink[i]);
        darkest = std::max(darkest, ink[i]);
        if (i + 6 < ink.size())
            QVERIFY2(std::abs(ink[i] - ink[i + 6]) < 0.05, qPrintable(QString::number(i)));
    }
    QVERIFY2(darkest > 0.9, qPrintable(QString::number(darkest)));
    QVERIFY2(lightest < 0.6, qPrintable(QString::number(lightest)));
    // A column beside it stays white.
    QCOMPARE(img.pixelColor(100, 200), kWhite);
}

void TstSpectrumChart::strokeAndFill()
{
    SpectrumChart chart;
    chart.addCurve(QStringLiteral("S-1"), flat(2.0));
    const QImage img = render(chart);
    // A 2 px stroke centred on row 74 covers rows 73 and 74 fully.
    QCOMPARE(img.pixelColor(300, kCurveRow - 1), kPalette[0]);
    QCOMPARE(img.pixelColor(300, kCurveRow), kPalette[0]);
    QCOMPARE(img.pixelColor(300, kCurveRow - 3), kWhite);
    // Under it, the fill fades from alpha 40 at the top of the plot to 0 at its bottom.
    for (int row : {80, 150, 300, 400, 470}) { // clear of the grid rows
        const double alpha = 40.0 * (1.0 - (row + 0.5 - kTop) / (kBottom - kTop));
        const double t = tint(img, 300, row, kPalette[0]);
        QVERIFY2(std::abs(t * 255 - alpha) < 2.5,
                 qPrintable(QStringLiteral("row %1: alpha %2, want %3").arg(row).arg(t * 255).arg(alpha)));
    }
}

void TstSpectrumChart::secondCurveHalvesFill()
{
    SpectrumChart chart;
    chart.addCurve(QStringLiteral("S-1"), flat(1.0));
    chart.addCurve(QStringLiteral("S-2"), flat(0.5)); // its stroke at row 274
    const QImage img = render(chart);
    QCOMPARE(chart.series().at(1).color, kPalette[1]);
    QCOMPARE(img.pixelColor(300, 273), kPalette[1]);
    QCOMPARE(img.pixelColor(300, kCurveRow), kPalette[0]);
    // Between the two strokes only the first fill lies, now at alpha 20.
    for (int row : {100, 200}) {
        const double alpha = 20.0 * (1.0 - (row + 0.5 - kTop) / (kBottom - kTop));
        const double t = tint(img, 300, row, kPalette[0]);
        QVERIFY2(std::abs(t * 255 - alpha) < 2.5, qPrintable(QString::number(t * 255)));
    }
}

void TstSpectrumChart::curveOutsideRangeIsClipped()
{
    SpectrumChart chart;
    SpectralData s = flat(1.0, 200, 750);
    chart.addCurve(QStringLiteral("S-1"), s);
    chart.addCurve(QStringLiteral("far"), flat(1.0, 400, 500)); // nothing in range: draws nothing
    const QImage img = render(chart);
    QCOMPARE(img.pixelColor(300, kCurveRow), kPalette[0]);
    // Nothing of either curve left or right of the plot.
    QVERIFY(regionIsWhite(img, QRect(0, 60, 8, 30)));
    QVERIFY(regionIsWhite(img, QRect(578, 60, kW - 578, 30)));
    QVERIFY(tint(img, 300, 100, kPalette[1]) < 0.2);
}

void TstSpectrumChart::legendWrapsPalette()
{
    SpectrumChart chart;
    for (int i = 0; i < 7; ++i)
        chart.addCurve(QStringLiteral("S-%1").arg(i + 1), flat(0.1 * (i + 1)));
    const QImage img = render(chart);
    // Swatches start at (P.right - 118, P.top + 6 + 7) = (458, 39), one every 18 px, 3 px thick.
    for (int i = 0; i < 7; ++i) {
        const int row = 39 + 18 * i;
        QVERIFY2(img.pixelColor(467, row) == kPalette[i % 6], qPrintable(QString::number(i)));
        QVERIFY2(img.pixelColor(467, row - 1) == kPalette[i % 6], qPrintable(QString::number(i)));
        // The name to its right.
        QVERIFY2(regionHasInk(img, QRect(482, row - 7, 94, 15)), qPrintable(QString::number(i)));
    }
    QCOMPARE(chart.series().at(6).color, kPalette[0]);
}

void TstSpectrumChart::legendStopsAtPlotBottom()
{
    // At the minimum height the plot is 192 px high (bottom 218): ten names fit, the rest are
    // drawn as curves but not listed.
    SpectrumChart chart;
    for (int i = 0; i < 12; ++i)
        chart.addCurve(QStringLiteral("S-%1").arg(i + 1), flat(0.01));
    const QImage img = render(chart, kW, 260);
    QCOMPARE(img.pixelColor(467, 39 + 18 * 9), kPalette[9 % 6]);
    QVERIFY(regionIsWhite(img, QRect(458, 219, 18, 3))); // where an eleventh swatch would lie
}

void TstSpectrumChart::clearEmptiesChart()
{
    SpectrumChart chart;
    const QImage empty = render(chart);
    chart.addCurve(QStringLiteral("S-1"), flat(1.0));
    QVERIFY(render(chart) != empty);
    chart.clearCurves();
    QVERIFY(chart.series().isEmpty());
    QCOMPARE(render(chart), empty);
    // The palette starts over.
    chart.addCurve(QStringLiteral("S-2"), flat(1.0));
    QCOMPARE(chart.series().at(0).color, kPalette[0]);
}

// A chart painted after every step shows exactly what a new chart given the same curves and size
// shows on its first paint: the kept picture and the curves drawn over it hide no change.
void TstSpectrumChart::keptPictureMatchesFreshPaint_data()
{
    // clang-format off
    // Each step adds a flat curve of that absorbance, or clears the chart on 0, and paints at the width.
    QTest::addColumn<QList<double>>("steps");
    QTest::addColumn<QList<int>>("widths");

    // A curve of a higher absorbance raises the scale; the second curve thins the first one's fill.
    QTest::newRow("same scale") << QList<double>{1.0, 0.5, 0.25, 0.75} << QList<int>{kW, kW, kW, kW};
    QTest::newRow("scale raised") << QList<double>{0.5, 0.25, 1.0, 2.0} << QList<int>{kW, kW, kW, kW};
    QTest::newRow("fill thinned") << QList<double>{1.0, 0.5} << QList<int>{kW, kW};
    QTest::newRow("cleared and refilled") << QList<double>{1.0, 0.5, 0.25, 0.0, 0.5, 0.25, 0.125} << QList<int>{kW, kW, kW, kW, kW, kW, kW};
    QTest::newRow("resized") << QList<double>{1.0, 0.5, 0.25, 0.125} << QList<int>{kW, kW, 700, 700};
    QTest::newRow("too small, then large") << QList<double>{1.0, 0.5, 0.25} << QList<int>{kW, 100, kW};
    // clang-format on
}

void TstSpectrumChart::keptPictureMatchesFreshPaint()
{
    QFETCH(QList<double>, steps);
    QFETCH(QList<int>, widths);
    SpectrumChart chart;
    chart.setMinimumSize(0, 0);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (steps[i] == 0.0)
            chart.clearCurves();
        else
            chart.addCurve(QStringLiteral("S-%1").arg(i + 1), flat(steps[i], 220 + 5 * int(i)));
        SpectrumChart fresh;
        fresh.setMinimumSize(0, 0);
        for (qsizetype k = 0; k < chart.series().size(); ++k)
            fresh.addCurve(chart.series().at(k).name, chart.series().at(k).points);
        QVERIFY2(render(chart, widths[i]) == render(fresh, widths[i]), qPrintable(QStringLiteral("step %1").arg(i)));
    }
}

// With HALVO_SCREENSHOT_DIR set, a faint protein spectrum (highest absorbance 0.03) is written
// there as protein-chart.png to be looked at.
void TstSpectrumChart::proteinPicture()
{
    const QString out = qEnvironmentVariable("HALVO_SCREENSHOT_DIR");
    if (out.isEmpty())
        QSKIP("HALVO_SCREENSHOT_DIR not set");
    TolvarEngine engine;
    SpectrumChart chart;
    SpectralData protein = engine.bandSpectrum(1.5, SampleProtein);
    chart.addCurve(QStringLiteral("S-1"), protein);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QVERIFY(render(chart).save(QDir(out).filePath(QStringLiteral("protein-chart.png"))));
}

QTEST_MAIN(TstSpectrumChart)
#include "tst_spectrumchart.moc"
