// audit_verify — the stored rows of the trail checked against the texts sealed in the chain.
// Prints nothing; every failure is a result code.
#ifndef AUDIT_VERIFY_H
#define AUDIT_VERIFY_H

#include <cstdint>

// Every event and signature row must equal the text sealed under its record id, and every sealed
// record must have its row. The rows are read in one snapshot taken before the chain is looked
// at: every row committed by then had its chain record committed before it, and a write that
// commits meanwhile only adds chain records after the newest one the snapshot has a row for.
// 0; -14 with *first_bad the sequence of the first record found wrong (0 for a policy row that no
// record vouches for); or an error code.
int verify_rows(int64_t *first_bad);

#endif  // AUDIT_VERIFY_H
