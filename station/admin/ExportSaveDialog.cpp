#include "ExportSaveDialog.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMimeDatabase>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

namespace sorvane {

namespace {

// Qt's own provider asks the platform theme and the MIME database, which read a file's first bytes
// whenever its name does not settle its type: a folder is drawn as a folder, anything else as a
// file, and the type column is read off the name.
class NameOnlyIconProvider : public QFileIconProvider
{
public:
    NameOnlyIconProvider() { setOptions(DontUseCustomDirectoryIcons); }

    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo &info) const override { return icon(info.isDir() ? Folder : File); }
    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return ExportSaveDialog::tr("文件夹");
        const QMimeType mime = names.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeDatabase names;
};

// Folders, and files of the export's type: the dialog's own filter would only grey the others out.
class ExportTypeFilter : public QSortFilterProxyModel
{
public:
    ExportTypeFilter(const QString &suffix, QObject *parent) : QSortFilterProxyModel(parent), suffix(suffix) {}

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (!files)
            return false;
        const QModelIndex index = files->index(row, 0, parent);
        return files->isDir(index)
               || QFileInfo(files->fileName(index)).suffix().compare(suffix, Qt::CaseInsensitive) == 0;
    }

private:
    const QString suffix;
};

} // namespace

ExportSaveDialog::ExportSaveDialog(QWidget *parent, const QString &caption, const QString &proposedName,
                                   const QString &suffix, const QString &filterText)
    : QFileDialog(parent, caption, startFolder(), filterText)
{
    // Never freed: the file model's gatherer thread may still ask it while the dialog goes away.
    static QAbstractFileIconProvider *const icons = new NameOnlyIconProvider;
    setOptions(QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog | QFileDialog::DontUseCustomDirectoryIcons);
    // Before anything is drawn: the model asks the provider for every entry it lists.
    setIconProvider(icons);
    setProxyModel(new ExportTypeFilter(suffix, this));
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setDefaultSuffix(suffix);
    selectFile(proposedName);
}

QString ExportSaveDialog::startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

} // namespace sorvane
