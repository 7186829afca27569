// The session card floating over a blurred, veiled still picture of the main window. It closes on
// Escape or on a click outside the card and never blocks the window's logic.
#ifndef SORVANE_USERSESSIONOVERLAY_H
#define SORVANE_USERSESSIONOVERLAY_H

#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace sorvane {

class UserSessionOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit UserSessionOverlay(QWidget *parent = nullptr);

    // Takes the card into the overlay; a null card makes it forget the one it had.
    void setCard(QWidget *card);
    // Snapshots target, blurs the picture and covers target with it; a null target does nothing.
    void showBlurredOver(QWidget *target);
    void repositionCard();

Q_SIGNALS:
    void dismissed(); // after hiding on Escape or a click outside the card

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void dismiss();

    QPixmap snapshot;
    QPointer<QWidget> card; // cleared by itself when the card is destroyed elsewhere
};

} // namespace sorvane

#endif // SORVANE_USERSESSIONOVERLAY_H
