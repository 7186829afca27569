// The station's dialogs beside the on-screen keyboard, under the look, on screens from the smallest
// the station runs on (1024 x 700) up: whichever field takes the keyboard, the field and every button
// of its dialog lie above the panel, for a dialog over the main window and for one without a parent
// window. With HALVO_SHOT_DIR set (run under Xvfb with QT_QPA_PLATFORM=xcb) the screen is saved there
// for each dialog with the keyboard up. On the built language packs, a role name typed in Pinyin is
// the name the dialog gives, whether the keyboard was hidden or Enter ended the composition.
#include "CreateRoleDialog.h"
#include "CreateUserDialog.h"
#include "ImportDomainUserDialog.h"
#include "LdapSourceDialog.h"
#include "LoginDialog.h"
#include "Look.h"
#include "SetupDialog.h"
#include "ShellTestSupport.h"

#include <KeyboardManager.h>

#include <QAbstractSpinBox>
#include <QDialogButtonBox>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <memory>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

QWidget *keyboardPanel()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("glyphonPanel"))
            return window;
    }
    return nullptr;
}

QRect globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// Fields the keyboard serves: shown, enabled and taking typing.
QList<QWidget *> typingFields(QDialog &dialog)
{
    QList<QWidget *> fields;
    for (QLineEdit *edit : dialog.findChildren<QLineEdit *>()) {
        if (edit->isVisible() && edit->isEnabled() && !edit->isReadOnly()
            && !qobject_cast<QAbstractSpinBox *>(edit->parentWidget()))
            fields.append(edit);
    }
    for (QAbstractSpinBox *spin : dialog.findChildren<QAbstractSpinBox *>()) {
        if (spin->isVisible() && spin->isEnabled())
            fields.append(spin);
    }
    return fields;
}

} // namespace

class TestDialogsBesideKeyboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // As the station has it: the look, and the keyboard in its light colours (keyboards below
        // carry no sheet of their own).
        applyLook(qApp);
    }
    void buttonsInReach_data();
    void buttonsInReach();
    void roleNameAsTyped_data();
    void roleNameAsTyped();
};

void TestDialogsBesideKeyboard::buttonsInReach_data()
{
    // clang-format off
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("parented");
    QTest::addColumn<int>("screen");

    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int s = 0; s < screens.size(); ++s) {
        const QSize size = screens.at(s)->availableGeometry().size();
        for (const char *which : {"ldap source", "import", "create user", "create role", "login", "setup"}) {
            for (const bool parented : {true, false}) {
                QTest::addRow("%s, %s, %dx%d", which, parented ? "over the main window" : "without parent",
                              size.width(), size.height())
                    << QString::fromLatin1(which) << parented << s;
            }
        }
    }
    // clang-format on
}

void TestDialogsBesideKeyboard::buttonsInReach()
{
    QFETCH(QString, which);
    QFETCH(bool, parented);
    QFETCH(int, screen);

    const QRect area = QGuiApplication::screens().at(screen)->availableGeometry();
    glyphon::KeyboardManager keyboard;
    keyboard.setOwnStyleSheet(false);
    QVERIFY(keyboard.install(qApp));
    // A stand-in for the main window, covering the screen as the station's does on a small one.
    QWidget main(nullptr, Qt::FramelessWindowHint);
    main.setGeometry(area);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    Station station;
    QWidget *owner = parented ? &main : nullptr;
    std::unique_ptr<QDialog> dialog;
    if (which == QLatin1String("ldap source")) {
        dialog = std::make_unique<LdapSourceDialog>(nullptr, owner);
    } else if (which == QLatin1String("import")) {
        dialog = std::make_unique<ImportDomainUserDialog>(nullptr, owner);
    } else if (which == QLatin1String("create user")) {
        dialog = std::make_unique<CreateUserDialog>(QList<RoleInfo>(), owner);
    } else if (which == QLatin1String("create role")) {
        dialog = std::make_unique<CreateRoleDialog>(owner);
    } else {
        QVERIFY(station.open(which == QLatin1String("login")));
        if (which == QLatin1String("login"))
            dialog = std::make_unique<LoginDialog>(station.manager.get(), station.settings(), owner);
        else
            dialog = std::make_unique<SetupDialog>(station.manager.get(), station.settings(), owner);
    }
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Where the window system puts a dialog of its own is its affair; here it starts on the screen.
    if (!parented)
        dialog->move(area.center() - QPoint(dialog->frameGeometry().width() / 2, dialog->frameGeometry().height() / 2));

    const QList<QWidget *> fields = typingFields(*dialog);
    QVERIFY(!fields.isEmpty());
    QList<QPushButton *> buttons;
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->isVisible())
            buttons.append(button);
    }
    QVERIFY(!buttons.isEmpty());

    for (QWidget *field : fields) {
        QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(8, field->height() / 2));
        QTRY_VERIFY(keyboard.isKeyboardVisible());
        const QWidget *panel = keyboardPanel();
        QTRY_COMPARE(panel->geometry().bottom(), area.bottom());
        const QRect free(area.left(), area.top(), area.width(), panel->geometry().top() - area.top());
        const QString name
            = field->objectName().isEmpty() ? QString::number(fields.indexOf(field)) : field->objectName();
        QTRY_VERIFY2(free.contains(globalRect(field)), qPrintable(name));
        for (const QPushButton *button : buttons)
            QVERIFY2(free.contains(globalRect(button)), qPrintable(name + QStringLiteral(": ") + button->text()));
    }

    const QByteArray shots = qgetenv("HALVO_SHOT_DIR");
    if (!shots.isEmpty()) {
        const QString file = QStringLiteral("keyboard_%1_%2_%3x%4.png")
                                 .arg(QString(which).replace(QLatin1Char(' '), QLatin1Char('_')),
                                      parented ? QStringLiteral("parented") : QStringLiteral("parentless"))
                                 .arg(area.width())
                                 .arg(area.height());
        QVERIFY(QGuiApplication::screens().at(screen)->grabWindow(0).save(
            QDir(QString::fromLocal8Bit(shots)).filePath(file)));
    }
}

