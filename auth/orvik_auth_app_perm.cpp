// orvik_auth_app_perm — the command permissions of applications: the import of a permission
// declaration into the permission tables in one transaction, command checks, grants and revocations
// of command bits, and the signature reasons of a signed-in user. Prints nothing; every failure is
// a result code. Like the rest of the library it expects one calling thread: the reason defaults of
// an import live in module state.
#include "orvik_auth.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_file.h"
#include "auth_perm.h"
#include "auth_session_check.h"
#include "auth_text.h"
#include "auth_xml.h"
#include "db_app_perm.h"
#include "db_role.h"
#include "db_signature_reasons.h"

#include <cstdlib>
#include <cstring>

namespace {

// Caps the distinct roles one declaration may touch through grants, denials and reason grants
// together; naming a 17th distinct role makes the slot lookup fail and the whole import returns
// ORVIK_AUTH_ERR_NO_MEMORY.
constexpr int kMaxRoleSlots = 16;  // distinct role names one declaration may name
// The role-name query stops after this many rows, so reasons reachable only through a user's 17th
// or later role are not listed.
constexpr int kMaxUserRoles = 16;  // roles of a user whose reasons are listed
// Same size as the role_name field of orvik_auth_role, so a name read from the roles table fits
// whole.
constexpr size_t kUserRoleNameSize = 128;
// Matched in any ASCII case when a denial names it, but looked up by this exact spelling when
// every bit is set at the end of an import.
constexpr char kAdministrator[] = "Administrator";
// A command whose id is this word, in any case, gets no bit, no row and is not counted.
constexpr char kSeparator[] = "Separator";
// Description and creator given to a role that an import has to create because the declaration
// names it and the roles table lacks it.
constexpr char kDeclaredRoleDescription[] = "Declared by instrument configuration";
constexpr char kSystem[] = "system";
// Every import stores this version string next to the file's modification time; only the time is
// compared when deciding on a new import.
constexpr char kUnspecifiedVersion[] = "unspecified";

// Null and empty text both count as missing.
bool has_text(const char *s) { return s != nullptr && s[0] != '\0'; }

// A role the declaration names, loaded once per import and changed in memory until written back.
struct app_perm_role_slot_t {
    // Starts as the database row (or the newly inserted one) and collects every grant and denial
    // of the import in memory.
    orvik_auth_role role;
    // Set once a command grant or denial touched the set; only such slots are written back, and a
    // role touched only by reason grants stays unwritten.
    int32_t dirty;
};

// Zeroed on the heap for each import and handed to every callback as its user pointer.
struct app_perm_import_ctx {
    // Borrowed from the caller of the import; the declared application name must match it.
    const char *requested_app;
    char file_app[kAuthXmlIdSize];
    // Roles for commands that name no grant of their own; only commands reported after a default
    // grant see it.
    char default_grants[kAuthXmlMaxRoles][kAuthXmlRoleSize];
    int32_t default_grant_count;
    app_perm_role_slot_t slots[kMaxRoleSlots];
    int32_t slot_count;
    // Commands stored, separators excluded; zero refuses the file, and on success it becomes the
    // import's out count.
    int32_t cmd_count;
    // One per stored reason row, so a reason granted to two roles counts 2.
    int32_t reason_count;
    // 0 until a callback fails; then the first failing code, which wins over the reader's own
    // result.
    int32_t error;
};

// Roles given every reason that names none of its own; emptied by every import.
char sig_default_grants[kAuthXmlMaxRoles][kAuthXmlRoleSize];
// Reset to 0 with the array at the start of each import, so defaults never carry over from an
// earlier file.
int32_t sig_default_grant_count = 0;

// Records the code so import_rows can tell a callback's refusal apart from a reader failure, then
// hands it back for a direct return.
int fail(app_perm_import_ctx *ctx, int code) {
    ctx->error = code;
    return code;
}

// The slot of the role named name in any ASCII case; a role missing in the database is created
// under exactly this name. -1 with the context's error set when that fails or the slots are full.
int app_perm_role_slot(app_perm_import_ctx *ctx, const char *name) {
    // Linear search; a name already slotted under another case returns that slot, so "operator"
    // and "Operator" share one role.
    for (int i = 0; i < ctx->slot_count; ++i) {
        if (auth_xml::equal_ignoring_case(ctx->slots[i].role.role_name, name)) return i;
    }
    // A full slot array is reported as a memory failure.
    if (ctx->slot_count == kMaxRoleSlots) {
        fail(ctx, ORVIK_AUTH_ERR_NO_MEMORY);
        return -1;
    }
    app_perm_role_slot_t &slot = ctx->slots[ctx->slot_count];
    // Zeroing also leaves dirty at 0 for the new slot.
    std::memset(&slot, 0, sizeof slot);
    int rc = auth_db_role_get_by_name(name, &slot.role);
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) {
        // Cleared so nothing from the failed lookup reaches the new row.
        std::memset(&slot.role, 0, sizeof slot.role);
        rc = auth_crypto_generate_uuid(slot.role.role_id);
        if (rc == ORVIK_AUTH_OK) {
            auth_text_set(slot.role.role_name, name);
            auth_text_set(slot.role.description, kDeclaredRoleDescription);
            slot.role.created_at = auth_now();
            auth_text_set(slot.role.created_by, kSystem);
            // Inserted inside the import's transaction, so a later failure rolls the new role back
            // with everything else.
            rc = auth_db_role_insert(&slot.role);
        }
    }
    if (rc != ORVIK_AUTH_OK) {
        fail(ctx, rc);
        return -1;
    }
    // Returns the new index, then counts the slot as used.
    return ctx->slot_count++;
}

