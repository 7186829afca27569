// audit_fault — the points where the test build of the audit library lets a test cut a write
// short (a process killed between the chain commit and the row commit). Only that build, made
// from the same sources with ORVIK_AUDIT_FAULT_POINTS, has the hook: in the shipped library every
// point compiles to nothing.
#ifndef AUDIT_FAULT_H
#define AUDIT_FAULT_H

#ifdef ORVIK_AUDIT_FAULT_POINTS
// Called with the name of each point reached; null (the default) does nothing.
extern void (*audit_fault_hook)(const char *point);
#  define AUDIT_FAULT_POINT(name) \
    do { \
      if (audit_fault_hook != nullptr) audit_fault_hook(name); \
    } while (0)
#else
#  define AUDIT_FAULT_POINT(name) ((void)0)
#endif

#endif  // AUDIT_FAULT_H
