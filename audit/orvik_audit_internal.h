// What the audit library's front keeps hidden but its tests reach.
#ifndef ORVIK_AUDIT_INTERNAL_H
#define ORVIK_AUDIT_INTERNAL_H

// Maps a result of the integrity library to the audit code passed on to callers.
int audit_map_integrity(int integrity_code);

#endif  // ORVIK_AUDIT_INTERNAL_H
