// Helpers of the administration console tests: a signed-in administrator on fresh files through the
// real session manager, and an answerer for the modal boxes and dialogs that pages open.
#ifndef SORVANE_ADMINTESTSUPPORT_H
#define SORVANE_ADMINTESTSUPPORT_H

#include "BridgeTestSupport.h"
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <sqlite3.h>

#include <deque>
#include <functional>
#include <memory>

namespace sorvane::testing {

const QString kAdmin = QStringLiteral("admin");
const QString kAdminPw = QStringLiteral("Adm1n#station");

// The libraries on files of a temporary directory, with the first administrator signed in.
class AdminSession
{
public:
    // False when any step failed.
    bool start()
    {
        if (!dir.isValid())
            return false;
        manager = std::make_unique<SessionManager>();
        SessionManager *m = manager.get();
        const QVariantList init = ask(m, &SessionManager::initialized, [&] { m->init(path("auth.db")); });
        if (init.isEmpty() || init.value(0).value<InitResult>().code != 0)
            return false;
        if (ask(m, &SessionManager::adminCreated, [&] { m->createInitialAdmin(kAdmin, kAdminPw); }).value(0) != 0)
            return false;
        const QVariantList audit = ask(m, &SessionManager::auditInitialized, [&] {
            m->initAudit(path("audit.db"), path("chain.db"), path("chain.key"));
        });
        if (audit.value(0) != 0)
            return false;
        return signIn();
    }
    bool signIn()
    {
        SessionManager *m = manager.get();
        const QVariantList a = ask(m, &SessionManager::authenticated, [&] { m->authenticate(kAdmin, kAdminPw); });
        if (a.isEmpty() || a.value(0).value<LoginResult>().code != 0)
            return false;
        settle(); // the sign-in's own audit request goes out after the answer
        return true;
    }
    void signOut()
    {
        SessionManager *m = manager.get();
        ask(m, &SessionManager::loggedOut, [&] { m->logout(); });
        settle();
    }
    // Waits until every request posted so far is answered: answers come in the order of requests.
    void settle()
    {
        SessionManager *m = manager.get();
        ask(m, &SessionManager::integrityWritten, [&] { m->writeIntegrityRecord(QString(), "x"); });
    }
    ~AdminSession()
    {
        if (manager && manager->isLoggedIn())
            signOut();
        manager.reset();
        orvik_audit_cleanup();
        orvik_auth_cleanup();
    }
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    // Runs one statement on the authentication database behind the idle worker; the error text,
    // empty on success.
    QString sql(const QString &statement) const
    {
        sqlite3 *db = nullptr;
        QString error;
        if (sqlite3_open(path("auth.db").toUtf8().constData(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            return QStringLiteral("cannot open");
        }
        sqlite3_busy_timeout(db, 10000); // the worker may be writing the same database right now
        char *message = nullptr;
        if (sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
            error = QString::fromUtf8(message);
        sqlite3_free(message);
        sqlite3_close(db);
        return error;
    }

    QTemporaryDir dir;
    std::unique_ptr<SessionManager> manager;
};

// What a message box showed when it was answered.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the modal windows that open from now on, one handler each, in order. A window that opens
// with no handler left is recorded in unexpected and rejected, so that no test hangs on it.
class ModalAnswerer : public QObject
{
public:
    using Handler = std::function<void(QWidget *)>;

    ModalAnswerer()
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, this, [this] { check(); });
        poll.start();
    }
    void expect(Handler handler) { handlers.push_back(std::move(handler)); }
    // Expects a message box, records it into seen and presses button.
    void answerBox(QMessageBox::StandardButton button, SeenBox *seen = nullptr)
    {
        expect([button, seen](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box) {
                w->close();
                return;
            }
            if (seen) {
                seen->title = box->windowTitle();
                seen->text = box->text();
                seen->icon = box->icon();
                seen->buttons = box->standardButtons();
                seen->defaultButton = box->standardButton(box->defaultButton());
            }
            if (QAbstractButton *b = box->button(button))
                b->click();
            else
                box->close();
        });
    }
    bool idle() const { return handlers.empty(); }

    QStringList unexpected;

private:
    void check()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == handled)
            return;
        handled = w;
        if (handlers.empty()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            unexpected << w->windowTitle() + QLatin1String(": ") + (box ? box->text() : QString());
            if (box)
                box->done(QMessageBox::Cancel);
            else
                w->close();
            return;
        }
        Handler h = std::move(handlers.front());
        handlers.pop_front();
        h(w);
    }

    QTimer poll;
    QPointer<QWidget> handled;
    std::deque<Handler> handlers;
};

} // namespace sorvane::testing

#endif // SORVANE_ADMINTESTSUPPORT_H