// Refuses the file when its application name differs from the requested one in anything beyond
// ASCII case.
int app_perm_on_app(void *p, const char *name) {
    app_perm_import_ctx *ctx = static_cast<app_perm_import_ctx *>(p);
    // Copied first, cut to the field size if longer, and only then compared.
    auth_text_set(ctx->file_app, name);
    if (!auth_xml::equal_ignoring_case(ctx->file_app, ctx->requested_app)) return fail(ctx, ORVIK_AUTH_ERR_INVALID_ARG);
    return 0;
}

// Collects a default grant into the context; commands reported before it do not get it.
int app_perm_on_default_grant(void *p, const char *role) {
    app_perm_import_ctx *ctx = static_cast<app_perm_import_ctx *>(p);
    auth_xml::add_role(ctx->default_grants, &ctx->default_grant_count, role);
    return 0;
}

// Stores into module state, not the context, which is why imports must not overlap.
int app_perm_on_sig_default_grant(void *, const char *role) {
    auth_xml::add_role(sig_default_grants, &sig_default_grant_count, role);
    return 0;
}

// Stores one command and applies its grants and denials to the in-memory role sets.
int app_perm_on_cmd(void *p, const auth_xml_cmd *cmd) {
    app_perm_import_ctx *ctx = static_cast<app_perm_import_ctx *>(p);
    if (auth_xml::equal_ignoring_case(cmd->id, kSeparator)) return 0;
    // The upsert answers the command's bit number; an empty display name falls back to the id, so
    // a command "Open" with no name is stored as "Open".
    int bit = auth_db_app_perm_upsert(ctx->requested_app, cmd->id, cmd->name[0] != '\0' ? cmd->name : cmd->id, nullptr);
    if (bit < 0) return fail(ctx, ORVIK_AUTH_ERR_DATABASE);
    ++ctx->cmd_count;

    // A command's own grant list replaces the defaults entirely rather than adding to them.
    const bool own = cmd->grant_count > 0;
    const char(*grants)[kAuthXmlRoleSize] = own ? cmd->grants : ctx->default_grants;
    const int32_t grant_count = own ? cmd->grant_count : ctx->default_grant_count;
    for (int32_t i = 0; i < grant_count; ++i) {
        int s = app_perm_role_slot(ctx, grants[i]);
        // The slot lookup already stored its failure code in the context.
        if (s < 0) return ctx->error;
        auth_perm_set(&ctx->slots[s].role.permissions, bit);
        ctx->slots[s].dirty = 1;
    }
    // Denials come after the grants, so a role both granted and denied ends without the command.
    for (int32_t i = 0; i < cmd->deny_count; ++i) {
        // Denials of the administrator are skipped; that role receives every bit at the end
        // anyway.
        if (auth_xml::equal_ignoring_case(cmd->denies[i], kAdministrator)) continue;
        int s = app_perm_role_slot(ctx, cmd->denies[i]);
        if (s < 0) return ctx->error;
        auth_perm_clear(&ctx->slots[s].role.permissions, bit);
        ctx->slots[s].dirty = 1;
    }
    return 0;
}

