// The dialogs as they are drawn: no label or button cut short, Chinese text in a CJK font, Tab going
// through the fields and buttons in reading order. With
// HALVO_SHOT_DIR set (run under Xvfb with QT_QPA_PLATFORM=xcb) each dialog is also saved as a PNG
// there to be looked at.
#include "ChangePasswordDialog.h"
#include "DemoCredentials.h"
#include "LoginDialog.h"
#include "Look.h"
#include "SetupDialog.h"
#include "ShellTestSupport.h"
#include "UserDataProtection.h"

#include <orvik_auth.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

using namespace sorvane;
using namespace sorvane::testing;

class TestDialogShots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyLook(qApp); }
    void drawnWhole_data();
    void drawnWhole();

private:
    static void checkDrawnWhole(QDialog &dialog, const QString &shotName);
};

void TestDialogShots::checkDrawnWhole(QDialog &dialog, const QString &shotName)
{
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue;
        // A wrapping label needs the height its lines take at its width.
        if (label->wordWrap())
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(label->text()));
        else
            QVERIFY2(label->sizeHint().width() <= label->width() && label->sizeHint().height() <= label->height(),
                     qPrintable(label->text()));
        if (label->text().contains(QStringLiteral("分")) || label->text().contains(QStringLiteral("户")))
            QVERIFY2(QFontInfo(label->font()).family().contains(QLatin1String("CJK")),
                     qPrintable(QFontInfo(label->font()).family()));
    }
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        QVERIFY2(b->sizeHint().width() <= b->width() && b->sizeHint().height() <= b->height(), qPrintable(b->text()));
    for (QLineEdit *e : dialog.findChildren<QLineEdit *>()) {
        // The text area as the style sheet leaves it (padding, border), less the field's own margins.
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.rect = e->rect();
        opt.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e);
        const int room = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).width() - 4;
        QVERIFY2(e->fontMetrics().horizontalAdvance(e->placeholderText()) <= room, qPrintable(e->placeholderText()));
    }
    // Tab follows the rows from the top, each from the left.
    QList<QWidget *> reading;
    for (QWidget *w : dialog.findChildren<QWidget *>())
        if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
            reading << w;
    const auto centre = [&dialog](const QWidget *w) { return w->mapTo(&dialog, w->rect().center()); };
    std::sort(reading.begin(), reading.end(), [&](const QWidget *a, const QWidget *b) {
        const QPoint pa = centre(a), pb = centre(b);
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QList<QWidget *> chain;
    for (QWidget *w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain())
        if (reading.contains(w))
            chain << w;
    QCOMPARE(chain, reading);

    const QByteArray shots = qgetenv("HALVO_SHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(dialog.grab().save(QString::fromLocal8Bit(shots) + QLatin1Char('/') + shotName + ".png"));
}

void TestDialogShots::drawnWhole_data()
{
    // clang-format off
    QTest::addColumn<QString>("which");
    QTest::newRow("setup") << "setup";
    QTest::newRow("setup with hint") << "setup-hint";
    QTest::newRow("login") << "login";
    QTest::newRow("login with demo row") << "login-demo";
    QTest::newRow("change password") << "change";
    QTest::newRow("change password with the library's answer") << "change-hint";
    QTest::newRow("login with a domain hint") << "login-domain";
    QTest::newRow("login with a storage failure") << "login-storage";
    // clang-format on
}

void TestDialogShots::drawnWhole()
{
    QFETCH(QString, which);
    Station station;
    station.writeConf("setup_example_password=Qw3#rtyUi9\ndemo_credentials=on\n");
    if (which.startsWith(QLatin1String("change"))) {
        QVERIFY(station.open(true));
        SessionManager *m = station.manager.get();
        QCOMPARE(signInAs(m, kAdmin, kAdminPw).outcome, authOutcome(0));
        ChangePasswordDialog dialog(m, station.settings(), true);
        if (which == QLatin1String("change-hint")) {
            // The administrator need not change: without the current password the library refuses.
            const auto edits = dialog.findChildren<QLineEdit *>();
            edits[1]->setText("Adm1n#renewed");
            edits[2]->setText("Adm1n#renewed");
            QSignalSpy answered(&dialog, &ChangePasswordDialog::passwordAnswered);
            QTest::mouseClick(dialog.findChild<QPushButton *>("primary"), Qt::LeftButton);
            QVERIFY(answered.wait(kAnswerWaitMs));
        }
        checkDrawnWhole(dialog, which);
    } else if (which.startsWith(QLatin1String("setup"))) {
        SetupDialog dialog(station.manager.get(), station.settings());
        if (which == QLatin1String("setup-hint")) {
            const auto edits = dialog.findChildren<QLineEdit *>();
            edits[0]->setText("admin");
            edits[1]->setText("abcdefgh");
            edits[2]->setText("abcdefgh");
            QTest::mouseClick(dialog.findChild<QPushButton *>("primary"), Qt::LeftButton);
        }
        checkDrawnWhole(dialog, which);
    } else {
        if (which == QLatin1String("login-demo"))
            QVERIFY(DemoCredentials::write(station.settings().demoCredentialsPath(), kAdmin, kAdminPw,
                                           UserDataProtection()));
        LoginDialog dialog(station.manager.get(), station.settings());
        if (which.startsWith(QLatin1String("login-")) && which != QLatin1String("login-demo")) {
            // The long hints: a domain account whose password must first be changed there, and a
            // database that cannot be written; the fixture gives neither, so the dialog is handed
            // the answer.
            const auto edits = dialog.findChildren<QLineEdit *>();
            edits[0]->setText("alice");
            edits[1]->setText("Temp#Pass1");
            LoginResult early;
            QString hint = QStringLiteral("域账号密码已过期或须修改，请先在域中修改密码");
            early.outcome = authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS);
            early.accountState = ORVIK_AUTH_DIR_STATE_MUST_CHANGE;
            if (which == QLatin1String("login-storage")) {
                early = LoginResult();
                early.outcome = authOutcome(ORVIK_AUTH_ERR_DATABASE);
                hint = QStringLiteral("存储故障：认证数据库无法读写（错误码 -12）");
            }
            QVERIFY(QMetaObject::invokeMethod(&dialog, "onAuthenticated", Q_ARG(sorvane::LoginResult, early)));
            QCOMPARE(dialog.findChild<QLabel *>("hint")->text(), hint);
        }
        checkDrawnWhole(dialog, which);
    }
}

QTEST_MAIN(TestDialogShots)
#include "tst_dialogshots.moc"
