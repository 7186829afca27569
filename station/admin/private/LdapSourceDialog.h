// The modal dialog in which an administrator lists, adds, edits, tests and deletes directory
// sources. A stored bind password never comes back from the library: the form shows a mask in its
// place and sends an empty password to keep it.
#ifndef SORVANE_LDAPSOURCEDIALOG_H
#define SORVANE_LDAPSOURCEDIALOG_H

#include "DirectoryAnswers.h"
#include "SessionTypes.h"

#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace sorvane {

class SessionManager;
class StatusHold;

class LdapSourceDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LdapSourceDialog(SessionManager *manager, QWidget *parent = nullptr);

    bool sourcesChanged() const { return changed; }

public Q_SLOTS:
    // Asks for the stored sources again; the list is refilled when they come, the form kept.
    void reloadSources();

Q_SIGNALS:
    void statusMessage(const QString &text);
    // The answers the dialog received, each once it has been shown.
    void sourcesLoaded(const sorvane::LdapSourcesAnswer &answer);
    void sourceSaved(const sorvane::LdapSourceOpAnswer &answer);
    // The test of what the form holds, and the test of the stored source with its stored password.
    void connectionTested(const sorvane::LdapTestAnswer &answer);
    void storedSourceTested(const sorvane::LdapTestAnswer &answer);

private Q_SLOTS:
    void onListSelectionChanged();
    void onNew();
    void onSave();
    void onDelete();
    void onTest();
    void onAdminPwdEdited(const QString &text);

private:
    void onSourcesLoaded(const LdapSourcesAnswer &answer);
    void onSourceSaved(const LdapSourceOpAnswer &answer);
    void onConnTested(const LdapTestAnswer &answer);
    void loadIntoForm(const LdapSource &source);
    void clearForm();
    LdapSource formToSource() const;
    // Shows the stored password's mask when the form's source has a bind account, else nothing.
    void maskStoredPassword();

    SessionManager *manager;
    QList<LdapSource> sources;
    int currentId = 0;
    LdapSource loaded;
    bool passwordMasked = false;
    bool changed = false;
    // Counts the loads and clears of the form, so that a save answer only touches the form it
    // was sent from.
    quint64 formGeneration = 0;
    quint64 saveGeneration = 0;
    LdapSource saving;

    QListWidget *list;
    QPushButton *newButton;
    QPushButton *deleteButton;
    QPushButton *testButton;
    QPushButton *saveButton;
    QLineEdit *nameEdit;
    QLineEdit *uriEdit;
    QLineEdit *baseDnEdit;
    QLineEdit *templateEdit;
    QLineEdit *filterEdit;
    QLineEdit *bindDnEdit;
    QLineEdit *passwordEdit;
    QCheckBox *tlsBox;
    QSpinBox *timeoutSpin;
    QCheckBox *activeBox;
    QLabel *statusLabel;
    StatusHold *statusHold;
};

} // namespace sorvane

#endif // SORVANE_LDAPSOURCEDIALOG_H
