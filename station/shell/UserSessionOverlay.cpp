/*
 * Covers a target widget with a softened snapshot of itself, a translucent veil and an optional
 * card widget, and hides itself on Escape or on a press outside the card. showBlurredOver takes
 * the snapshot and sizes the overlay. paintEvent draws from that snapshot. setCard,
 * showBlurredOver and resizeEvent each place the card again through repositionCard, so it follows
 * the overlay's size.
 */
#include "UserSessionOverlay.h"

#include "LookColours.h"
#include "OverlayCard.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace sorvane {
namespace {

// The veil over the window is the window colour.
constexpr QColor kVeil = look::kWindow;

// One fifth of a side; a side under 10 pixels becomes 1.
int fifth(int side)
{
    // Keeps the downscale target at one pixel or more: a side of 9 gives 1, a side of 1200 gives
    // 240.
    return side < 10 ? 1 : side / 5;
}

} // namespace

UserSessionOverlay::UserSessionOverlay(QWidget *parent) : QWidget(parent)
{
    // Stays hidden until showBlurredOver; strong focus lets it take the keyboard so Escape reaches
    // keyPressEvent.
    hide();
    setFocusPolicy(Qt::StrongFocus);
}

void UserSessionOverlay::setCard(QWidget *c)
{
    card = c;
    if (!card)
        return;
    card->setParent(this);
    card->show();
    repositionCard();
}

void UserSessionOverlay::showBlurredOver(QWidget *target)
{
    if (!target)
        return;
    const QPixmap grab = target->grab();
    if (!grab.isNull()) {
        // Two smooth rescalings through a fifth of the size blur the picture cheaply.
        const QPixmap small
            = grab.scaled(fifth(grab.width()), fifth(grab.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // When the grab comes back null, the snapshot from an earlier call is kept, or none, and
        // paintEvent then fills with the solid veil.
        snapshot = small.scaled(grab.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    setGeometry(0, 0, target->width(), target->height());
    raise();
    show();
    if (card)
        repositionCard();
    // Focus is taken after show so Escape goes to this overlay rather than to the covered widget.
    setFocus(Qt::OtherFocusReason);
    update();
}

void UserSessionOverlay::repositionCard()
{
    placeCard(card, size(), 240, 460, 2);
}

void UserSessionOverlay::dismiss()
{
    hide();
    Q_EMIT dismissed();
}

void UserSessionOverlay::mousePressEvent(QMouseEvent *event)
{
    // Presses inside the card go to the base handler; any other press, on the veil, dismisses.
    if (card && card->geometry().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    dismiss();
}

void UserSessionOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void UserSessionOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (snapshot.isNull())
        painter.fillRect(rect(), kVeil);
    else
        painter.drawPixmap(0, 0, snapshot);
    // The veil at alpha 200 of 255 goes over the snapshot, leaving it faintly visible beneath.
    QColor veil = kVeil;
    veil.setAlpha(200);
    painter.fillRect(rect(), veil);
    if (card && card->isVisible())
        paintCardShadow(painter, card->geometry());
}

void UserSessionOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (card)
        repositionCard();
}

} // namespace sorvane
