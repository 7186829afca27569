// The audit trail page: queries the newest events through the session manager, optionally filtered
// by user name and action, verifies the signed hash chain and exports the whole trail as CSV. It
// asks only while someone is signed in: it is emptied at the session's end and asks again, when
// shown, at the next sign-in. While a verification runs it shows how far it is and takes no other
// verification or export; every other answer is shown when it arrives, whoever asked.
#ifndef SORVANE_AUDITPAGE_H
#define SORVANE_AUDITPAGE_H

#include "SessionTypes.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QTableView;

namespace sorvane {

class AuditModel;
class SessionManager;

class AuditPage : public QWidget
{
    Q_OBJECT

public:
    // Neither the manager nor the model is owned; both outlive the page.
    AuditPage(SessionManager *session, AuditModel *model, QWidget *parent = nullptr);

    // The most events one query answers; a full answer means older ones were left out.
    static constexpr int kQueryLimit = 1000;

Q_SIGNALS:
    void statusMessage(const QString &text);

public Q_SLOTS:
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void onAuditQueried(int code, const QList<sorvane::AuditEvent> &events);
    void onVerify();
    void onAuditVerified(int code, qlonglong count, qlonglong failedAt, const sorvane::VerifyDetail &detail);
    void onVerifyProgress(int trail, qlonglong checked, qlonglong total);
    void onSessionEnded();
    void onExport();
    void onAuditExported(int code, const QString &filePath);

private:
    // Signed in with the station's use and no password change pending.
    bool sessionWorks() const;
    void setVerifying(bool on);

    SessionManager *session;
    AuditModel *model;
    QTableView *table;
    QLineEdit *userFilter;
    QLineEdit *actionFilter;
    QPushButton *verifyButton;
    QPushButton *exportButton;
    QWidget *verifyBusy;
    QLabel *verifyText;
    QProgressBar *verifyBar;
    QLabel *summary;
    bool verifying = false;
};

} // namespace sorvane

#endif // SORVANE_AUDITPAGE_H
