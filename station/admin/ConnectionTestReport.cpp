/*
 * Reports a directory connection test to the user: a status line and an information box on
 * success, or the error text as status plus a warning box on failure.
 */
#include "ConnectionTestReport.h"

#include "ErrorText.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

namespace sorvane {

void reportConnectionTest(QWidget *dialog, const LdapTestAnswer &answer,
                          const std::function<void(const QString &)> &status)
{
    // A free function has no QObject tr, so texts are translated under the fixed
    // "ConnectionTestReport" context.
    const auto tr = [](const char *text) { return QCoreApplication::translate("ConnectionTestReport", text); };
    if (answer.outcome.ok()) {
        status(tr("连接正常"));
        QMessageBox::information(dialog, tr("测试连接"), tr("与目录服务器连接正常。"));
        return;
    }
    const QString text = errorText(answer.outcome);
    const QString &detail = answer.detail;
    status(text);
    // Any detail the answer carries follows the error text after a blank line.
    QMessageBox::warning(dialog, tr("测试连接失败"), detail.isEmpty() ? text : tr("%1\n\n详情：%2").arg(text, detail));
}

} // namespace sorvane
