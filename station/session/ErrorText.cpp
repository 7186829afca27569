// Result texts: fixed literals, not translated, picked by the exact code. Keeps no state, so any
// thread may call it.
#include "ErrorText.h"

#include "SessionTypes.h"

#include <orvik_audit.h>
#include <orvik_auth.h>
#include <orvik_integrity.h>

namespace sorvane {

namespace {

struct CodeText
{
    int code;
    const char *text; // UTF-8
};

// Keyed by each library's own constants: the same number names another failure in another library.
// A few declared codes have no row on purpose and read as the unknown-code text: the authentication
// library's NOT_SUPPORTED, NOT_INITIALIZED (also the bridge's answer for a missing session) and
// RECOVERY_* codes, and the chain's DUPLICATE_ID. The test of this table lists the same ones.
constexpr CodeText kAuthTexts[] = {
    {ORVIK_AUTH_OK, "成功"},
    {ORVIK_AUTH_ERR_GENERAL, "通用错误"},
    {ORVIK_AUTH_ERR_INVALID_ARG, "参数非法"},
    {ORVIK_AUTH_ERR_NO_MEMORY, "内存不足"},
    {ORVIK_AUTH_ERR_EXISTS, "记录已存在"},    // any unique row: a user, role, source, base, grant or assignment
    {ORVIK_AUTH_ERR_NOT_FOUND, "记录不存在"}, // no such user, role, session, source, grant or request
    {ORVIK_AUTH_ERR_BAD_CREDENTIALS, "密码错误"},
    {ORVIK_AUTH_ERR_LOCKED, "账户已锁定"},
    {ORVIK_AUTH_ERR_SESSION_INVALID, "会话已失效，请重新登录"}, // revoked, expired, or its user gone or disabled
    {ORVIK_AUTH_ERR_PERMISSION_DENIED, "权限不足"},
    {ORVIK_AUTH_ERR_DATABASE, "数据库操作失败"},
    {ORVIK_AUTH_ERR_CRYPTO, "加密操作失败"}, // the random source, a hash, the key derivation or a cipher
    {ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED, "初始密码已失效（超过 72 小时或已登录过一次），请联系管理员重置密码"},
    {ORVIK_AUTH_ERR_CORRUPT, "文件已损坏"},
    {ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED, "未配置域源"},
    {ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND, "域源不存在"},
    {ORVIK_AUTH_ERR_LDAP_NO_ADMIN_DN, "域源配置无效"},
    {ORVIK_AUTH_ERR_LDAP_CONNECT, "无法连接目录服务器"},
    {ORVIK_AUTH_ERR_LDAP_BIND, "目录服务器拒绝了绑定"},
    {ORVIK_AUTH_ERR_LDAP_SEARCH, "目录查询失败"},
    {ORVIK_AUTH_ERR_LDAP_SIZE_LIMIT, "目录服务器的条目数上限截断了结果，列表不完整"},
    // StartTLS also fails on a certificate that does not verify, not only on a server without TLS.
    {ORVIK_AUTH_ERR_LDAP_TLS, "无法与目录服务器建立 TLS 连接（StartTLS 失败）"},
    {kTrailDown, "审计追踪无法写入，工作站已停止工作"}, // the station's own, answered for a sign-in
};

constexpr CodeText kIntegrityTexts[] = {
    {ORVIK_INTEGRITY_OK, "成功"},
    {ORVIK_INTEGRITY_ERR_GENERAL, "通用错误"},
    {ORVIK_INTEGRITY_ERR_INVALID_ARG, "参数非法"},
    {ORVIK_INTEGRITY_ERR_NO_MEMORY, "内存不足"},
    {ORVIK_INTEGRITY_ERR_CRYPTO, "密码学操作失败"},
    {ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID, "签名无效（数据可能被篡改）"},
    {ORVIK_INTEGRITY_ERR_DATABASE, "数据库操作失败"},
    {ORVIK_INTEGRITY_ERR_CHAIN_BROKEN, "哈希链断裂（记录可能被删/重排）"},
    {ORVIK_INTEGRITY_ERR_NOT_FOUND, "记录不存在"},
    {ORVIK_INTEGRITY_ERR_KEY_FILE, "密钥文件读写失败"},
    {ORVIK_INTEGRITY_ERR_KEY_MISMATCH, "密钥文件不是该链的密钥"},
    {ORVIK_INTEGRITY_ERR_CORRUPT, "文件已损坏"},
    {ORVIK_INTEGRITY_ERR_CHAIN_MISSING, "链数据库缺失，但其链头标记仍在"},
};

constexpr CodeText kAuditTexts[] = {
    {ORVIK_AUDIT_OK, "成功"},
    {ORVIK_AUDIT_ERR_GENERAL, "通用错误"},
    {ORVIK_AUDIT_ERR_INVALID_ARG, "参数非法"},
    {ORVIK_AUDIT_ERR_NO_MEMORY, "内存不足"},
    {ORVIK_AUDIT_ERR_NOT_INITIALIZED, "审计库未初始化"},
    {ORVIK_AUDIT_ERR_NOT_FOUND, "事件不存在"},
    {ORVIK_AUDIT_ERR_DATABASE, "数据库操作失败"},
    {ORVIK_AUDIT_ERR_INTEGRITY, "完整性库操作失败"},
    {ORVIK_AUDIT_ERR_TAMPERED, "检测到篡改"},
    {ORVIK_AUDIT_ERR_SIGNATURE_REQUIRED, "该操作需要电子签名"},
    {ORVIK_AUDIT_ERR_CORRUPT, "文件已损坏"},
    {ORVIK_AUDIT_ERR_KEY_MISMATCH, "密钥文件不是该链的密钥"},
    {ORVIK_AUDIT_ERR_CHAIN_MISSING, "链数据库缺失，但其链头标记仍在"},
};

template<size_t N>
QString textFor(const CodeText (&table)[N], int code)
{
    for (const CodeText &entry : table) {
        if (entry.code == code)
            return QString::fromUtf8(entry.text);
    }
    return QStringLiteral("未知错误 (code=%1)").arg(code);
}

} // namespace

QString authErrorText(int code)
{
    return textFor(kAuthTexts, code);
}

QString integrityErrorText(int code)
{
    return textFor(kIntegrityTexts, code);
}

QString auditErrorText(int code)
{
    return textFor(kAuditTexts, code);
}

QString errorText(const Outcome &outcome)
{
    switch (outcome.from) {
    case Library::Auth: return authErrorText(outcome.code);
    case Library::Audit: return auditErrorText(outcome.code);
    case Library::Integrity: return integrityErrorText(outcome.code);
    case Library::Station: break;
    }
    switch (outcome.code) {
    case 0: return QStringLiteral("成功");
    case kTrailDown: return authErrorText(kTrailDown);
    default: break;
    }
    const QString refusal = exportRefusalText(outcome.code, QString());
    return refusal.isEmpty() ? QStringLiteral("通用错误") : refusal;
}

QString trailFailureText(int auditCode)
{
    return QStringLiteral("审计追踪无法写入（错误码 %1），工作站已停止工作").arg(auditCode);
}

bool isStorageFailure(int authCode)
{
    return authCode == ORVIK_AUTH_ERR_DATABASE;
}

QString storageFailureText(int authCode)
{
    return QStringLiteral("存储故障：认证数据库无法读写（错误码 %1）").arg(authCode);
}

QString exportRefusalText(int code, const QString &path)
{
    switch (code) {
    case kExportStationFile: return QStringLiteral("不能导出到工作站自身的文件：%1").arg(path);
    case kExportProgramFolder: return QStringLiteral("不能导出到工作站的程序文件夹");
    case kExportStationFolder: return QStringLiteral("不能导出到工作站的数据文件夹");
    case kExportNotCsv: return QStringLiteral("只能覆盖扩展名为 .csv 的文件：%1").arg(path);
    case kExportNotAFile: return QStringLiteral("导出目标不是普通文件：%1").arg(path);
    default: return QString();
    }
}

} // namespace sorvane
