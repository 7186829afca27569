// Result texts: fixed literals, not translated, picked by the exact code. Keeps no state, so any
// thread may call it.
#include "ErrorText.h"

#include "SessionTypes.h"

namespace sorvane {

namespace {

struct CodeText
{
    int code;
    const char *text; // UTF-8
};

constexpr CodeText kAuthTexts[] = {
    {0, "成功"},
    {-1, "通用错误"},
    {-3, "参数非法"},
    {-4, "内存不足"},
    {-6, "用户已存在"},
    {-7, "用户不存在"},
    {-8, "密码错误"},
    {-9, "账户已锁定"},
    {-10, "会话已失效，请重新登录"}, // revoked, expired, or its user gone or disabled
    {-11, "权限不足"},
    {-12, "数据库操作失败"},
    {-13, "密码强度不足"},
    {-14, "初始密码已失效（超过 72 小时或已登录过一次），请联系管理员重置密码"},
    {-16, "文件已损坏"},
    {-30, "未配置域源"},
    {-31, "域源已停用"},
    {-32, "域源配置无效"},
    {-33, "无法连接目录服务器"},
    {-34, "目录服务器拒绝了绑定"},
    {-35, "目录查询失败"},
    {-36, "目录服务器的条目数上限截断了结果，列表不完整"},
    {-37, "目录服务器不支持 TLS（StartTLS 失败）"},
    {kTrailDown, "审计追踪无法写入，工作站已停止工作"},
};

constexpr CodeText kIntegrityTexts[] = {
    {0, "成功"},
    {-1, "通用错误"},
    {-2, "参数非法"},
    {-3, "内存不足"},
    {-9, "密码学操作失败"},
    {-10, "签名无效（数据可能被篡改）"},
    {-16, "数据库操作失败"},
    {-30, "哈希链断裂（记录可能被删/重排）"},
    {-31, "记录不存在"},
    {-32, "密钥文件读写失败"},
    {-34, "密钥文件不是该链的密钥"},
    {-35, "文件已损坏"},
    {-36, "链数据库缺失，但其链头标记仍在"},
};

constexpr CodeText kAuditTexts[] = {
    {0, "成功"},
    {-1, "通用错误"},
    {-3, "参数非法"},
    {-4, "内存不足"},
    {-5, "审计库未初始化"},
    {-7, "事件不存在"},
    {-12, "数据库操作失败"},
    {-13, "完整性库操作失败"},
    {-14, "检测到篡改"},
    {-15, "该操作需要电子签名"},
    {-16, "文件已损坏"},
    {-17, "密钥文件不是该链的密钥"},
    {-18, "链数据库缺失，但其链头标记仍在"},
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
