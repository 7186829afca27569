// The audit trail page: queries the newest events through the session manager, optionally filtered
// by user name and action, verifies the signed hash chain and exports the whole trail as CSV. It
// keeps no request state: every answer is shown when it arrives, whoever asked.
#ifndef SORVANE_AUDITPAGE_H
#define SORVANE_AUDITPAGE_H

#include "SessionTypes.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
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
    void onExport();
    void onAuditExported(int code, const QString &filePath);

private:
    SessionManager *session;
    AuditModel *model;
    QTableView *table;
    QLineEdit *userFilter;
    QLineEdit *actionFilter;
    QLabel *summary;
};

} // namespace sorvane

#endif // SORVANE_AUDITPAGE_H
