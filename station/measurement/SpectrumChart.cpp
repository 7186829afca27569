#include "SpectrumChart.h"

#include "LookColours.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QSet>
#include <QPolygonF>
#include <QPen>

#include <algorithm>

namespace sorvane {

namespace {

// The curves are drawn in the look's curve colours, the chart itself in its card, line and text
// colours.
constexpr QColor kBg = look::kSurface;
constexpr QColor kGrid = look::kDivider;
constexpr QColor kText = look::kInkSoft;
constexpr QColor kLegendText = look::kInk;
constexpr QColor kMarker = look::kInkMuted;

// A curve is stroked in runs of this many segments that share their end points. The rasterizer walks
// a wide antialiased outline once for every band of rows it covers, so one long stroke across the
// plot costs several times as much as its short runs; the seams (a square cap over a bevel join, one
// point in sixteen) do not show.
constexpr int kStrokeRun = 16;

void setPointSize(QPainter &p, int size)
{
    QFont f = p.font();
    f.setPointSize(size);
    p.setFont(f);
}

} // namespace

SpectrumChart::SpectrumChart(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(260);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize SpectrumChart::minimumSizeHint() const
{
    return QSize(360, 260);
}

void SpectrumChart::addCurve(const QString &name, const SpectralData &points)
{
    const QColor color = look::kCurves[static_cast<size_t>(curves.size() % qsizetype(look::kCurves.size()))];
    curves.append(Series{name, color, points});
    update();
}

void SpectrumChart::clearCurves()
{
    curves.clear();
    dropPicture();
    update();
}

double SpectrumChart::xToPx(double x, const QRectF &plot) const
{
    return plot.left() + (x - xMin) / (xMax - xMin) * plot.width();
}

double SpectrumChart::yToPx(double y, const QRectF &plot, double yMax) const
{
    const double share = yMax > 1e-9 ? y / yMax : 0.0;
    return plot.top() + plot.height() - share * plot.height();
}

double SpectrumChart::scaleMaximum() const
{
    double highest = 0.0;
    for (const Series &s : curves) {
        for (const auto &pt : s.points) {
            if (pt.first >= xMin && pt.first <= xMax)
                highest = std::max(highest, pt.second);
        }
    }
    return highest < 0.000001 ? 1.12 : 1.12 * highest;
}

QStringList SpectrumChart::axisLabels(double yMax)
{
    QStringList labels;
    for (int decimals = 2; decimals <= 8; ++decimals) {
        labels.clear();
        for (int i = 0; i <= 4; ++i)
            labels << QString::number(i * yMax * 0.25, 'f', decimals);
        if (QSet<QString>(labels.cbegin(), labels.cend()).size() == labels.size())
            break;
    }
    return labels;
}

void SpectrumChart::paintEvent(QPaintEvent *)
{
    QPainter out(this);
    updatePicture(out.device()->devicePixelRatio());
    out.drawImage(QPointF(0, 0), picture);
}

void SpectrumChart::changeEvent(QEvent *event)
{
    // Text is drawn in the widget's font.
    if (event->type() == QEvent::FontChange)
        dropPicture();
    QWidget::changeEvent(event);
}

void SpectrumChart::beginLike(QPainter &p, QImage &image) const
{
    // A widget painter starts with the widget's font, sized for its screen: the image takes the
    // screen's resolution so that point sizes come out the same.
    image.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
    p.begin(&image);
    p.setFont(font());
    p.setRenderHint(QPainter::Antialiasing, true);
}

void SpectrumChart::updatePicture(qreal dpr)
{
    const QSize pixels = size() * dpr;
    const QRectF plot(56, 26, width() - 72, height() - 68);
    const bool kept = drawnCurves >= 0 && plotPicture.size() == pixels && plotPicture.devicePixelRatio() == dpr;
    if (kept && drawnCurves == curves.size())
        return;
    const bool drawsCurves = plot.width() >= 40 && plot.height() >= 40 && !curves.isEmpty();
    const double yMax = scaleMaximum();

    QPainter p;
    // New curves go over the kept plot when they leave everything under them as it was: the same
    // scale, and a fill that stays at the strength of two or more curves.
    if (kept && drawsCurves && drawnCurves >= 2 && drawnCurves < curves.size() && yMax == plotScale) {
        beginLike(p, plotPicture);
        p.setClipRect(plot);
        for (qsizetype i = drawnCurves; i < curves.size(); ++i)
            paintCurve(p, curves.at(i), plot, yMax, 20);
        p.end();
    } else {
        plotPicture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        plotPicture.setDevicePixelRatio(dpr);
        plotPicture.fill(Qt::transparent);
        beginLike(p, plotPicture);
        paintBackdrop(p, plot, yMax);
        if (drawsCurves) {
            const int fillAlpha = curves.size() == 1 ? 40 : 20;
            p.setClipRect(plot);
            for (const Series &s : curves)
                paintCurve(p, s, plot, yMax, fillAlpha);
        }
        p.end();
        plotScale = yMax;
    }
    drawnCurves = curves.size();

    // The legend lies over the curves: it goes onto a copy of the plot.
    if (picture.size() != plotPicture.size() || picture.format() != plotPicture.format())
        picture = QImage(plotPicture.size(), plotPicture.format());
    std::copy_n(plotPicture.constBits(), plotPicture.sizeInBytes(), picture.bits());
    picture.setDevicePixelRatio(dpr);
    if (drawsCurves) {
        beginLike(p, picture);
        paintLegend(p, plot);
    }
}

void SpectrumChart::paintBackdrop(QPainter &p, const QRectF &plot, double yMax) const
{
    p.fillRect(rect(), kBg);
    if (plot.width() < 40 || plot.height() < 40)
        return;

    setPointSize(p, 8);

    const QPen gridPen(kGrid, 1, Qt::SolidLine);
    const QStringList valueLabels = axisLabels(yMax);
    for (int i = 0; i <= 4; ++i) {
        const double v = i * yMax * 0.25;
        const double y = yToPx(v, plot, yMax);
        p.setPen(gridPen);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(kText);
        p.drawText(QRectF(0, y - 8, plot.left() - 8, 16), Qt::AlignRight | Qt::AlignVCenter, valueLabels.at(i));
    }

    for (int x = int(xMin); x <= xMax; x += 20) {
        const double px = xToPx(x, plot);
        p.setPen(gridPen);
        p.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
        p.setPen(kText);
        p.drawText(QRectF(px - 20, plot.bottom() + 4, 40, 16), Qt::AlignTop | Qt::AlignHCenter, QString::number(x));
    }

    p.setPen(kText);
    p.drawText(QRectF(plot.left(), plot.bottom() + 22, plot.width(), 16), Qt::AlignHCenter, tr("波长 (nm)"));

    const QPen markerPen(kMarker, 1, Qt::DashLine);
    for (int marker : {230, 260, 280}) {
        if (marker < xMin || marker > xMax)
            continue;
        const double px = xToPx(marker, plot);
        p.setPen(markerPen);
        p.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
        p.setPen(kText);
        p.drawText(QRectF(px - 20, plot.top() - 3, 40, 14), Qt::AlignTop | Qt::AlignHCenter, QString::number(marker));
    }

    if (curves.isEmpty()) {
        setPointSize(p, 11);
        p.setPen(kText);
        p.drawText(plot, Qt::AlignCenter, tr("点击「测量」生成光谱曲线"));
    }
}

void SpectrumChart::paintCurve(QPainter &p, const Series &s, const QRectF &plot, double yMax, int fillAlpha) const
{
    QPolygonF line;
    line.reserve(s.points.size());
    for (const auto &pt : s.points) {
        if (pt.first >= xMin && pt.first <= xMax)
            line.append(QPointF(xToPx(pt.first, plot), yToPx(pt.second, plot, yMax)));
    }
    if (line.isEmpty())
        return;

    QPolygonF area = line;
    area.append(QPointF(plot.right(), plot.bottom()));
    area.append(QPointF(plot.left(), plot.bottom()));
    QColor top = s.color;
    top.setAlpha(fillAlpha);
    QColor bottom = s.color;
    bottom.setAlpha(0);
    QLinearGradient gradient(0, plot.top(), 0, plot.bottom());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawPolygon(area);

    p.setPen(QPen(s.color, 2, Qt::SolidLine));
    p.setBrush(Qt::NoBrush);
    for (qsizetype i = 0; i + 1 < line.size(); i += kStrokeRun)
        p.drawPolyline(line.constData() + i, int(std::min<qsizetype>(kStrokeRun + 1, line.size() - i)));
}

void SpectrumChart::paintLegend(QPainter &p, const QRectF &plot) const
{
    setPointSize(p, 9);
    const double lx = plot.right() - 118;
    double ly = plot.top() + 6;
    for (const Series &s : curves) {
        p.setPen(QPen(s.color, 3, Qt::SolidLine));
        p.drawLine(QPointF(lx, ly + 7), QPointF(lx + 18, ly + 7));
        p.setPen(kLegendText);
        p.drawText(QRectF(lx + 24, ly, 94, 15), Qt::AlignLeft | Qt::AlignVCenter, s.name);
        ly += 18;
        if (ly > plot.bottom() - 12)
            break;
    }
}

} // namespace sorvane