void TestDialogsBesideKeyboard::roleNameAsTyped_data()
{
    // clang-format off
    QTest::addColumn<QString>("pending");
    QTest::addColumn<QString>("then"); // "hide" taps the keyboard's Hide key, "enter" presses Enter
    QTest::addColumn<QString>("name");
    QTest::newRow("hidden with a word pending") << "zhongguo" << "hide" << "ab中国";
    QTest::newRow("enter with letters pending") << "csv" << "enter" << "abcsv";
    // clang-format on
}

void TestDialogsBesideKeyboard::roleNameAsTyped()
{
    if (!QFile::exists(QStringLiteral(HALVO_PACK_DIR "/zh-CN/layout.json")))
        QSKIP("built without the language packs");
    QFETCH(QString, pending);
    QFETCH(QString, then);
    QFETCH(QString, name);

    glyphon::KeyboardManager keyboard;
    keyboard.setOwnStyleSheet(false);
    keyboard.setPackDirectory(QStringLiteral(HALVO_PACK_DIR));
    QVERIFY(keyboard.install(qApp));
    CreateRoleDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QWidget *field = typingFields(dialog).value(0);
    QVERIFY(field);
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(8, field->height() / 2));
    QTRY_VERIFY(keyboard.isKeyboardVisible());
    QTest::keyClicks(field, QStringLiteral("ab"));
    QVERIFY(keyboard.setLanguage(QStringLiteral("zh-CN")));
    QTest::keyClicks(field, pending);
    QCOMPARE(dialog.name(), QStringLiteral("ab"));

    if (then == QLatin1String("hide")) {
        QPushButton *hide = nullptr;
        for (QPushButton *key : keyboardPanel()->findChildren<QPushButton *>()) {
            if (key->isVisible() && key->property("keyboardAction").toString() == QLatin1String("hide"))
                hide = key;
        }
        QVERIFY(hide);
        hide->click();
        QVERIFY(!keyboard.isKeyboardVisible());
    } else {
        QTest::keyClick(field, Qt::Key_Return);
        // Enter finished the composition and did not accept the dialog.
        QVERIFY(dialog.isVisible());
    }
    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.name(), name);
    keyboard.uninstall();
}

int main(int argc, char **argv)
{
    // On the offscreen platform: the smallest screen the station runs on and its usual one.
    QTemporaryDir configDir;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        const QString path = configDir.filePath(QStringLiteral("screens.json"));
        QFile config(path);
        if (!config.open(QIODevice::WriteOnly)
            || config.write(R"({"screens": [
                {"name": "small", "x": 0, "y": 0, "width": 1024, "height": 700, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                {"name": "usual", "x": 1024, "y": 0, "width": 1200, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   < 0)
            qFatal("cannot write the screen configuration");
        config.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    }
    QApplication application(argc, argv);
    TestDialogsBesideKeyboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogsbesidekeyboard.moc"