// Inserts one row per pair of reason and role: own grants, or else the signature defaults
// collected so far. Each role is slotted and created if missing, without touching its permission
// set.
int app_perm_on_signature_reason(void *p, const auth_xml_reason *reason) {
    app_perm_import_ctx *ctx = static_cast<app_perm_import_ctx *>(p);
    const bool own = reason->grant_count > 0;
    const char(*roles)[kAuthXmlRoleSize] = own ? reason->grants : sig_default_grants;
    const int32_t count = own ? reason->grant_count : sig_default_grant_count;
    for (int32_t i = 0; i < count; ++i) {
        int s = app_perm_role_slot(ctx, roles[i]);
        if (s < 0) return ctx->error;
        // The row carries the role's name as the roles table spells it, which is what the listing
        // of a user's reasons matches, whatever case the declaration wrote it in.
        int rc =
            auth_db_signature_reason_insert(ctx->requested_app, reason->id, reason->name, ctx->slots[s].role.role_name);
        if (rc != ORVIK_AUTH_OK) return fail(ctx, rc);
        ++ctx->reason_count;
    }
    return 0;
}

// The reader calls these with the import context as their first argument.
constexpr auth_xml_callbacks kImportCallbacks = {
    app_perm_on_app,
    app_perm_on_default_grant,
    app_perm_on_cmd,
    app_perm_on_sig_default_grant,
    app_perm_on_signature_reason,
};

// The rows and role changes of one import, made inside the open transaction.
int import_rows(app_perm_import_ctx *ctx, const char *app_name, const char *xml_path, int64_t mtime) {
    // The app's existing commands are deactivated and its reasons deleted before parsing, so
    // anything the new file no longer declares ends inactive or gone; inside the caller's
    // transaction, any later failure restores them.
    int rc = auth_db_app_perm_deactivate_app(app_name);
    if (rc == ORVIK_AUTH_OK) rc = auth_db_signature_reason_delete_app(app_name);
    if (rc == ORVIK_AUTH_OK) rc = auth_db_app_version_set(app_name, kUnspecifiedVersion, xml_path, mtime);
    if (rc != ORVIK_AUTH_OK) return rc;

    // Drives the callbacks; a nonzero result stops the import.
    int parsed = auth_xml_parse(xml_path, &kImportCallbacks, ctx);
    if (parsed != 0) {
        if (ctx->error != 0) return ctx->error;
        // No memory for the file is the library's own failure; the reader's other codes (unreadable,
        // empty, oversized or broken file) all refuse the file.
        return parsed == kAuthXmlErrMemory ? ORVIK_AUTH_ERR_NO_MEMORY : ORVIK_AUTH_ERR_INVALID_ARG;
    }
    // A file with no commands, or only separators, is refused.
    if (ctx->cmd_count == 0) return ORVIK_AUTH_ERR_INVALID_ARG;

    // Each touched role is written once, after all commands, however many commands changed it.
    for (int i = 0; i < ctx->slot_count; ++i) {
        if (!ctx->slots[i].dirty) continue;
        rc = auth_db_role_update(&ctx->slots[i].role);
        if (rc != ORVIK_AUTH_OK) return rc;
    }

    // The administrator holds every right and every command, whatever the declaration says.
    orvik_auth_role admin;
    rc = auth_db_role_get_by_name(kAdministrator, &admin);
    // A station without this role finishes the import without that step.
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return ORVIK_AUTH_OK;
    if (rc != ORVIK_AUTH_OK) return rc;
    // All 512 bits, rights and commands alike.
    std::memset(admin.permissions.bits, 0xFF, sizeof admin.permissions.bits);
    return auth_db_role_update(&admin);
}

// Compares by reason_id alone; a linear scan, so merging n reasons costs up to n*n comparisons.
bool holds_reason(const orvik_auth_signature_reason *list, int count, const char *reason_id) {
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(list[i].reason_id, reason_id) == 0) return true;
    }
    return false;
}

