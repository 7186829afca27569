// The save dialog of an export: Qt's own dialog, read-only (it offers no delete, rename or new
// folder), opening in the user's documents folder with a proposed name there. It never opens a
// file to draw it: icons and types come from the names alone, since closing any descriptor of a
// file drops every POSIX lock the process holds on it, SQLite's among them. It lists folders and
// files of the export's type only, so the station's databases never show in it.
#ifndef SORVANE_EXPORTSAVEDIALOG_H
#define SORVANE_EXPORTSAVEDIALOG_H

#include <QFileDialog>
#include <QString>

namespace sorvane {

class ExportSaveDialog : public QFileDialog
{
    Q_OBJECT

public:
    // suffix without its dot ("csv"): the only files listed, and the one added to a bare name.
    ExportSaveDialog(QWidget *parent, const QString &caption, const QString &proposedName, const QString &suffix,
                     const QString &filterText);

    // The documents folder when it exists, else the home folder.
    static QString startFolder();
};

} // namespace sorvane

#endif // SORVANE_EXPORTSAVEDIALOG_H
