// The session overlay over a plain window painted in one colour, so that the veil can be read
// back pixel by pixel.
#include "ShellTestSupport.h"
#include "UserSessionOverlay.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace sorvane;
using sorvane::testing::SizedCard;

namespace {

// The veil colour, painted as is when there is no snapshot behind it; veiled() blends it over a
// background.
const QColor kVeil(0xC3, 0xCF, 0xDC);

class SolidWindow : public QWidget
{
public:
    explicit SolidWindow(QColor c) : colour(c) {}
    QColor colour;
    // Counts the key presses that reach the window, so a test can tell whether the overlay passed
    // a key on.
    int keys = 0;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), colour); }
    void keyPressEvent(QKeyEvent *) override { ++keys; }
};

// The veil at alpha 200 over a background colour.
QColor veiled(const QColor &under)
{
    // The weights 200 and 55 add up to 255, and the +127 rounds to the nearest value. Over red:
    // red (195·200 + 255·55 + 127)/255 = 208, green (207·200 + 127)/255 = 162, blue (220·200 +
    // 127)/255 = 173.
    const auto mix = [](int veil, int base) { return (veil * 200 + base * 55 + 127) / 255; };
    return QColor(mix(kVeil.red(), under.red()), mix(kVeil.green(), under.green()), mix(kVeil.blue(), under.blue()));
}

// Allows a difference of 2 per channel, so small rounding differences in the overlay's own blend
// do not fail a pixel check.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
           && std::abs(a.blue() - b.blue()) <= 2;
}

} // namespace

class TestUserSessionOverlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void nullTargetChangesNothing();
    void placesCardOverWindow();
    void veilOverSnapshot();
    void failedGrabKeepsPreviousSnapshot();
    void clicksOnAndBesideCard_data();
    void clicksOnAndBesideCard();
    void destroyedCard();
    void escapeDismissesOtherKeysPass();

private:
    std::unique_ptr<SolidWindow> window;
    UserSessionOverlay *overlay = nullptr;
};

