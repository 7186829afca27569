// The dialog of a new role: its name, a description and its base rights, of which only reading is
// offered ticked. It sends nothing; the role page reads it once it was accepted.
#ifndef SORVANE_CREATEROLEDIALOG_H
#define SORVANE_CREATEROLEDIALOG_H

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace sorvane {

class CreateRoleDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CreateRoleDialog(QWidget *parent = nullptr);

    // The name and the description without surrounding white space.
    QString name() const;
    QString description() const;
    // The ticked base rights (ORVIK_AUTH_PERM_*).
    quint32 mask() const;

private:
    QLineEdit *nameEdit;
    QPlainTextEdit *descriptionEdit;
    QList<QPair<QCheckBox *, quint32>> rights;
};

} // namespace sorvane

#endif // SORVANE_CREATEROLEDIALOG_H