// Reads the names of the user's roles, at most kMaxUserRoles of them.
int user_role_names(const char *user_id, char (*names)[kUserRoleNameSize], int *out_count) {
    *out_count = 0;
    // Joins the user's assignments to the role rows; the order of the rows is left to the
    // database.
    AuthStmt st("SELECT r.role_name FROM roles r JOIN user_roles ur ON r.role_id = ur.role_id WHERE ur.user_id = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    int n = 0;
    int step = SQLITE_DONE;
    // Stops at the cap even if rows remain; step then stays SQLITE_ROW, which counts as success
    // below.
    while (n < kMaxUserRoles && (step = st.step()) == SQLITE_ROW) {
        // A null name is skipped and does not use up a place.
        if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL) continue;
        st.column_text(0, names[n], kUserRoleNameSize);
        ++n;
    }
    // Any other step result means the read failed midway, and no names are reported.
    if (step != SQLITE_ROW && step != SQLITE_DONE) return ORVIK_AUTH_ERR_DATABASE;
    *out_count = n;
    return ORVIK_AUTH_OK;
}

// Appends the role's reasons that the result does not hold yet; false when memory runs out.
bool append_new_reasons(const orvik_auth_signature_reason *found, int found_count, orvik_auth_signature_reason **result,
                        int *count, int *capacity) {
    for (int i = 0; i < found_count; ++i) {
        if (holds_reason(*result, *count, found[i].reason_id)) continue;
        if (*count == *capacity) {
            // Capacity grows 0, 8, 16, 32 and so on.
            int grown_capacity = *capacity == 0 ? 8 : *capacity * 2;
            // On failure realloc leaves the old block in place, and the caller frees it.
            void *grown = std::realloc(*result, static_cast<size_t>(grown_capacity) * sizeof **result);
            if (grown == nullptr) return false;
            *result = static_cast<orvik_auth_signature_reason *>(grown);
            *capacity = grown_capacity;
        }
        (*result)[(*count)++] = found[i];
    }
    return true;
}

// A bit number of zero or more, or a negative code from the lookup.
int command_bit(const char *app_name, const char *cmd_id) { return auth_db_app_perm_lookup(app_name, cmd_id); }

// Grants or revokes one command bit on a role, for administrator sessions only.
int change_role_command(orvik_auth_session *session, const char *role_id, const char *app_name, const char *cmd_id,
                        bool grant) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (!has_text(role_id) || !has_text(app_name) || !has_text(cmd_id)) return ORVIK_AUTH_ERR_INVALID_ARG;
    int bit = command_bit(app_name, cmd_id);
    // A read failure is passed on; any other negative answer means no such active command.
    if (bit == ORVIK_AUTH_ERR_DATABASE) return bit;
    if (bit < 0) return ORVIK_AUTH_ERR_NOT_FOUND;
    return grant ? auth_db_role_grant_permission(role_id, bit) : auth_db_role_revoke_permission(role_id, bit);
}

}  // namespace

