// What the verifications of the audit trail and of the measurement chain share: the trail's
// verdict codes, which name either's findings, a chain's note, and the relay of their progress.
#ifndef SORVANE_VERIFICATION_H
#define SORVANE_VERIFICATION_H

#include "SessionAnswers.h"

#include <orvik_audit.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sorvane {

inline constexpr int kTampered = ORVIK_AUDIT_ERR_TAMPERED;
inline constexpr int kCorrupt = ORVIK_AUDIT_ERR_CORRUPT;

// The note of a chain from its head and its public key (DER).
ChainNote chainNote(int64_t sequence, const uint8_t hash[32], const uint8_t *der, size_t derLength);

// Where a verification's progress goes: the request's report, with the trail being verified.
struct VerifyProgress
{
    const std::function<void(const AuditVerifyProgress &)> *report;
    VerifyDetail::Trail trail;
};

// The libraries' progress callback; user is a VerifyProgress.
void reportVerifyProgress(void *user, int64_t checked, int64_t total);

} // namespace sorvane

#endif // SORVANE_VERIFICATION_H
