// db_signature_reasons — the signature_reasons table: the reasons of an application that each role
// may give for an electronic signature, one row per application, reason and role.
#ifndef DB_SIGNATURE_REASONS_H
#define DB_SIGNATURE_REASONS_H

#include "orvik_auth.h"

// Adds the row unless it is there already: 0, -3, -12.
int auth_db_signature_reason_insert(const char *app_name, const char *reason_id, const char *reason_name,
                                    const char *role_name);
int auth_db_signature_reason_delete_app(const char *app_name);
// The role's reasons in the order of their ids read as numbers. No reason gives a null array and a
// count of 0. Released with auth_db_free_signature_reasons.
int auth_db_signature_reason_list_by_role(const char *app_name, const char *role_name,
                                          orvik_auth_signature_reason **out, int *out_count);
void auth_db_free_signature_reasons(orvik_auth_signature_reason *reasons);

#endif