extern "C" {

// Replaces an application's command permissions and signature reasons from a declaration file, all
// or nothing.
int orvik_auth_import_app_permissions(const char *app_name, const char *xml_path, int *out_count) {
    // Stays 0 on every failure.
    if (out_count != nullptr) *out_count = 0;
    if (!auth_db_is_open()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (!has_text(app_name) || !has_text(xml_path)) return ORVIK_AUTH_ERR_INVALID_ARG;
    int64_t mtime = 0;
    // A file whose modification time cannot be read is reported as not found.
    if (auth_file_mtime(xml_path, &mtime) != ORVIK_AUTH_OK) return ORVIK_AUTH_ERR_NOT_FOUND;

    // Heap rather than stack: the context holds sixteen full role records.
    app_perm_import_ctx *ctx = static_cast<app_perm_import_ctx *>(std::calloc(1, sizeof(app_perm_import_ctx)));
    if (ctx == nullptr) return ORVIK_AUTH_ERR_NO_MEMORY;
    ctx->requested_app = app_name;
    // Reset before the transaction and parse begin.
    std::memset(sig_default_grants, 0, sizeof sig_default_grants);
    sig_default_grant_count = 0;

    int rc = auth_db_begin_write();
    if (rc == ORVIK_AUTH_OK) {
        rc = import_rows(ctx, app_name, xml_path, mtime);
        // Commits only when every step succeeded.
        if (rc == ORVIK_AUTH_OK) rc = auth_db_commit();
        // A failed commit is rolled back as well.
        if (rc != ORVIK_AUTH_OK) {
            auth_db_rollback();
        } else if (out_count != nullptr) {
            *out_count = ctx->cmd_count;
        }
    }
    // Freed on every path once allocated.
    std::free(ctx);
    return rc;
}

// Answers 1 when no version row exists or its stored time differs from the file's, 0 when they
// match; touching the file without changing it still asks for a new import.
int orvik_auth_needs_app_update(const char *app_name, const char *xml_path) {
    if (!auth_db_is_open()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (!has_text(app_name) || !has_text(xml_path)) return ORVIK_AUTH_ERR_INVALID_ARG;
    int64_t mtime = 0;
    if (auth_file_mtime(xml_path, &mtime) != ORVIK_AUTH_OK) return ORVIK_AUTH_ERR_NOT_FOUND;
    int64_t stored = 0;
    int rc = auth_db_app_version_get(app_name, nullptr, 0, &stored);
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return 1;
    if (rc != ORVIK_AUTH_OK) return rc;
    return stored != mtime ? 1 : 0;
}

// Builds a view of the commands a user would hold: the given role ids, or the user's stored roles
// when role_ids is null. Each active command gets a granted flag from the union of those roles'
// sets.
int orvik_auth_user_permission_view(orvik_auth_session *session, const char *user_id, const char *const *role_ids,
                                    int role_count, orvik_auth_role **roles, int *roles_count,
                                    orvik_auth_command **commands, int *commands_count) {
    if (roles != nullptr) *roles = nullptr;
    if (roles_count != nullptr) *roles_count = 0;
    if (commands != nullptr) *commands = nullptr;
    if (commands_count != nullptr) *commands_count = 0;
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (!has_text(user_id) || roles == nullptr || roles_count == nullptr || commands == nullptr ||
        commands_count == nullptr || role_count < 0)
        return ORVIK_AUTH_ERR_INVALID_ARG;
    // With role_ids null, role_count is not used.
    for (int i = 0; role_ids != nullptr && i < role_count; ++i)
        if (!has_text(role_ids[i])) return ORVIK_AUTH_ERR_INVALID_ARG;

    orvik_auth_role *list = nullptr;
    int n = 0;
    if (role_ids == nullptr) {
        rc = auth_db_user_role_rows(user_id, &list, &n);
    } else {
        // One spare element, so a role_count of 0 still asks for a non-empty block.
        list = static_cast<orvik_auth_role *>(std::calloc(static_cast<size_t>(role_count) + 1, sizeof *list));
        rc = list != nullptr ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_NO_MEMORY;
        for (; rc == ORVIK_AUTH_OK && n < role_count; ++n) {
            rc = auth_db_role_get(role_ids[n], &list[n]);
            // An unknown role id stays in the list with only its id, adding no bits.
            if (rc == ORVIK_AUTH_ERR_NOT_FOUND) {
                std::memset(&list[n], 0, sizeof list[n]);
                auth_text_set(list[n].role_id, role_ids[n]);
                rc = ORVIK_AUTH_OK;
            }
        }
    }
    orvik_auth_command *cmds = nullptr;
    int m = 0;
    if (rc == ORVIK_AUTH_OK) rc = auth_db_app_perm_list_active(&cmds, &m);
    if (rc != ORVIK_AUTH_OK) {
        // Roles read so far are wiped and freed along with the error.
        orvik_auth_role_list_free(list, list != nullptr ? n : 0);
        return rc;
    }
    orvik_auth_permissions set;
    auth_perm_clear_all(&set);
    // Union of every listed role's bits.
    for (int i = 0; i < n; ++i) auth_perm_merge(&set, &list[i].permissions);
    for (int i = 0; i < m; ++i) {
        const int bit = cmds[i].permission_id;
        // Only the answer 1 counts as granted.
        cmds[i].granted = auth_perm_check(&set, bit) == 1 ? 1 : 0;
    }
    *roles = list;
    *roles_count = n;
    *commands = cmds;
    *commands_count = m;
    return ORVIK_AUTH_OK;
}

// Releases the list from orvik_auth_user_permission_view.
void orvik_auth_free_commands(orvik_auth_command *commands) { std::free(commands); }

int orvik_auth_count_app_commands(const char *app_name, int *out_count) {
    if (out_count != nullptr) *out_count = 0;
    if (!auth_db_is_open()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (!has_text(app_name) || out_count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // A negative count means the read failed.
    const int count = auth_db_app_perm_count_active(app_name);
    if (count < 0) return ORVIK_AUTH_ERR_DATABASE;
    *out_count = count;
    return ORVIK_AUTH_OK;
}

// The command's bit number, or a negative code; no session is needed.
int orvik_auth_lookup_permission(const char *app_name, const char *cmd_id) {
    if (!auth_db_is_open()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (!has_text(app_name) || !has_text(cmd_id)) return ORVIK_AUTH_ERR_INVALID_ARG;
    return command_bit(app_name, cmd_id);
}

// Validates and refreshes the session before checking the command.
int orvik_auth_check_cmd_permission(orvik_auth_session *session, const char *app_name, const char *cmd_id) {
    int rc = auth_check_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    return orvik_auth_session_holds_cmd(session, app_name, cmd_id);
}

// Checks the permission set carried in the record without validating the session, so it reflects
// the set at the last validation.
int orvik_auth_session_holds_cmd(const orvik_auth_session *session, const char *app_name, const char *cmd_id) {
    if (!auth_db_is_open()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (session == nullptr || !has_text(app_name) || !has_text(cmd_id)) return ORVIK_AUTH_ERR_INVALID_ARG;
    int bit = command_bit(app_name, cmd_id);
    // A table that cannot be read says nothing of the user's rights.
    if (bit == ORVIK_AUTH_ERR_DATABASE) return bit;
    // An unknown or inactive command is denied rather than reported as missing.
    if (bit < 0) return ORVIK_AUTH_ERR_PERMISSION_DENIED;
    return auth_perm_check(&session->permissions, bit) ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_PERMISSION_DENIED;
}

int orvik_auth_role_grant_cmd_permission(orvik_auth_session *session, const char *role_id, const char *app_name,
                                         const char *cmd_id) {
    return change_role_command(session, role_id, app_name, cmd_id, true);
}

int orvik_auth_role_revoke_cmd_permission(orvik_auth_session *session, const char *role_id, const char *app_name,
                                          const char *cmd_id) {
    return change_role_command(session, role_id, app_name, cmd_id, false);
}

// Lists the reasons of the application granted to any of the session user's stored roles, each
// reason_id once, keeping the first role's copy; a user without roles gets 0 reasons and success.
int orvik_auth_get_signature_reasons(orvik_auth_session *session, const char *app_name,
                                     orvik_auth_signature_reason **out, int *count) {
    if (out != nullptr) *out = nullptr;
    if (count != nullptr) *count = 0;
    int rc = auth_check_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (!has_text(app_name) || out == nullptr || count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;

    // 16 names of 128 bytes.
    auto *names = static_cast<char(*)[kUserRoleNameSize]>(std::calloc(kMaxUserRoles, kUserRoleNameSize));
    if (names == nullptr) return ORVIK_AUTH_ERR_NO_MEMORY;
    int role_count = 0;
    // Reads the user's current role assignments, not the permission set in the session; a read
    // failure skips the loop and is returned.
    rc = user_role_names(session->user_id, names, &role_count);

    orvik_auth_signature_reason *result = nullptr;
    int n = 0;
    int capacity = 0;
    for (int i = 0; rc == ORVIK_AUTH_OK && i < role_count; ++i) {
        orvik_auth_signature_reason *found = nullptr;
        int found_count = 0;
        // A role whose list cannot be read is passed over, as one without reasons.
        if (auth_db_signature_reason_list_by_role(app_name, names[i], &found, &found_count) != ORVIK_AUTH_OK) continue;
        if (!append_new_reasons(found, found_count, &result, &n, &capacity)) rc = ORVIK_AUTH_ERR_NO_MEMORY;
        auth_db_free_signature_reasons(found);
    }
    std::free(names);
    // Reasons gathered before a memory failure are freed, and the outs stay empty.
    if (rc != ORVIK_AUTH_OK) {
        std::free(result);
        return rc;
    }
    *out = result;
    *count = n;
    return ORVIK_AUTH_OK;
}

void orvik_auth_free_signature_reasons(orvik_auth_signature_reason *reasons) {
    auth_db_free_signature_reasons(reasons);
}

}  // extern "C"
