// The absorbance chart of the measure page: every curve added so far between 220 and 350 nm, over a
// value grid with the 230, 260 and 280 nm reference lines, with a legend. Painted with QPainter
// alone; the vertical scale follows the highest in-range absorbance of all curves. The painted
// picture is kept: a repaint copies it, and a new curve that leaves the scale as it was is drawn
// over the kept plot instead of painting every curve again.
#ifndef SORVANE_SPECTRUMCHART_H
#define SORVANE_SPECTRUMCHART_H

#include "SpectralData.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace sorvane {

class SpectrumChart : public QWidget
{
    Q_OBJECT

public:
    struct Series
    {
        QString name;
        QColor color;
        SpectralData points;
    };

    explicit SpectrumChart(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

    // Appends a curve in the next palette colour (six colours, then round again) and repaints.
    void addCurve(const QString &name, const SpectralData &points);
    // Removes every curve and repaints.
    void clearCurves();
    const QList<Series> &series() const { return curves; }

    double xToPx(double x, const QRectF &plot) const;
    // A yMax not above 1e-9 maps every value to the bottom of the plot.
    double yToPx(double y, const QRectF &plot, double yMax) const;
    // The top of the value axis: 1.12 times the highest absorbance within the x range, or 1.12 when
    // there is none above 0.000001.
    double scaleMaximum() const;
    // The five labels of the value axis from 0 to yMax: two decimals when that tells them apart,
    // else as many more as it takes (at most eight).
    static QStringList axisLabels(double yMax);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Brings the kept pictures up to date for the widget's size at this device pixel ratio.
    void updatePicture(qreal dpr);
    // A painter on image that draws as a painter on this widget would.
    void beginLike(QPainter &p, QImage &image) const;
    // The background, grid, labels and markers, and the hint when there is no curve.
    void paintBackdrop(QPainter &p, const QRectF &plot, double yMax) const;
    void paintCurve(QPainter &p, const Series &s, const QRectF &plot, double yMax, int fillAlpha) const;
    void paintLegend(QPainter &p, const QRectF &plot) const;
    void dropPicture() { drawnCurves = -1; }

    QList<Series> curves;
    // The plot without its legend, holding the first drawnCurves curves (-1: nothing kept) on the
    // scale plotScale, and the whole picture a paint shows.
    QImage plotPicture;
    QImage picture;
    qsizetype drawnCurves = -1;
    double plotScale = 0.0;
    double xMin = 220.0;
    double xMax = 350.0;
};

} // namespace sorvane

#endif // SORVANE_SPECTRUMCHART_H
