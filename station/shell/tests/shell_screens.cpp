// Tool mode, not a test: shows the lock screen and the session overlay over a small stand-in main
// window with a resource panel, signed in through the real session manager on temporary files, and
// saves each picture as a PNG into the directory given. Run under a real display to look at, e.g.
//   Xvfb :62 -screen 0 1600x1000x24 &
//   QT_QPA_PLATFORM=xcb DISPLAY=:62 build/station/shell/tests/shell_screens /tmp/shots
#include "LockOverlay.h"
#include "Look.h"
#include "ResourcePanel.h"
#include "SessionManager.h"
#include "UserSessionOverlay.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>

using namespace sorvane;

namespace {

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template<typename Signal>
bool answered(SessionManager &m, Signal signal, const std::function<void()> &op)
{
    QSignalSpy spy(&m, signal);
    op();
    return spy.wait(10000);
}

bool authOpened(SessionManager &m, const QTemporaryDir &dir)
{
    QObject asker;
    std::optional<InitResult> got;
    m.init(&asker, dir.filePath("auth.db"), [&](const InitResult &result) { got = result; });
    return QTest::qWaitFor([&] { return got.has_value(); }, 10000);
}

// Runs a typed request, request(asker, done), and waits for its outcome; false when it failed or
// did not come in time.
template<typename Request>
bool succeeded(Request request)
{
    QObject asker;
    std::optional<Outcome> got;
    request(&asker, [&](const Outcome &outcome) { got = outcome; });
    return QTest::qWaitFor([&] { return got.has_value(); }, 10000) && got->ok();
}

bool trailOpened(SessionManager &m, const QTemporaryDir &dir)
{
    return succeeded([&](const QObject *asker, auto done) {
        m.initAudit(asker, dir.filePath("audit.db"), dir.filePath("chain.db"), dir.filePath("chain.key"), done);
    });
}

// Types password on the lock screen, asks to unlock and waits for the overlay's answer.
bool unlockAnswered(LockOverlay *lock, const QString &password)
{
    QSignalSpy spy(lock, &LockOverlay::unlockAnswered);
    lock->findChild<QLineEdit *>()->setText(password);
    QMetaObject::invokeMethod(lock, "tryUnlock");
    return spy.wait(10000);
}

bool save(QWidget *w, const QString &path)
{
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_screens <output directory>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The lock screen's card is styled by the station's look.
    applyLook(&app);

    QTemporaryDir dir;
    SessionManager manager;
    const QString admin = QStringLiteral("admin"), password = QStringLiteral("Adm1n#station");
    bool ok = authOpened(manager, dir) && trailOpened(manager, dir) && succeeded([&](const QObject *asker, auto done) {
                  manager.createInitialAdmin(asker, admin, password, done);
              })
              && succeeded([&](const QObject *asker, auto done) {
                     manager.authenticate(asker, admin, password,
                                          [done](const LoginResult &result) { done(result.outcome); });
                 });
    if (!ok || !manager.isLoggedIn()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }

    QMainWindow window;
    window.resize(1200, 800);
    auto *central = new QWidget(&window);
    auto *column = new QVBoxLayout(central);
    auto *title = new QLabel(QStringLiteral("测量"), central);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    auto *table = new QTableWidget(12, 4, central);
    table->setHorizontalHeaderLabels({"样品", "波长 (nm)", "吸光度", "时间"});
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 4; ++c)
            table->setItem(r, c, new QTableWidgetItem(QStringLiteral("S%1-%2").arg(r + 1).arg(c + 1)));
    column->addWidget(table, 1);
    column->addWidget(new QPushButton(QStringLiteral("开始测量"), central));
    auto *panel = new ResourcePanel(central);
    column->addWidget(panel);
    window.setCentralWidget(central);
    window.statusBar()->showMessage(QStringLiteral("当前用户：admin（管理员）"));

    auto *session = new UserSessionOverlay(&window);
    session->setObjectName(QStringLiteral("sessionOverlay"));
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto *cardLayout = new QVBoxLayout(card);
    auto *name = new QLabel(QStringLiteral("admin"), card);
    name->setObjectName(QStringLiteral("title"));
    cardLayout->addWidget(name);
    cardLayout->addWidget(new QLabel(QStringLiteral("账号来源：本地账户"), card));
    cardLayout->addWidget(new QLabel(QStringLiteral("登录时间：2026-12-16 09:30:00"), card));
    cardLayout->addWidget(new QPushButton(QStringLiteral("锁定"), card));
    cardLayout->addWidget(new QPushButton(QStringLiteral("退出登录"), card));
    card->setMinimumSize(420, 360);
    session->setCard(card);

    auto *lock = new LockOverlay(&manager, &window);
    lock->setObjectName(QStringLiteral("lockOverlay"));

    window.show();
    wait(1500); // the panel's second sample brings processor figures
    ok = save(&window, out.filePath("window.png")) && save(panel, out.filePath("panel.png"));

    lock->lockNow();
    wait(200);
    ok = save(&window, out.filePath("lock.png")) && ok;
    unlockAnswered(lock, QStringLiteral("Wrong#pass1"));
    wait(100);
    ok = save(&window, out.filePath("lock_refused.png")) && ok;
    // The longest line a refusal can show wraps inside the card.
    for (QLabel *l : lock->findChildren<QLabel *>()) {
        if (l->wordWrap())
            l->setText(QStringLiteral("解锁失败（第 12 次）：未知错误 (code=-33)"));
    }
    lock->repositionCard(); // as a refusal does
    wait(100);
    ok = save(&window, out.filePath("lock_long_error.png")) && ok;
    unlockAnswered(lock, password);

    session->showBlurredOver(&window);
    wait(200);
    ok = save(&window, out.filePath("session.png")) && ok;

    window.resize(520, 400);
    panel->hide();
    session->hide();
    lock->lockNow();
    wait(200);
    ok = save(&window, out.filePath("lock_small.png")) && ok;

    answered(manager, &SessionManager::loggedOut, [&] { manager.logout(); });
    return ok ? 0 : 1;
}
