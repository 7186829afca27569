// Qt's own texts in Simplified Chinese: the standard buttons of a message box and the questions of
// the file dialog. With HALVO_SCREENSHOT_DIR set (under Xvfb, platform xcb) a message box, the save
// dialog and the sheet's indicators are written there as PNGs to be looked at.
#include "Look.h"
#include "QtTranslations.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

using namespace sorvane;

class TestQtTranslations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. The look is applied first, then the Qt translations must
    // install. If they do not, QtTest skips the remaining tests instead of letting them compare
    // against untranslated text.
    void initTestCase()
    {
        applyLook(qApp);
        QVERIFY(installQtTranslations(qApp));
    }
    void messageBoxButtons_data();
    void messageBoxButtons();
    void fileDialogTexts();
    void screenshots();
};

void TestQtTranslations::messageBoxButtons_data()
{
    // clang-format off
    QTest::addColumn<int>("button");
    // Each button is carried as a plain int and cast back to QMessageBox::StandardButton where it
    // is fetched.
    QTest::addColumn<QString>("text");
    QTest::newRow("OK") << int(QMessageBox::Ok) << "确定";
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << "取消";
    // Qt's catalogue keeps the mnemonic letters of Yes and No in brackets.
    QTest::newRow("Yes") << int(QMessageBox::Yes) << "是(Y)";
    QTest::newRow("No") << int(QMessageBox::No) << "否(N)";
    QTest::newRow("Save") << int(QMessageBox::Save) << "保存";
    // clang-format on
}

void TestQtTranslations::messageBoxButtons()
{
    QFETCH(int, button);
    QFETCH(QString, text);
    // The box is given only the fetched standard button, so box.button() below finds exactly that
    // button.
    QMessageBox box(QMessageBox::Question, QStringLiteral("删除用户"), QStringLiteral("确定要删除用户 olga 吗？"),
                    QMessageBox::StandardButton(button));
    // Ampersand mnemonic markers are stripped so that only the visible label is compared with the
    // expected text.
    QCOMPARE(box.button(QMessageBox::StandardButton(button))->text().remove(QLatin1Char('&')), text);
}

void TestQtTranslations::fileDialogTexts()
{
    // The lookup uses the QFileDialog context and the exact English source string. If no
    // translation is found, the source comes back unchanged and still contains "replace", so the
    // check fails and prints what was returned.
    const QString replace
        = QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?");
    QVERIFY2(!replace.contains(QLatin1String("replace")), qPrintable(replace));
    QFileDialog dialog(nullptr, QStringLiteral("导出审计记录"));
    // With Qt's own dialog in use, labelText() reports Qt's translated labels rather than a
    // platform dialog's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // startsWith accepts any text that follows the expected word.
    QVERIFY(dialog.labelText(QFileDialog::Accept).startsWith(QStringLiteral("保存")));
    QVERIFY(dialog.labelText(QFileDialog::Reject).startsWith(QStringLiteral("取消")));
}

void TestQtTranslations::screenshots()
{
    const QString out = qEnvironmentVariable("HALVO_SCREENSHOT_DIR");
    // Without the directory the test is reported as skipped, not failed.
    if (out.isEmpty())
        QSKIP("HALVO_SCREENSHOT_DIR not set");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("删除用户"),
                    QStringLiteral("确定要删除用户 olga 吗？\n这是软删除：账户将无法登录，但审计记录会保留。"),
                    QMessageBox::Yes | QMessageBox::No);
    box.show();
    // Grabbing before the window is exposed could capture an unpainted window.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(box.grab().save(QDir(out).filePath(QStringLiteral("message-box.png"))));
    QFileDialog dialog(nullptr, QStringLiteral("导出审计记录"), QDir::tempPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.resize(760, 480);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.grab().save(QDir(out).filePath(QStringLiteral("save-dialog.png"))));

    // The indicators of the sheet on a card: unticked, ticked, disabled, and a spin box.
    QFrame card;
    card.setObjectName(QStringLiteral("card"));
    // Parenting the layout to the card reparents every added widget to it, and they are deleted
    // along with the card.
    auto *layout = new QVBoxLayout(&card);
    const char *rights[] = {"创建", "读取", "修改", "删除"};
    for (int i = 0; i < 4; ++i) {
        auto *box = new QCheckBox(QString::fromUtf8(rights[i]));
        // The odd rows are ticked: 读取 and 删除 are checked, while 创建 and 修改 stay unticked.
        box->setChecked(i % 2 == 1);
        layout->addWidget(box);
    }
    auto *disabled = new QCheckBox(QStringLiteral("要求 TLS（不可改）"));
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    // Both radio buttons end up with the same parent and are auto-exclusive, so 启用 shows checked
    // and 停用 shows unchecked.
    auto *radio = new QRadioButton(QStringLiteral("启用"));
    radio->setChecked(true);
    layout->addWidget(radio);
    layout->addWidget(new QRadioButton(QStringLiteral("停用")));
    auto *spin = new QSpinBox;
    // The value is clamped into the range, so the box shows its minimum, 1 秒.
    spin->setRange(1, 120);
    spin->setSuffix(QStringLiteral(" 秒"));
    layout->addWidget(spin);
    card.resize(260, 320);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QVERIFY(card.grab().save(QDir(out).filePath(QStringLiteral("indicators.png"))));
}

// Because the Qt Widgets headers are included, QTEST_MAIN creates a QApplication before running
// the slots.
QTEST_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
