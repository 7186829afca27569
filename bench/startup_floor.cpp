// The floor under the station's first window: a Qt program that loads the station's shared libraries
// (and, through them, SQLite, OpenSSL, OpenLDAP and Mbed TLS) and shows one dialog with Chinese text
// in the station's fonts, and does nothing else. What it costs above the bare dialog program is what
// any station must pay before its own work begins.
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QFont font;
    font.setFamilies(
        {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")});
    font.setPointSize(10);
    QApplication::setFont(font);

    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("floor"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *title = new QLabel(QStringLiteral("创建初始管理员"), &dialog);
    QFont bold = font;
    bold.setPixelSize(22);
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("用户名"), &dialog));
    dialog.resize(480, 360);
    dialog.show();
    std::fputs("[halvo] window shown: QDialog \"floor\"\n", stderr);
    std::fflush(stderr);
    QTimer::singleShot(500, &application, &QApplication::quit);
    return application.exec();
}
