// What the verifications of the audit trail and of the measurement chain share.
#include "Verification.h"

#include <QCryptographicHash>

namespace sorvane {

ChainNote chainNote(int64_t sequence, const uint8_t hash[32], const uint8_t *der, size_t derLength)
{
    ChainNote note;
    note.sequence = sequence;
    note.hash = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(hash), 8).toHex());
    note.keyFingerprint = QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(der, qsizetype(derLength)), QCryptographicHash::Sha256).toHex());
    return note;
}

void reportVerifyProgress(void *user, int64_t checked, int64_t total)
{
    const auto *to = static_cast<const VerifyProgress *>(user);
    if (*to->report)
        (*to->report)(AuditVerifyProgress{to->trail, checked, total});
}

} // namespace sorvane
