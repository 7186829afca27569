// audit_restore — the rows of writes cut short after their chain record, restored from the texts
// the chain holds. Prints nothing; every failure is a result code.
#ifndef AUDIT_RESTORE_H
#define AUDIT_RESTORE_H

// A write whose chain record committed but whose rows did not (a crash, a failed COMMIT) can only
// have left records after the newest one that has its row: every write appends to the chain's
// end while it holds the trail's write lock. Inside the caller's write transaction, this restores
// the rows of those records, oldest first, byte for byte as the write would have stored them.
// 0, -14 when a record's text is not one this library seals under its id, or an error code.
int restore_interrupted_locked();

#endif  // AUDIT_RESTORE_H
