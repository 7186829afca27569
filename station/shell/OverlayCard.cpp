/*
 * Two independent helpers for overlays that float a card: placeCard sizes and positions the card
 * widget within an area, and paintCardShadow draws the card's shadow and leaves the painter's
 * state as it found it.
 */
#include "OverlayCard.h"

#include "LookColours.h"

#include <QColor>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace sorvane {

void placeCard(QWidget *card, const QSize &area, int minWidth, int maxWidth, int heightDivisor)
{
    if (!card)
        return;
    const int w = area.width();
    const int h = area.height();
    // std::clamp needs minWidth <= maxWidth. With an area 1000 wide, minWidth 360 and maxWidth
    // 480, clamp(968, 360, 480) gives 480; an area 300 wide gives 360, which is wider than the
    // area.
    const int maxW = std::clamp(w - 32, minWidth, maxWidth);
    card->setMaximumWidth(maxW);
    // adjustSize reflows the size hint under the new maximum width before width() and height() are
    // read back.
    card->adjustSize();
    const int cw = std::min(maxW, card->width());
    const int ch = std::min(card->height(), std::max(160, h - 32));
    card->resize(cw, ch);
    // A heightDivisor of 2 centres the card vertically. With h 900 and ch 300, a divisor of 3
    // gives max(16, 600 / 3) = 200.
    card->move((w - cw) / 2, std::max(16, (h - ch) / heightDivisor));
    card->raise();
}

void paintCardShadow(QPainter &painter, const QRect &card)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    QColor shadow = look::kShadow;
    shadow.setAlpha(14);
    painter.setBrush(shadow);
    // The layers go from the widest inwards, each with alpha 14, so up to five of them overlap
    // next to the card. The corner radius grows with the layer, from 13 to 17.
    for (int n = 5; n >= 1; --n)
        painter.drawRoundedRect(card.adjusted(-n, -n, n, n), n + 12, n + 12, Qt::AbsoluteSize);
    painter.restore();
}

} // namespace sorvane