// Runs before each test function: a fresh red 1200×800 window with the overlay as its child, shown
// and exposed before any test grabs it.
void TestUserSessionOverlay::init()
{
    window = std::make_unique<SolidWindow>(QColor(0xFF, 0x00, 0x00));
    window->resize(1200, 800);
    overlay = new UserSessionOverlay(window.get());
    overlay->setObjectName(QStringLiteral("sessionOverlay"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// Destroying the window also destroys its child overlay and any card the overlay took, so overlay
// dangles until the next init.
void TestUserSessionOverlay::cleanup()
{
    window.reset();
}

void TestUserSessionOverlay::nullTargetChangesNothing()
{
    overlay->showBlurredOver(nullptr);
    QVERIFY(overlay->isHidden());
    // Without any snapshot the background is the plain veil colour.
    overlay->resize(100, 100);
    QCOMPARE(overlay->grab().toImage().pixelColor(50, 50), kVeil);
}

void TestUserSessionOverlay::placesCardOverWindow()
{
    auto *card = new SizedCard(QSize(420, 520));
    overlay->setCard(card);
    QCOMPARE(card->parentWidget(), overlay);
    overlay->showBlurredOver(window.get());
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), QRect(0, 0, 1200, 800));
    // The card is centred: x = (1200 − 420)/2 = 390 and y = (800 − 520)/2 = 140.
    QCOMPARE(card->geometry(), QRect(390, 140, 420, 520));

    // The card follows the overlay's size; on a narrow one it keeps its minimum width of 240.
    overlay->resize(240, 800);
    // At width 240 the card fills the overlay from x 0, while y stays at (800 − 520)/2 = 140.
    QCOMPARE(card->geometry(), QRect(0, 140, 240, 520));
}

void TestUserSessionOverlay::veilOverSnapshot()
{
    auto *card = new SizedCard(QSize(420, 520));
    overlay->setCard(card);
    overlay->showBlurredOver(window.get());
    const QImage shot = overlay->grab().toImage();
    // Pixels far from the card show only the veil over the red snapshot; on failure the message
    // prints the colour actually found.
    QVERIFY2(near(shot.pixelColor(20, 20), veiled(Qt::red)), qPrintable(shot.pixelColor(20, 20).name()));
    QVERIFY(near(shot.pixelColor(1180, 780), veiled(Qt::red)));
    // The shadow darkens the veil right beside the card.
    const QRect c = card->geometry();
    const QColor beside = shot.pixelColor(c.left() - 1, c.center().y());
    // The pixel must be darker than the plain veil by more than near()'s tolerance, so the shadow
    // is not mistaken for rounding.
    QVERIFY(beside.green() < veiled(Qt::red).green() - 2);
}

void TestUserSessionOverlay::failedGrabKeepsPreviousSnapshot()
{
    overlay->showBlurredOver(window.get());
    QVERIFY(near(overlay->grab().toImage().pixelColor(300, 300), veiled(Qt::red)));

    // A target with nothing to grab leaves the red picture in place.
    SolidWindow empty(Qt::blue);
    // A 0×0 widget leaves nothing to grab. The overlay is resized back afterwards, so pixel (300,
    // 300) lies inside it.
    empty.resize(0, 0);
    overlay->showBlurredOver(&empty);
    overlay->resize(1200, 800);
    QVERIFY(near(overlay->grab().toImage().pixelColor(300, 300), veiled(Qt::red)));

    // A new grab replaces it.
    window->colour = Qt::blue;
    window->update();
    // The overlay is hidden and shown again over the repainted window, and its blend must now
    // follow blue.
    overlay->hide();
    overlay->showBlurredOver(window.get());
    QVERIFY(near(overlay->grab().toImage().pixelColor(300, 300), veiled(Qt::blue)));
}

void TestUserSessionOverlay::clicksOnAndBesideCard_data()
{
    // clang-format off
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("dismisses");

    // The card covers (390, 140) to (809, 659).
    QTest::newRow("top-left corner") << QPoint(390, 140) << false;
    // The right and bottom edges are inclusive: 390 + 420 − 1 = 809 and 140 + 520 − 1 = 659 still
    // belong to the card.
    QTest::newRow("right border") << QPoint(809, 400) << false;
    QTest::newRow("bottom border") << QPoint(600, 659) << false;
    // The first pixel outside each edge dismisses.
    QTest::newRow("one pixel right") << QPoint(810, 400) << true;
    QTest::newRow("one pixel above") << QPoint(600, 139) << true;
    QTest::newRow("far corner") << QPoint(5, 5) << true;
    // clang-format on
}

void TestUserSessionOverlay::clicksOnAndBesideCard()
{
    QFETCH(QPoint, at);
    QFETCH(bool, dismisses);

    overlay->setCard(new SizedCard(QSize(420, 520)));
    overlay->showBlurredOver(window.get());
    bool hiddenFirst = false;
    // This lambda is connected before the spy and reads the overlay's state at the moment of
    // emission, which proves the overlay hides itself before it emits dismissed.
    connect(overlay, &UserSessionOverlay::dismissed, this, [&] { hiddenFirst = overlay->isHidden(); });
    QSignalSpy dismissed(overlay, &UserSessionOverlay::dismissed);
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(dismissed.count(), dismisses ? 1 : 0);
    QCOMPARE(overlay->isHidden(), dismisses);
    QCOMPARE(hiddenFirst, dismisses);
}

void TestUserSessionOverlay::destroyedCard()
{
    auto *card = new SizedCard(QSize(420, 520));
    overlay->setCard(card);
    overlay->showBlurredOver(window.get());
    const QRect was = card->geometry();
    // The card is deleted directly, not through the overlay, so the overlay must drop it on its
    // own: no shadow is left and no click area remains.
    delete card;

    // No shadow is left where the card was, and a click there dismisses.
    const QImage shot = overlay->grab().toImage();
    QVERIFY(near(shot.pixelColor(was.left() - 1, was.center().y()), veiled(Qt::red)));
    QVERIFY(near(shot.pixelColor(was.center()), veiled(Qt::red)));
    overlay->resize(1000, 700); // no card to place
    QSignalSpy dismissed(overlay, &UserSessionOverlay::dismissed);
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, was.center());
    QCOMPARE(dismissed.count(), 1);
}

void TestUserSessionOverlay::escapeDismissesOtherKeysPass()
{
    overlay->showBlurredOver(window.get());
    QSignalSpy dismissed(overlay, &UserSessionOverlay::dismissed);
    // A key other than Escape is passed on: the window counts it and the overlay stays up.
    QTest::keyClick(overlay, Qt::Key_A);
    QCOMPARE(window->keys, 1); // goes on to the window
    QVERIFY(overlay->isVisible());
    QTest::keyClick(overlay, Qt::Key_Escape);
    QCOMPARE(dismissed.count(), 1);
    QVERIFY(overlay->isHidden());
    // The overlay takes Escape itself, so it never reaches the window.
    QCOMPARE(window->keys, 1);
}

QTEST_MAIN(TestUserSessionOverlay)
#include "tst_usersessionoverlay.moc"
