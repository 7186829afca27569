// What the lock screen and the session overlay share about the card they float: where it goes and
// the soft shadow painted under it.
#ifndef SORVANE_OVERLAYCARD_H
#define SORVANE_OVERLAYCARD_H

#include <QRect>
#include <QSize>

class QPainter;
class QWidget;

namespace sorvane {

// Sizes the card to its hint within a maximum width of area width - 32 kept between minWidth and
// maxWidth, and a height of at most the larger of 160 and area height - 32; centres it
// horizontally and puts it heightDivisor-th of the free height from the top (16 at least).
void placeCard(QWidget *card, const QSize &area, int minWidth, int maxWidth, int heightDivisor);

// Five overlapping rounded layers around the card's rectangle, darkening towards the card.
void paintCardShadow(QPainter &painter, const QRect &card);

} // namespace sorvane

#endif // SORVANE_OVERLAYCARD_H
