// The audit trail page: queries the newest events through the session manager, optionally filtered
// by user name and action, verifies the signed hash chain and exports the whole trail as CSV. It
// asks only while someone is signed in: it is emptied at the session's end and asks again, when
// shown, at the next sign-in. While a verification runs it shows how far it is and takes no other
// verification or export; every other answer it asked for is shown when it arrives.
#ifndef SORVANE_AUDITPAGE_H
#define SORVANE_AUDITPAGE_H

#include "SessionAnswers.h"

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

    // Shows the answer of a query: its rows, or the refusal in the status (the rows shown stay).
    void showQueryAnswer(const sorvane::AuditQueryAnswer &answer);
    // Shows the answer of a verification: its box and status, the buttons working again.
    void showVerification(const sorvane::AuditVerifyAnswer &answer);

Q_SIGNALS:
    void statusMessage(const QString &text);
    // A step of a running verification has been shown.
    void verifyProgressShown(qlonglong checked, qlonglong total);

public Q_SLOTS:
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void onVerify();
    void onSessionEnded();
    void onExport();

private:
    void onVerifyProgress(const sorvane::AuditVerifyProgress &progress);
    void onAuditExported(const sorvane::AuditExportAnswer &answer);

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
