/*
 * Turns a store refusal or a chain's opening code into the start-up box's text. storeName and
 * evidenceText pick the phrases, storeRefusalText picks a template by the refusal's reason and
 * fills it in, and chainOpeningWhy maps one library's code to a sentence. Every text is translated
 * in the "main" context.
 */
#include "StoreRefusalText.h"

#include <orvik_audit.h>
#include <orvik_integrity.h>

#include <QCoreApplication>
#include <QDir>

namespace sorvane {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("main", text);
}

QString storeName(StoreRefusal::Store store)
{
    switch (store) {
    case StoreRefusal::AuthDatabase: return tr("认证数据库");
    case StoreRefusal::AuditTrail: return tr("审计追踪");
    case StoreRefusal::AuditChain: return tr("审计追踪的完整性链");
    case StoreRefusal::MeasurementChain: return tr("测量数据完整性链");
    case StoreRefusal::MeasurementDatabase: return tr("测量结果数据库");
    case StoreRefusal::None: break;
    }
    // None gives an empty name, as NoEvidence gives an empty evidence text below.
    return QString();
}

QString evidenceText(const StoreRefusal &r)
{
    // Native separators, so the marker's path reads as the platform writes it, with backslashes on
    // Windows.
    const QString file = QDir::toNativeSeparators(r.evidenceFile);
    switch (r.evidence) {
    case StoreRefusal::Accounts: return tr("认证数据库已有账户");
    case StoreRefusal::AuditRecords: return tr("审计追踪或其完整性链已有记录");
    case StoreRefusal::MeasurementRecords: return tr("测量数据完整性链已有记录");
    case StoreRefusal::MeasurementRows: return tr("测量结果数据库已有测量结果");
    case StoreRefusal::AuditMarker: return tr("审计追踪完整性链的标记文件 %1 仍在").arg(file);
    case StoreRefusal::MeasurementMarker: return tr("测量数据完整性链的标记文件 %1 仍在").arg(file);
    case StoreRefusal::ImportMarker: return tr("权限导入标记 %1 仍在").arg(file);
    case StoreRefusal::NoEvidence: break;
    }
    return QString();
}

} // namespace

QString storeRefusalText(const StoreRefusal &r)
{
    const QString store = storeName(r.store);
    const QString file = QDir::toNativeSeparators(r.file);
    switch (r.reason) {
    case StoreRefusal::Missing:
        // The store's name, its file and the evidence that the station is already in use fill the
        // three placeholders in order.
        return tr("%1缺失或为空：%2\n\n但%3：工作站已在使用，不会重新建立它。请从备份恢复该文件。")
            .arg(store, file, evidenceText(r));
    case StoreRefusal::Foreign:
        return tr("%1属于另一个安装：%2\n\n它的安装标识 %3 与本工作站其他存储的安装标识 %4 "
                  "不同。请放回本工作站自己的文件。")
            .arg(store, file, r.found, r.expected);
    case StoreRefusal::WithoutIdentity:
        return tr("%1没有本安装的标识：%2\n\n它已有记录，却没有本工作站其他存储共有的安装标识，"
                  "来自较早的副本或另一台工作站。请放回本工作站自己的文件。")
            .arg(store, file);
    case StoreRefusal::MarkerMissing:
        // The third placeholder is the marker's name, made by appending "-head" to the file, so
        // "a.db" becomes "a.db-head".
        return tr("%1的标记文件缺失：%2\n\n链已有记录，而本工作站的存储已有安装标识：此版本在保存安装标识之前已为链写下"
                  "标记文件 %3。标记文件不在，链的末端可能已被截断。请从备份恢复标记文件与链。")
            .arg(store, file, file + QStringLiteral("-head"));
    }
    // A reason outside the handled cases shows only the file's path.
    return file;
}

QString chainOpeningWhy(Library library, int code)
{
    // Each code is tested only together with its own library, because the audit and integrity
    // libraries each have their own codes.
    const bool missing = (library == Library::Audit && code == ORVIK_AUDIT_ERR_CHAIN_MISSING)
                         || (library == Library::Integrity && code == ORVIK_INTEGRITY_ERR_CHAIN_MISSING);
    // The trail's -14 at its opening also covers a database changed beside its chain.
    if (library == Library::Audit && code == ORVIK_AUDIT_ERR_TAMPERED)
        return tr("审计追踪与其完整性链不符：链比已记录的末端旧（例如从较早的副本放回）、末端被截断，"
                  "或数据库被改动。");
    if (library == Library::Integrity && code == ORVIK_INTEGRITY_ERR_CHAIN_BROKEN)
        return tr("链与其签名的链头不符：它比已记录的末端旧（例如从较早的副本放回），或末端被截断。");
    if (missing)
        return tr("链的标记文件仍在，而链数据库已不在：工作站不会重新建立它。请从备份恢复该文件。");
    // Any other code gives an empty string, so the caller adds no sentence.
    return QString();
}

} // namespace sorvane
