/* orvik_auth.h — users, roles, permission sets and sessions of the halvo station.
 *
 * A flat C interface: every function that returns int answers 0 or a negative ORVIK_AUTH_ERR_*
 * code (predicates answer 1 or 0). Text is NUL-terminated UTF-8 in fixed-size arrays; a longer value
 * is cut at a character boundary to fit the field with its NUL, except the names of a new user: a
 * user name over 63 bytes, a full name or e-mail over 127 is refused with ORVIK_AUTH_ERR_INVALID_ARG and nothing
 * stored. Times are seconds since 1970-01-01 UTC, 0 meaning never. Records handed out through out-parameters are the
 * caller's and are released with the matching function below, which wipes them first. The library takes no locks: call
 * it from one thread at a time. */
#ifndef ORVIK_AUTH_H
#define ORVIK_AUTH_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(ORVIK_AUTH_BUILD)
#    define ORVIK_AUTH_API __declspec(dllexport)
#  else
#    define ORVIK_AUTH_API __declspec(dllimport)
#  endif
#else
#  define ORVIK_AUTH_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: the one list of this library's answers, numbered on its own (the other libraries'
 * codes of the same name may differ in value). 0 is success, every failure negative; the values are
 * fixed, since stored files, peers and callers keep them. orvik_auth_errstr gives each one's text. */
#define ORVIK_AUTH_OK 0
#define ORVIK_AUTH_ERR_GENERAL (-1)                   /* provider registry full; other general failures */
#define ORVIK_AUTH_ERR_NOT_SUPPORTED (-2)             /* the provider does not offer the operation */
#define ORVIK_AUTH_ERR_INVALID_ARG (-3)               /* missing argument, value out of range, policy not met */
#define ORVIK_AUTH_ERR_NO_MEMORY (-4)                 /* an allocation failed */
#define ORVIK_AUTH_ERR_NOT_INITIALIZED (-5)           /* library or database not open, or no such provider */
#define ORVIK_AUTH_ERR_EXISTS (-6)                    /* a unique or foreign-key constraint refused the row */
#define ORVIK_AUTH_ERR_NOT_FOUND (-7)                 /* no such user, role, session, setting or request */
#define ORVIK_AUTH_ERR_BAD_CREDENTIALS (-8)           /* unknown user, wrong password or unusable account */
#define ORVIK_AUTH_ERR_LOCKED (-9)                    /* the account is locked */
#define ORVIK_AUTH_ERR_SESSION_INVALID (-10)          /* session revoked, expired, or its user no longer fits */
#define ORVIK_AUTH_ERR_PERMISSION_DENIED (-11)        /* a right or command permission is missing */
#define ORVIK_AUTH_ERR_DATABASE (-12)                 /* a statement failed to prepare or to complete */
#define ORVIK_AUTH_ERR_CRYPTO (-13)                   /* random source, hashing, key derivation or cipher failed */
#define ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED (-14) /* a handed-out password expired or was used */
#define ORVIK_AUTH_ERR_CORRUPT (-16)                  /* the database file is damaged */
#define ORVIK_AUTH_ERR_RECOVERY_EXPIRED (-20)         /* recovery request expired or cancelled */
#define ORVIK_AUTH_ERR_RECOVERY_USED (-21)            /* recovery request already used */
#define ORVIK_AUTH_ERR_RECOVERY_ATTEMPTS (-22)        /* recovery request blocked after three wrong codes */
#define ORVIK_AUTH_ERR_RECOVERY_CODE (-23)            /* wrong recovery auth code */
#define ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED (-30)      /* directory sign-in has no configuration */
#define ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND (-31)    /* directory source not found */
#define ORVIK_AUTH_ERR_LDAP_NO_ADMIN_DN (-32)         /* directory source has no administrator bind name */
#define ORVIK_AUTH_ERR_LDAP_CONNECT (-33)             /* directory connection failed */
#define ORVIK_AUTH_ERR_LDAP_BIND (-34)                /* directory administrator or test bind failed */
#define ORVIK_AUTH_ERR_LDAP_SEARCH (-35)              /* directory search failed or found nothing */
#define ORVIK_AUTH_ERR_LDAP_SIZE_LIMIT (-36)          /* the server's size limit cut a listing */
#define ORVIK_AUTH_ERR_LDAP_TLS (-37)                 /* TLS required, StartTLS failed: nothing was bound */

/* A short English text for code, for logs: a static string, never NULL; "unknown error" for a value
 * that is no code of this library. Needs no init; any thread may call it. */
ORVIK_AUTH_API const char *orvik_auth_errstr(int code);

/* Authentication types: who checks the password. */
#define ORVIK_AUTH_TYPE_LOCAL 0 /* the library, against the stored hash */
#define ORVIK_AUTH_TYPE_LDAP 1  /* a directory server */

/* User status values. */
#define ORVIK_AUTH_USER_ACTIVE 0
#define ORVIK_AUTH_USER_LOCKED 1
#define ORVIK_AUTH_USER_DISABLED 2 /* also the status of a deleted user */
#define ORVIK_AUTH_USER_EXPIRED 3

/* Session row status values. */
#define ORVIK_AUTH_SESSION_ACTIVE 0
#define ORVIK_AUTH_SESSION_REVOKED 1

/* Why a session no longer validates (orvik_auth_session_end_reason). */
#define ORVIK_AUTH_SESSION_END_NONE 0           /* it still validates */
#define ORVIK_AUTH_SESSION_END_REVOKED 1        /* signed out, or ended by another act */
#define ORVIK_AUTH_SESSION_END_EXPIRED 2        /* idle past the session timeout */
#define ORVIK_AUTH_SESSION_END_USER_DISABLED 3  /* its user is no longer active */
#define ORVIK_AUTH_SESSION_END_USER_DELETED 4   /* its user was deleted */
#define ORVIK_AUTH_SESSION_END_PASSWORD_RESET 5 /* an administrator reset its user's password */

/* Rights bits: the first 32 bits of a permission set. */
#define ORVIK_AUTH_PERM_CREATE 1u
#define ORVIK_AUTH_PERM_READ 2u
#define ORVIK_AUTH_PERM_MODIFY 4u
#define ORVIK_AUTH_PERM_DELETE 8u
#define ORVIK_AUTH_PERM_SIGN 16u
#define ORVIK_AUTH_PERM_AUDIT 32u
#define ORVIK_AUTH_PERM_ADMIN 64u

/* A 512-bit permission set: bit n in bits[n / 8] under the mask 1 << (n % 8). Bytes 0 to 3, read as a
 * little-endian uint32, are the rights view; bits 32 to 511 are command permissions. */
#define ORVIK_AUTH_PERMISSION_BYTES 64
#define ORVIK_AUTH_PERMISSION_BITS 512
typedef struct orvik_auth_permissions {
    uint8_t bits[ORVIK_AUTH_PERMISSION_BYTES];
} orvik_auth_permissions;

/* One user. password_hash is all zero bytes in every record the library returns. */
typedef struct orvik_auth_user {
    char user_id[65];  /* UUID text for local users, "ldap:" plus the name for directory users */
    char username[64]; /* unique among users that are not deleted */
    char full_name[128];
    char email[128]; /* empty when none */
    char password_hash[128];
    int32_t auth_type;       /* ORVIK_AUTH_TYPE_* */
    char auth_provider[128]; /* "local" or "ldap" */
    int32_t status;          /* ORVIK_AUTH_USER_* */
    int64_t created_at;
    char created_by[65];
    int64_t modified_at;
    char modified_by[65];
    int64_t last_login_at;
    int32_t failed_login_count;
    int64_t password_expires_at; /* 0: never */
    int32_t must_change_password;
    int32_t password_expired; /* set only in the record a sign-in produces */
    int64_t locked_until;     /* end of the lockout after failed sign-ins; 0: none (past ones stay) */
} orvik_auth_user;

/* One sign-in session, owned by the caller and refreshed in place by validation. */
typedef struct orvik_auth_session {
    char session_id[65]; /* 64 lower-case hex digits */
    char user_id[65];
    char username[64];
    int32_t auth_type; /* selects the provider for every later call on the session */
    int64_t created_at;
    int64_t expires_at; /* moved forward by every successful validation */
    int64_t last_activity_at;
    char ip_address[64];
    char device_info[256];
    orvik_auth_permissions permissions;
    int32_t must_change_password;
    int32_t password_expired;
} orvik_auth_session;

/* One role with its permission set. */
typedef struct orvik_auth_role {
    char role_id[65];
    char role_name[128];
    char description[256];
    orvik_auth_permissions permissions;
    int64_t created_at;
    char created_by[65];
} orvik_auth_role;

/* A directory source: a server, its search base and its administrator account. admin_password is
 * blank in every record the library hands out. */
typedef struct orvik_auth_ldap_source {
    int32_t id;
    char name[128];
    char server_uri[256]; /* "ldap://" or "ldaps://" */
    char base_dn[512];
    char bind_dn_template[512]; /* sign-in bind name with one "%s" */
    char search_filter[256];
    char admin_bind_dn[512];
    char admin_password[256];
    int32_t use_tls; /* non-zero: an ldap:// server is spoken to only after StartTLS; ldaps:// always is TLS */
    int32_t timeout_seconds;
    int32_t is_active;
    int64_t created_at;
    char created_by[65];
    int64_t modified_at;
    char modified_by[65];
} orvik_auth_ldap_source;

/* A further search base of a source. */
typedef struct orvik_auth_ldap_base {
    int32_t id;
    int32_t source_id;
    char base_dn[512];
    char label[128];
    int32_t search_scope;    /* 1 one level, 2 subtree */
    char search_filter[256]; /* replaces the source's filter for this base */
    int32_t is_active;
    int64_t created_at;
    char created_by[65];
} orvik_auth_ldap_base;

/* A grant of a role to a directory container, for its whole subtree or its direct children. */
typedef struct orvik_auth_ldap_ou_role {
    int32_t id;
    int32_t source_id;
    char ou_dn[512];
    char role_id[65];
    char role_name[128]; /* empty when the role row is missing */
    int32_t is_recursive;
    int64_t created_at;
    char created_by[65];
} orvik_auth_ldap_ou_role;

/* A grant that covers a DN: depth of its container and whether it is among the deepest. */
typedef struct orvik_auth_ldap_grant {
    int32_t id;
    int32_t source_id;
    char ou_dn[512];
    char role_id[65];
    char role_name[128];
    int32_t is_recursive;
    int64_t created_at;
    char created_by[65];
    int32_t depth;
    int32_t is_effective;
} orvik_auth_ldap_grant;

/* A grant related to a DN: relation 0 on the DN itself, 1 on an ancestor, 2 on a descendant. */
typedef struct orvik_auth_ldap_group_mapping {
    int32_t id;
    int32_t source_id;
    char ou_dn[512];
    char role_id[65];
    char role_name[128];
    int32_t is_recursive;
    int64_t created_at;
    char created_by[65];
    int32_t relation;
    int32_t depth;
} orvik_auth_ldap_group_mapping;

/* A locally known directory user under a container. */
typedef struct orvik_auth_ldap_group_member {
    char user_id[65];
    char username[64];
    char full_name[128];
    char ldap_dn[512];
    int64_t created_at;
    int64_t last_login_at; /* 0 when never signed in */
} orvik_auth_ldap_group_member;

/* A directory person found by a search or read by name or DN. */
typedef struct orvik_auth_ldap_entry {
    char dn[512];
    char username[64];      /* sAMAccountName, else uid */
    char display_name[128]; /* displayName, else cn */
    char mail[128];
    char department[128];
    int32_t exists_locally;  /* 1 when the person already has a shadow user, under any letter case of
                                the name or by the DN, a deleted one too: the import answers
                                ORVIK_AUTH_ERR_EXISTS */
    char shadow_user_id[65]; /* that shadow user's id when it is not deleted, else empty */
} orvik_auth_ldap_entry;

/* A child entry found by browsing one level: a container or a person, never both. */
typedef struct orvik_auth_ldap_tree_node {
    char dn[512];
    char name[128]; /* a container's ou, else cn; a person's display_name, else username */
    int32_t is_person;
    int32_t is_container;
    char username[64];      /* persons only, as in orvik_auth_ldap_entry */
    char display_name[128]; /* persons only */
    char mail[128];         /* persons only */
} orvik_auth_ldap_tree_node;
/* ---- Lifecycle ------------------------------------------------------------------------------
 * Every export below answers ORVIK_AUTH_ERR_NOT_INITIALIZED before orvik_auth_init, except where its comment says
 * otherwise. */

/* The library's version text, "1.0.0"; static, never freed. */
ORVIK_AUTH_API const char *orvik_auth_get_version(void);

/* Opens or creates the database at db_path (NULL: "./orvik_auth.db") and starts the providers.
 * 0 at once when already initialised, whatever the path; a failed init leaves nothing open. */
ORVIK_AUTH_API int orvik_auth_init(const char *db_path);

/* Stops the providers and closes the database; nothing unless initialised. Records the caller holds
 * stay valid memory, and kept sessions validate again after a new init. */
ORVIK_AUTH_API void orvik_auth_cleanup(void);

/* SQLite's own check of the database file on the library's connection: whole (not 0) holds every
 * index against its table too, else each page and b-tree is read on its own (faster). 0 when sound,
 * ORVIK_AUTH_ERR_CORRUPT when damaged, ORVIK_AUTH_ERR_DATABASE when the check cannot run. */
ORVIK_AUTH_API int orvik_auth_check_file(int whole);

/* 1 when no user exists (deleted users aside), so the first administrator is still to be made;
 * 0 when one does; ORVIK_AUTH_ERR_DATABASE when the count fails. */
ORVIK_AUTH_API int orvik_auth_needs_setup(void);

/* The installation identity the database keeps (orvik_auth_set_installation) into buf as a
 * NUL-terminated text, "" when it keeps none; ORVIK_AUTH_ERR_INVALID_ARG when buf is too small for it,
 * ORVIK_AUTH_ERR_DATABASE. */
ORVIK_AUTH_API int orvik_auth_get_installation(char *buf, size_t size);

/* Keeps id (1 to 64 bytes of letters, digits and '-') as the installation identity of the database,
 * replacing any earlier one; ORVIK_AUTH_ERR_INVALID_ARG for any other text, ORVIK_AUTH_ERR_DATABASE when the write
 * fails. */
ORVIK_AUTH_API int orvik_auth_set_installation(const char *id);

/* Opens a held change: every write of the library until orvik_auth_change_commit or
 * orvik_auth_change_rollback is one write transaction on the database, taken at once (waiting like
 * every statement), so that a change the caller must record elsewhere first (an audit event) stands
 * only once that record was written. The library's own transactions nest in it; once a failed write
 * has ended the transaction, every later write is refused (ORVIK_AUTH_ERR_DATABASE) until the change is ended, so none
 * stands on its own. ORVIK_AUTH_ERR_NOT_INITIALIZED before init, ORVIK_AUTH_ERR_INVALID_ARG while one is open already,
 * ORVIK_AUTH_ERR_DATABASE. */
ORVIK_AUTH_API int orvik_auth_change_begin(void);

/* Keeps every write of the held change. ORVIK_AUTH_ERR_INVALID_ARG without one, ORVIK_AUTH_ERR_DATABASE when the commit
 * failed: then nothing of it stands. The held change is over either way. */
ORVIK_AUTH_API int orvik_auth_change_commit(void);

/* Undoes every write of the held change and ends it. ORVIK_AUTH_ERR_INVALID_ARG without
 * one, ORVIK_AUTH_ERR_DATABASE. */
ORVIK_AUTH_API int orvik_auth_change_rollback(void);

/* Creates the first administrator with a role "Administrator" holding every right and command; no
 * session is needed. ORVIK_AUTH_ERR_INVALID_ARG for an empty name, a name over 63 bytes or a password the policy
 * refuses, ORVIK_AUTH_ERR_EXISTS once users exist. */
ORVIK_AUTH_API int orvik_auth_create_initial_admin(const char *username, const char *password);

/* Writes the six security settings in one transaction, each range checked first (ORVIK_AUTH_ERR_INVALID_ARG, nothing
 * written): timeout 1-1440 min, attempts 1-100, lockout >= 1 min, length 6-128, complexity 0 or 1,
 * expiry 0-365 days (0: never). ORVIK_AUTH_ERR_DATABASE when the write fails, the previous settings then kept whole. */
ORVIK_AUTH_API int orvik_auth_configure_security(int session_timeout_minutes, int max_failed_login_attempts,
                                                 int account_lockout_duration_minutes, int password_min_length,
                                                 int password_require_complexity, int password_expiry_days);

/* ---- Sign-in and sessions ---------------------------------------------------------------------
 * A session record comes from orvik_auth_authenticate and is the caller's: pass it to every later
 * call, which validates it first (refreshing it in place and moving its expiry on), and end it with
 * orvik_auth_logout or orvik_auth_session_destroy. Do not use one record from two threads. */

/* Which authentication type a sign-in name belongs to: the user's own type, or for a name without a
 * user ORVIK_AUTH_TYPE_LDAP when directory sign-in is available, else ORVIK_AUTH_TYPE_LOCAL.
 * ORVIK_AUTH_ERR_INVALID_ARG for a null argument (checked before init), then 0 in every case. */
ORVIK_AUTH_API int orvik_auth_resolve_auth_type(const char *username, int *auth_type);

/* How the audit trail may name the subject of a refused sign-in of username without writing a secret
 * typed into the name field: *known is 1 when the name belongs to an account (a local user, or a
 * directory shadow user as orvik_auth_authenticate finds it), else 0, and then fingerprint (size
 * bytes, at least 17) receives the first 16 lower-case hexadecimal digits of HMAC-SHA-256 of the
 * name under a key derived from the secret key file: the same name gives the same digits. For a
 * known name fingerprint is left empty. ORVIK_AUTH_ERR_INVALID_ARG for a null argument or a short buffer,
 * ORVIK_AUTH_ERR_NOT_INITIALIZED before init, ORVIK_AUTH_ERR_CRYPTO when the key cannot be read or created (fingerprint
 * empty, *known still answered). */
ORVIK_AUTH_API int orvik_auth_sign_in_subject(const char *username, int *known, char *fingerprint, size_t size);

/* Signs a user in with the provider of auth_type and opens a session; *session (set to NULL first)
 * receives the new record. ip_address and device_info may be NULL. ORVIK_AUTH_ERR_NOT_INITIALIZED for a type without
 * provider, ORVIK_AUTH_ERR_BAD_CREDENTIALS wrong name or password, ORVIK_AUTH_ERR_LOCKED locked,
 * ORVIK_AUTH_ERR_PERMISSION_DENIED no right to sign in, ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED the right password of a
 * created or reset account that is older than 72 hours or was used for a sign-in before (or is the initial password an
 * old installation settings file names), ORVIK_AUTH_ERR_NO_MEMORY, ORVIK_AUTH_ERR_DATABASE (also when a failed attempt
 * could not be counted), ORVIK_AUTH_ERR_CRYPTO; for directory users also ORVIK_AUTH_ERR_INVALID_ARG name too long,
 * ORVIK_AUTH_ERR_EXISTS the person's shadow user was deleted or the person's DN is longer than 511 bytes,
 * ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED not configured, ORVIK_AUTH_ERR_LDAP_CONNECT server unreachable,
 * ORVIK_AUTH_ERR_LDAP_SEARCH person not found or not unique, ORVIK_AUTH_ERR_GENERAL any other refusal of the server. A
 * refusal that proves the password (see orvik_auth_authenticate_state) is not counted. A directory name is taken in
 * Unicode compatibility form, without the blanks around it and letter case aside; where the source has a search account
 * it is first resolved to its one entry (none: ORVIK_AUTH_ERR_BAD_CREDENTIALS, nothing bound or counted; several:
 * ORVIK_AUTH_ERR_LDAP_SEARCH). One person has one shadow user and one failed-attempt count, kept for the entry until
 * the first sign-in; the stored state answers first. An attempt is counted before its password is checked, so parallel
 * sign-ins never check more wrong passwords than the limit. */
ORVIK_AUTH_API int orvik_auth_authenticate(const char *username, const char *password, int auth_type,
                                           const char *ip_address, const char *device_info,
                                           orvik_auth_session **session);

/* Account states that a directory answers only for the right password while it refuses the
 * sign-in (Active Directory's sub-codes in parentheses). */
#define ORVIK_AUTH_DIR_STATE_NONE 0
#define ORVIK_AUTH_DIR_STATE_PASSWORD_EXPIRED 1 /* the password has expired (532) */
#define ORVIK_AUTH_DIR_STATE_DISABLED 2         /* the account is disabled (533) */
#define ORVIK_AUTH_DIR_STATE_ACCOUNT_EXPIRED 3  /* the account has expired (701) */
#define ORVIK_AUTH_DIR_STATE_MUST_CHANGE 4      /* the password must be changed first (773) */

/* orvik_auth_authenticate, and *account_state (optional) gets ORVIK_AUTH_DIR_STATE_NONE, or with
 * ORVIK_AUTH_ERR_BAD_CREDENTIALS the state for which the directory refused a right password; such a refusal is no
 * failed guess and is not counted. */
ORVIK_AUTH_API int orvik_auth_authenticate_state(const char *username, const char *password, int auth_type,
                                                 const char *ip_address, const char *device_info,
                                                 orvik_auth_session **session, int *account_state);

/* orvik_auth_authenticate_state for a program that may be used only with its command cmd_id of
 * app_name: ORVIK_AUTH_ERR_PERMISSION_DENIED when the account's rights lack it (or the application has no such active
 * command), decided once the password is proven and before anything is spent, so a handed-out
 * password still signs in once the command is granted; such a refusal is not counted. ORVIK_AUTH_ERR_INVALID_ARG for an
 * empty app_name or cmd_id, ORVIK_AUTH_ERR_DATABASE when the commands cannot be read. */
ORVIK_AUTH_API int orvik_auth_authenticate_command(const char *username, const char *password, int auth_type,
                                                   const char *app_name, const char *cmd_id, const char *ip_address,
                                                   const char *device_info, orvik_auth_session **session,
                                                   int *account_state);

/* Validates the session and refreshes the record (user name, type, password flags, permissions,
 * expiry). ORVIK_AUTH_ERR_SESSION_INVALID once it has ended (revoked, expired, or its user deleted or no longer
 * active). */
ORVIK_AUTH_API int orvik_auth_session_validate(orvik_auth_session *session);

/* 1 when orvik_auth_session_validate would answer 0 (and does its refresh), else 0; also 0 for
 * NULL and before init. */
ORVIK_AUTH_API int orvik_auth_session_is_valid(orvik_auth_session *session);

/* orvik_auth_session_validate that leaves the session's expiry and last activity as they are: the
 * record is refreshed (user name, password flags, permissions) without counting as use of the
 * session, so that it still runs out when nobody works. ORVIK_AUTH_ERR_SESSION_INVALID once it has ended. */
ORVIK_AUTH_API int orvik_auth_session_read(orvik_auth_session *session);

/* Why the session's row no longer validates, as one ORVIK_AUTH_SESSION_END_* in *reason, read from
 * its row and its user without changing either; END_NONE while it would still validate. ORVIK_AUTH_ERR_INVALID_ARG for
 * a null argument or an empty session id, ORVIK_AUTH_ERR_NOT_INITIALIZED before init, ORVIK_AUTH_ERR_DATABASE. */
ORVIK_AUTH_API int orvik_auth_session_end_reason(const orvik_auth_session *session, int *reason);

/* Ends the session: revokes its row, wipes and frees the record. On failure (ORVIK_AUTH_ERR_INVALID_ARG empty session
 * id, ORVIK_AUTH_ERR_NOT_FOUND row not active, ORVIK_AUTH_ERR_DATABASE) the record, wiped unless its id was empty, is
 * still the caller's to release with orvik_auth_session_destroy. */
ORVIK_AUTH_API int orvik_auth_logout(orvik_auth_session *session);

/* Changes the session user's password and ends every other session of that user with it; this
 * session stays valid. old_password may be NULL or empty only while the user must
 * change the password. ORVIK_AUTH_ERR_INVALID_ARG when new and confirmation differ (checked before the session), the
 * policy refuses it, it is the current password or the initial password an old installation
 * settings file names, or the old one is missing; ORVIK_AUTH_ERR_BAD_CREDENTIALS wrong old password;
 * ORVIK_AUTH_ERR_NOT_SUPPORTED for directory users. */
ORVIK_AUTH_API int orvik_auth_change_password(orvik_auth_session *session, const char *old_password,
                                              const char *new_password, const char *confirm_password);

/* After validation: 1 when the user must choose a new password, 0 when not, or the check's code. */
ORVIK_AUTH_API int orvik_auth_must_change_password(orvik_auth_session *session);

/* After validation: 1 when the user's password has expired, 0 when not, or the check's code. */
ORVIK_AUTH_API int orvik_auth_password_expired(orvik_auth_session *session);

/* Reads only the record, without validation (available at any time): 0 when its rights view shares
 * a bit with mask, ORVIK_AUTH_ERR_PERMISSION_DENIED when not (mask 0 included), ORVIK_AUTH_ERR_INVALID_ARG for NULL. */
ORVIK_AUTH_API int orvik_auth_check_permission(const orvik_auth_session *session, uint32_t mask);

/* The record's rights view (ORVIK_AUTH_PERM_* bits), without validation; 0 for NULL. */
ORVIK_AUTH_API uint32_t orvik_auth_get_permissions(const orvik_auth_session *session);

/* ---- Directory sign-in ---------------------------------------------------------------------------
 * A directory user signs in with auth_type ORVIK_AUTH_TYPE_LDAP: the library binds to the directory
 * server as that person and keeps a user "ldap:" + name for the sessions, roles and lockout. The
 * settings written here are used when enabled and complete; otherwise the first active directory
 * source serves. Its rights come from the user's roles or, without any, from container grants, or
 * where none covers the person, from the grants on the groups it belongs to: on Active Directory
 * (told by its root DSE) through the in-chain rule, so nested groups count; elsewhere the groups
 * whose member or uniqueMember names the person, and those that name one of them, level by level.
 * The groups are read under the base DN at each sign-in and kept for the sessions. */

/* Writes the sign-in settings and enables them; no server is contacted and no session is needed.
 * bind_dn_template holds exactly one "%s" for the user name ("uid=%s,ou=people,dc=example,dc=org" or
 * "%s@example.org"); base_dn (NULL: left as it is) is where names are looked up when the bind name is
 * no DN. ORVIK_AUTH_ERR_INVALID_ARG for an empty URI, another template, or a value over 511 bytes;
 * ORVIK_AUTH_ERR_DATABASE. */
ORVIK_AUTH_API int orvik_auth_ldap_configure(const char *server_uri, const char *base_dn, const char *bind_dn_template);

/* 1 when directory sign-in has a configuration (settings or an active source), else 0; 0 before
 * init. */
ORVIK_AUTH_API int orvik_auth_ldap_is_enabled(void);

/* ---- Users and roles ---------------------------------------------------------------------------
 * Exports marked "admin" need a session holding ORVIK_AUTH_PERM_ADMIN (ORVIK_AUTH_ERR_PERMISSION_DENIED without it);
 * the others any valid session. Session and right are checked before the arguments (ORVIK_AUTH_ERR_INVALID_ARG).
 * Records and arrays handed out are the caller's; an out pointer that is given is set to NULL (a count to 0) first, a
 * required one that is NULL answers ORVIK_AUTH_ERR_INVALID_ARG. Password hashes in returned records are blank.
 * The administrator right cannot be lost: a user update, user deletion, role deletion or role
 * revocation after which no active local user would hold ORVIK_AUTH_PERM_ADMIN through its roles is
 * refused with ORVIK_AUTH_ERR_INVALID_ARG and changes nothing. */

/* admin: creates a local user with a password drawn at random for this account alone (at least 12
 * characters, as many as the policy's minimum length, no look-alike characters), of which only the
 * hash is stored. It signs in once, within 72 hours, and that sign-in must change it; the caller
 * takes it with orvik_auth_user_initial_password. *user (optional) receives the record. ORVIK_AUTH_ERR_INVALID_ARG
 * empty name, NULL full name or a name that does not fit (user name over 63 bytes, full name or e-mail
 * over 127), ORVIK_AUTH_ERR_EXISTS name in use, ORVIK_AUTH_ERR_CRYPTO. */
ORVIK_AUTH_API int orvik_auth_user_create(orvik_auth_session *session, const char *username, const char *full_name,
                                          const char *email, orvik_auth_user **user);

/* admin: copies the password that orvik_auth_user_create or orvik_auth_user_reset_password last drew
 * in this session into out (size bytes with its NUL), once, so that it can be handed to the
 * account's owner; the library then forgets it (as it does at this session's logout and at cleanup,
 * and when this session draws the next one). ORVIK_AUTH_ERR_INVALID_ARG NULL out or too small (out emptied, the
 * password still held), ORVIK_AUTH_ERR_NOT_FOUND none held for this session. */
ORVIK_AUTH_API int orvik_auth_user_initial_password(orvik_auth_session *session, char *out, size_t size);

/* Reads a user; without ORVIK_AUTH_PERM_ADMIN only the session's own user (ORVIK_AUTH_ERR_PERMISSION_DENIED otherwise).
 * ORVIK_AUTH_ERR_NOT_FOUND none. */
ORVIK_AUTH_API int orvik_auth_user_get(orvik_auth_session *session, const char *user_id, orvik_auth_user **user);

/* admin: the users that are not deleted, by user name; auth_type < 0 lists every type. An empty
 * result is an allocated array with *count 0. */
ORVIK_AUTH_API int orvik_auth_user_list(orvik_auth_session *session, int auth_type, orvik_auth_user **users,
                                        int *count);

/* admin: writes full_name, email, auth_provider and status of the user named by user->user_id;
 * a status other than active ends the user's sessions at their next validation. ORVIK_AUTH_ERR_NOT_FOUND no such user,
 * ORVIK_AUTH_ERR_INVALID_ARG when it would take the administrator right from the last active local user holding it. */
ORVIK_AUTH_API int orvik_auth_user_update(orvik_auth_session *session, const orvik_auth_user *user);

/* admin: deletes the user (kept as a deleted row) and ends its sessions. ORVIK_AUTH_ERR_INVALID_ARG for the caller's
 * own account or the last active local administrator, ORVIK_AUTH_ERR_NOT_FOUND no such user. */
ORVIK_AUTH_API int orvik_auth_user_delete(orvik_auth_session *session, const char *user_id);

/* admin: gives the user a new password drawn as orvik_auth_user_create draws one, to be taken with
 * orvik_auth_user_initial_password, used for one sign-in within 72 hours and changed there; clears
 * its failed count and lock and ends its sessions. A directory user still signs in at the directory:
 * its password is not held for the caller. ORVIK_AUTH_ERR_INVALID_ARG for the caller's own account,
 * ORVIK_AUTH_ERR_NOT_FOUND none, ORVIK_AUTH_ERR_CRYPTO. */
ORVIK_AUTH_API int orvik_auth_user_reset_password(orvik_auth_session *session, const char *user_id);

/* admin: creates a role whose rights view is rights and which holds no command. *role (optional)
 * receives the record. ORVIK_AUTH_ERR_INVALID_ARG empty name, ORVIK_AUTH_ERR_EXISTS name in use. */
ORVIK_AUTH_API int orvik_auth_role_create(orvik_auth_session *session, const char *role_name, const char *description,
                                          uint32_t rights, orvik_auth_role **role);

/* Reads a role. ORVIK_AUTH_ERR_NOT_FOUND no such role. */
ORVIK_AUTH_API int orvik_auth_role_get(orvik_auth_session *session, const char *role_id, orvik_auth_role **role);

/* admin: every role, by name; an empty result is an allocated array with *count 0. */
ORVIK_AUTH_API int orvik_auth_role_list(orvik_auth_session *session, orvik_auth_role **roles, int *count);

/* admin: deletes the role and its assignments. ORVIK_AUTH_ERR_NOT_FOUND no such role, ORVIK_AUTH_ERR_DATABASE while a
 * directory container grant still names it, ORVIK_AUTH_ERR_INVALID_ARG when no active local user would hold the
 * administrator right without it. */
ORVIK_AUTH_API int orvik_auth_role_delete(orvik_auth_session *session, const char *role_id);

/* admin: gives the user the role; it takes effect at the user's next validation. ORVIK_AUTH_ERR_EXISTS when already
 * assigned or when the user or the role does not exist. */
ORVIK_AUTH_API int orvik_auth_user_assign_role(orvik_auth_session *session, const char *user_id, const char *role_id);

/* admin: takes the role from the user. ORVIK_AUTH_ERR_NOT_FOUND when it was not assigned, ORVIK_AUTH_ERR_INVALID_ARG
 * when no active local user would hold the administrator right without it. */
ORVIK_AUTH_API int orvik_auth_user_revoke_role(orvik_auth_session *session, const char *user_id, const char *role_id);

/* The user's roles, by name; a user without roles gives an allocated array with *count 0. */
ORVIK_AUTH_API int orvik_auth_user_get_roles(orvik_auth_session *session, const char *user_id, orvik_auth_role **roles,
                                             int *count);

/* ---- Release functions: available at any time ------------------------------------------------ */

/* Wipes the user record and frees it; null is ignored. */
ORVIK_AUTH_API void orvik_auth_user_destroy(orvik_auth_user *user);

/* Wipes count user records and frees the array; null is ignored. */
ORVIK_AUTH_API void orvik_auth_user_list_free(orvik_auth_user *users, int count);

/* Wipes the role record and frees it; null is ignored. */
ORVIK_AUTH_API void orvik_auth_role_destroy(orvik_auth_role *role);

/* Wipes count role records and frees the array; null is ignored. */
ORVIK_AUTH_API void orvik_auth_role_list_free(orvik_auth_role *roles, int count);

/* Wipes the session record and frees it without touching the database, so its row stays active
 * until it runs out; null is ignored. */
ORVIK_AUTH_API void orvik_auth_session_destroy(orvik_auth_session *session);

/* ---- Vendor-assisted password recovery --------------------------------------------------------
 * When no administrator can sign in, a request code issued for a user goes to the vendor, whose
 * tool derives an auth code from it under the vendor recovery key; the two codes together reset the
 * user's password once to a temporary password. No session is needed. The installation holds the
 * key in its settings file (vendor_secret); without it every auth code is refused. A request is
 * valid for 24 hours and refused for good after three wrong auth codes. */

/* Status values of a recovery request. */
#define ORVIK_AUTH_RECOVERY_PENDING 0
#define ORVIK_AUTH_RECOVERY_USED 1
#define ORVIK_AUTH_RECOVERY_EXPIRED 2 /* its 24 hours passed */
#define ORVIK_AUTH_RECOVERY_CANCELLED 3

/* Issues a request for the user (not deleted) named username and writes its code, "REQ-" and four
 * groups of four symbols, into request_code of size >= 25. device_serial is any text, only stored.
 * ORVIK_AUTH_ERR_INVALID_ARG, ORVIK_AUTH_ERR_NOT_FOUND no such user, ORVIK_AUTH_ERR_CRYPTO, ORVIK_AUTH_ERR_EXISTS code
 * already issued, ORVIK_AUTH_ERR_DATABASE (the code stays in the buffer then). */
ORVIK_AUTH_API int orvik_auth_recovery_generate_request(const char *username, const char *device_serial,
                                                        char *request_code, size_t size);

/* The vendor's side: writes the auth code of request_code under key_len bytes of key, "AUTH-" and
 * four groups of four symbols, into auth_code of size >= 25. Touches no table. ORVIK_AUTH_ERR_INVALID_ARG,
 * ORVIK_AUTH_ERR_CRYPTO. */
ORVIK_AUTH_API int orvik_auth_recovery_vendor_generate_auth_code(const char *request_code, const uint8_t *key,
                                                                 int key_len, char *auth_code, size_t size);

/* Checks auth_code (letter case ignored) for the request with exactly this code and resets the
 * user's password to a new temporary password written into temp_password of size >= 13, good for
 * one sign-in, which must change it; the user's sessions end. ORVIK_AUTH_ERR_INVALID_ARG, ORVIK_AUTH_ERR_NOT_FOUND no
 * such request or user, ORVIK_AUTH_ERR_RECOVERY_USED used, ORVIK_AUTH_ERR_RECOVERY_EXPIRED expired or cancelled,
 * ORVIK_AUTH_ERR_RECOVERY_ATTEMPTS blocked, ORVIK_AUTH_ERR_RECOVERY_CODE wrong code (counted), ORVIK_AUTH_ERR_GENERAL
 * no vendor key installed, ORVIK_AUTH_ERR_DATABASE, ORVIK_AUTH_ERR_CRYPTO; on every failure the buffer holds no
 * password. */
ORVIK_AUTH_API int orvik_auth_recovery_verify_and_reset(const char *request_code, const char *auth_code,
                                                        char *temp_password, size_t size);

/* Cancels a pending request. ORVIK_AUTH_ERR_NOT_FOUND no such request; ORVIK_AUTH_ERR_RECOVERY_USED or
 * ORVIK_AUTH_ERR_RECOVERY_EXPIRED for one already used, expired or cancelled, which stays as it is. */
ORVIK_AUTH_API int orvik_auth_recovery_cancel_request(const char *request_code);

/* Reads a request's status, expiry time and count of wrong auth codes into the outs that are not
 * NULL. ORVIK_AUTH_ERR_INVALID_ARG NULL code, ORVIK_AUTH_ERR_NOT_FOUND no such request. */
ORVIK_AUTH_API int orvik_auth_recovery_get_status(const char *request_code, int *status, int64_t *expires_at,
                                                  int *failure_count);

/* ---- Command permissions and signature reasons ------------------------------------------------
 * An application declares its commands, who may use them and the reasons its users may give for a
 * signature in a permission declaration file. Each command gets a permission number from 32 to 511
 * for good, a bit of every permission set. The first three exports need only the open database. */

/* One electronic-signature reason of an application. */
typedef struct orvik_auth_signature_reason {
    char reason_id[64];
    char reason_name[192]; /* empty when the declaration gives none */
} orvik_auth_signature_reason;

/* Reads the declaration at xml_path (UTF-8) into the permission tables in one transaction: its
 * commands become the application's active ones, the roles it names get or lose their bits (roles
 * it names that do not exist are created), its reasons replace the application's, and the role
 * "Administrator" gets every bit. *out_count (optional) receives the number of commands. ORVIK_AUTH_ERR_NOT_FOUND file
 * missing; ORVIK_AUTH_ERR_INVALID_ARG empty argument, unreadable, empty, oversized or broken file, another APPLICATION
 * NAME or no command; ORVIK_AUTH_ERR_NO_MEMORY more than 16 role names; ORVIK_AUTH_ERR_DATABASE no permission number
 * left or a failed statement. On failure nothing is changed. */
ORVIK_AUTH_API int orvik_auth_import_app_permissions(const char *app_name, const char *xml_path, int *out_count);

/* 1 when the application was never imported or the file's modification time differs from the one
 * of its last import, 0 when it is the same; ORVIK_AUTH_ERR_INVALID_ARG, ORVIK_AUTH_ERR_NOT_FOUND file missing,
 * ORVIK_AUTH_ERR_DATABASE. */
ORVIK_AUTH_API int orvik_auth_needs_app_update(const char *app_name, const char *xml_path);

/* *out_count receives the number of the application's active commands (0 when it was never
 * imported); ORVIK_AUTH_ERR_INVALID_ARG empty name or null out_count, ORVIK_AUTH_ERR_DATABASE a failed query. Needs
 * only the open database. */
ORVIK_AUTH_API int orvik_auth_count_app_commands(const char *app_name, int *out_count);

/* The permission number of the application's active command; ORVIK_AUTH_ERR_GENERAL when there is none,
 * ORVIK_AUTH_ERR_DATABASE when the query fails; ORVIK_AUTH_ERR_INVALID_ARG for an empty argument. */
ORVIK_AUTH_API int orvik_auth_lookup_permission(const char *app_name, const char *cmd_id);

/* After validation: 0 when the session holds the command, ORVIK_AUTH_ERR_PERMISSION_DENIED when not or when the
 * application has no such active command, ORVIK_AUTH_ERR_DATABASE when the commands cannot be read,
 * ORVIK_AUTH_ERR_INVALID_ARG for an empty argument. */
ORVIK_AUTH_API int orvik_auth_check_cmd_permission(orvik_auth_session *session, const char *app_name,
                                                   const char *cmd_id);

/* orvik_auth_check_cmd_permission on the record as its last validation or read left it, which it
 * neither validates nor extends. Same codes, ORVIK_AUTH_ERR_INVALID_ARG also for a NULL session. */
ORVIK_AUTH_API int orvik_auth_session_holds_cmd(const orvik_auth_session *session, const char *app_name,
                                                const char *cmd_id);

/* admin: gives the role the command; it takes effect at the next validation of its users' sessions.
 * ORVIK_AUTH_ERR_INVALID_ARG empty argument, ORVIK_AUTH_ERR_NOT_FOUND no such active command or no such role. No audit
 * row is written here. */
ORVIK_AUTH_API int orvik_auth_role_grant_cmd_permission(orvik_auth_session *session, const char *role_id,
                                                        const char *app_name, const char *cmd_id);

/* admin: takes the command from the role; as orvik_auth_role_grant_cmd_permission. */
ORVIK_AUTH_API int orvik_auth_role_revoke_cmd_permission(orvik_auth_session *session, const char *role_id,
                                                         const char *app_name, const char *cmd_id);

/* The application's reasons that the session user's roles may give, each id once: the first role's
 * in the order of their ids read as numbers, then the new ones of the next role. *reasons is NULL
 * when there are none; release it with orvik_auth_free_signature_reasons. ORVIK_AUTH_ERR_INVALID_ARG,
 * ORVIK_AUTH_ERR_NO_MEMORY, ORVIK_AUTH_ERR_DATABASE. */
ORVIK_AUTH_API int orvik_auth_get_signature_reasons(orvik_auth_session *session, const char *app_name,
                                                    orvik_auth_signature_reason **reasons, int *count);

/* Frees an array of reasons; null is ignored. Available at any time. */
ORVIK_AUTH_API void orvik_auth_free_signature_reasons(orvik_auth_signature_reason *reasons);

/* One active command of an application's declaration, as a permission view shows it. */
typedef struct orvik_auth_command {
    int32_t permission_id; /* its bit in every permission set */
    char app_name[128];
    char cmd_id[128];
    char cmd_name[256];
    int32_t granted; /* non-zero when the roles of the view hold its bit */
} orvik_auth_command;

/* admin: the roles and commands of a user's permission view. *roles (release with
 * orvik_auth_role_list_free) gets one record per role id, with an empty name and no bits for a role
 * that is gone: with role_ids NULL the user's own role rows by id (of any user id, a deleted user's
 * too), else the role_count ids given, in their order (the effective grants' roles, say).
 * *commands (release with orvik_auth_free_commands) gets every active command by permission number,
 * granted where one of those roles holds its bit. ORVIK_AUTH_ERR_INVALID_ARG empty user_id or role id, a NULL out
 * pointer, role_count < 0; ORVIK_AUTH_ERR_NO_MEMORY; ORVIK_AUTH_ERR_DATABASE. */
ORVIK_AUTH_API int orvik_auth_user_permission_view(orvik_auth_session *session, const char *user_id,
                                                   const char *const *role_ids, int role_count, orvik_auth_role **roles,
                                                   int *roles_count, orvik_auth_command **commands,
                                                   int *commands_count);

/* Frees an array of commands; null is ignored. Available at any time. */
ORVIK_AUTH_API void orvik_auth_free_commands(orvik_auth_command *commands);

/* ---- Directory administration -------------------------------------------------------------------
 * An administrator's management of directory sources and their search bases, reads of the directory
 * through a source's administrator account, the import of a directory person as a local user with a
 * role, and the grants of roles to directory containers. Every export here needs a session holding
 * ORVIK_AUTH_PERM_ADMIN (ORVIK_AUTH_ERR_PERMISSION_DENIED without it), except orvik_auth_ldap_test_connection, the two
 * exports of the installation's default source and the free functions. The session and the right are checked
 * before the arguments (ORVIK_AUTH_ERR_INVALID_ARG). An out pointer that is given is cleared first, also when the call
 * is refused; a required one that is NULL answers ORVIK_AUTH_ERR_INVALID_ARG.
 * On failure no array is handed out. A source_id of 0 or less names the first active source,
 * ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND when there is none or no source has the id. Source records handed out never hold
 * a password (admin_password all zero bytes). Calls that reach a server block for at most its timeout. */

/* Adds a source from the record (its id ignored), created by the session's user. *out_id (optional)
 * receives the new id. ORVIK_AUTH_ERR_INVALID_ARG empty name, server_uri or base_dn; ORVIK_AUTH_ERR_EXISTS name
 * in use. */
ORVIK_AUTH_API int orvik_auth_ldap_source_add(orvik_auth_session *session, const orvik_auth_ldap_source *source,
                                              int *out_id);

/* Rewrites the source source->id from the record. An empty admin_password keeps the stored one, but
 * only for the same server_uri and admin_bind_dn: a stored password is never sent to another server
 * or account, so such a change without a new password answers ORVIK_AUTH_ERR_INVALID_ARG. Empty template, filter or
 * administrator DN clear theirs. ORVIK_AUTH_ERR_INVALID_ARG id <= 0 or empty name, server_uri or base_dn;
 * ORVIK_AUTH_ERR_NOT_FOUND no such source; ORVIK_AUTH_ERR_EXISTS name in use. */
ORVIK_AUTH_API int orvik_auth_ldap_source_update(orvik_auth_session *session, const orvik_auth_ldap_source *source);

/* Deletes the source and its search bases; its container grants stay. ORVIK_AUTH_ERR_INVALID_ARG id <= 0,
 * ORVIK_AUTH_ERR_NOT_FOUND no such source. */
ORVIK_AUTH_API int orvik_auth_ldap_source_delete(orvik_auth_session *session, int source_id);

/* Every source, or the active ones when active_only is non-zero, by id. Release with
 * orvik_auth_ldap_free_sources; none gives NULL and count 0. */
ORVIK_AUTH_API int orvik_auth_ldap_source_list(orvik_auth_session *session, int active_only,
                                               orvik_auth_ldap_source **sources, int *count);

/* Fills the caller's record with the source source_id (> 0, else ORVIK_AUTH_ERR_INVALID_ARG). ORVIK_AUTH_ERR_NOT_FOUND
 * no such source. */
ORVIK_AUTH_API int orvik_auth_ldap_source_get(orvik_auth_session *session, int source_id,
                                              orvik_auth_ldap_source *source);

/* Adds a search base to the existing source base->source_id (> 0): search_scope 1 is one level,
 * anything else subtree. *out_id (optional) receives the new id. ORVIK_AUTH_ERR_INVALID_ARG empty base_dn or label,
 * ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND no such source, ORVIK_AUTH_ERR_EXISTS the source has that base DN already. */
ORVIK_AUTH_API int orvik_auth_ldap_base_add(orvik_auth_session *session, const orvik_auth_ldap_base *base, int *out_id);

/* Deletes a search base. ORVIK_AUTH_ERR_INVALID_ARG id <= 0, ORVIK_AUTH_ERR_NOT_FOUND no such base. */
ORVIK_AUTH_API int orvik_auth_ldap_base_delete(orvik_auth_session *session, int base_id);

/* The search bases of the source (0: of every source), active or not, by id. Release with
 * orvik_auth_ldap_free_bases. */
ORVIK_AUTH_API int orvik_auth_ldap_base_list(orvik_auth_session *session, int source_id, orvik_auth_ldap_base **bases,
                                             int *count);

/* Connects to server_uri (an ldaps:// one over TLS, an ldap:// one in the clear), binds as bind_dn
 * (anonymously when NULL or empty) and reads the root DSE, on a connection of its own; needs neither
 * init nor session. message (optional, size bytes) gets "<step>: <reason>" on failure, empty on
 * success. ORVIK_AUTH_ERR_INVALID_ARG empty URI, ORVIK_AUTH_ERR_LDAP_CONNECT connect, ORVIK_AUTH_ERR_LDAP_BIND bind,
 * ORVIK_AUTH_ERR_LDAP_SEARCH read. */
ORVIK_AUTH_API int orvik_auth_ldap_test_connection(const char *server_uri, const char *bind_dn, const char *password,
                                                   int timeout_seconds, char *message, size_t size);

/* orvik_auth_ldap_test_connection for a source that requires TLS when use_tls is non-zero: an
 * ldap:// server is asked for StartTLS before anything else, and ORVIK_AUTH_ERR_LDAP_TLS answers when that fails (no
 * bind sent). */
ORVIK_AUTH_API int orvik_auth_ldap_test_connection_tls(const char *server_uri, int use_tls, const char *bind_dn,
                                                       const char *password, int timeout_seconds, char *message,
                                                       size_t size);

/* Adds the installation's default source from the record (id, search_filter and the times ignored),
 * active and created by "system", unless a source with its name or its server_uri exists, on a
 * connection of its own to the existing database at db_path (needs neither init nor session; waits
 * up to 30 s for a writer's lock). admin_password is stored protected under the key that the
 * installation settings beside db_path name. *added (optional) 1 when written, else 0. ORVIK_AUTH_ERR_INVALID_ARG empty
 * db_path, name, server_uri or base_dn; ORVIK_AUTH_ERR_DATABASE no such database or a failed statement;
 * ORVIK_AUTH_ERR_CRYPTO. */
ORVIK_AUTH_API int orvik_auth_ldap_default_source_add(const char *db_path, const orvik_auth_ldap_source *source,
                                                      int *added);

/* *stored 1 when a source with that name or that server_uri holds its administrator password
 * protected in the database at db_path, else 0; read as orvik_auth_ldap_default_source_add
 * writes. ORVIK_AUTH_ERR_INVALID_ARG an empty argument or NULL stored, ORVIK_AUTH_ERR_DATABASE. */
ORVIK_AUTH_API int orvik_auth_ldap_default_source_password_stored(const char *db_path, const char *name,
                                                                  const char *server_uri, int *stored);

/* orvik_auth_ldap_test_connection with the source's server, TLS flag, administrator account and timeout.
 * ORVIK_AUTH_ERR_LDAP_NO_ADMIN_DN when the source has no administrator DN. */
ORVIK_AUTH_API int orvik_auth_ldap_test_source(orvik_auth_session *session, int source_id, char *message, size_t size);

/* Persons whose account name, name, display name or mail contains keyword (NULL or empty: every
 * person), over the source's active search bases or else its base DN, at most max_results (<= 0:
 * 200), read in pages of 500. Only entries with an account name are persons; one whose DN is
 * longer than 511 bytes is left out. ORVIK_AUTH_ERR_LDAP_SIZE_LIMIT when the server's size limit cut the answer all the
 * same. Release with orvik_auth_ldap_free_entries. */
ORVIK_AUTH_API int orvik_auth_ldap_search_users(orvik_auth_session *session, int source_id, const char *keyword,
                                                int max_results, orvik_auth_ldap_entry **entries, int *count);

/* Reads the person with that account name into the caller's record. ORVIK_AUTH_ERR_INVALID_ARG empty name or a DN
 * longer than 511 bytes, ORVIK_AUTH_ERR_NOT_FOUND no such person, ORVIK_AUTH_ERR_LDAP_SEARCH search failed. */
ORVIK_AUTH_API int orvik_auth_ldap_get_user_info(orvik_auth_session *session, int source_id, const char *username,
                                                 orvik_auth_ldap_entry *entry);

/* Reads the person at dn into the caller's record. ORVIK_AUTH_ERR_INVALID_ARG empty DN or one longer than 511 bytes,
 * ORVIK_AUTH_ERR_NOT_FOUND the entry is no person (or has no account name), ORVIK_AUTH_ERR_LDAP_SEARCH no entry
 * at dn. */
ORVIK_AUTH_API int orvik_auth_ldap_get_user_info_by_dn(orvik_auth_session *session, int source_id, const char *dn,
                                                       orvik_auth_ldap_entry *entry);

/* The containers and persons one level below parent_dn (NULL or empty: the source's base DN), read
 * in pages of 500; entries without an account name are no persons, and one whose DN is longer than
 * 511 bytes is left out. ORVIK_AUTH_ERR_LDAP_SIZE_LIMIT when the server's size limit cut the answer all the same.
 * Release with orvik_auth_ldap_free_tree_nodes. */
ORVIK_AUTH_API int orvik_auth_ldap_browse_children(orvik_auth_session *session, int source_id, const char *parent_dn,
                                                   orvik_auth_ldap_tree_node **nodes, int *count);

/* Makes the directory person of entry a local user "ldap:" + username with its DN and the role
 * role_name (exact name), the same user directory sign-in uses; all or nothing. user_id (optional,
 * size bytes) receives the new id. source_id is not used. ORVIK_AUTH_ERR_INVALID_ARG NULL entry, empty username or role
 * name, a DN that fills its whole field, or a name, display name or mail that does not fit a
 * user's fields; ORVIK_AUTH_ERR_NOT_FOUND no such role; ORVIK_AUTH_ERR_EXISTS the person already has a shadow user (a
 * deleted one too, under any letter case of the name or by the DN) or the name is in use. */
ORVIK_AUTH_API int orvik_auth_ldap_import_user(orvik_auth_session *session, int source_id,
                                               const orvik_auth_ldap_entry *entry, const char *role_name, char *user_id,
                                               size_t size);

/* Grants the role role_name (exact name) to the directory container ou_dn: its whole subtree when
 * is_recursive is non-zero, else its direct children; a grant on a group also reaches its members. source_id is stored
 * as given. ORVIK_AUTH_ERR_INVALID_ARG empty DN or name, ORVIK_AUTH_ERR_NOT_FOUND no such role, ORVIK_AUTH_ERR_EXISTS
 * already granted there for that source_id. */
ORVIK_AUTH_API int orvik_auth_ldap_ou_role_add(orvik_auth_session *session, int source_id, const char *ou_dn,
                                               const char *role_name, int is_recursive);

/* Deletes a container grant. ORVIK_AUTH_ERR_INVALID_ARG id <= 0, ORVIK_AUTH_ERR_NOT_FOUND no such grant. */
ORVIK_AUTH_API int orvik_auth_ldap_ou_role_delete(orvik_auth_session *session, int grant_id);

/* The container grants made for the source (0: all), by id, with role names. Release with
 * orvik_auth_ldap_free_ou_roles. */
ORVIK_AUTH_API int orvik_auth_ldap_ou_role_list(orvik_auth_session *session, int source_id,
                                                orvik_auth_ldap_ou_role **grants, int *count);

/* The grants on dn (relation 0), on its ancestors (1) and on its descendants (2), by id, of the
 * source (0: all). ORVIK_AUTH_ERR_INVALID_ARG empty DN. Release with orvik_auth_ldap_free_group_mappings. */
ORVIK_AUTH_API int orvik_auth_ldap_group_mappings(orvik_auth_session *session, int source_id, const char *dn,
                                                  orvik_auth_ldap_group_mapping **mappings, int *count);

/* The local directory users (deleted ones aside) whose DN lies under ou_dn, only its direct children
 * when recursive is 0, and those that belonged to the group ou_dn at their last sign-in, nested
 * groups included; by user name. source_id is not used. ORVIK_AUTH_ERR_INVALID_ARG empty DN. Release with
 * orvik_auth_ldap_free_group_members. */
ORVIK_AUTH_API int orvik_auth_ldap_group_members(orvik_auth_session *session, int source_id, const char *ou_dn,
                                                 int recursive, orvik_auth_ldap_group_member **members, int *count);

/* 1 with the name (first RDN value, escapes read) of the container or group whose grants give the
 * user its rights, by the rule of orvik_auth_ldap_user_grants, written into name (size bytes); 0 with
 * an empty name when the user has direct roles, does not exist or no grant applies. ORVIK_AUTH_ERR_INVALID_ARG empty
 * user_id, NULL name or size 0. */
ORVIK_AUTH_API int orvik_auth_ldap_user_group_name(orvik_auth_session *session, const char *user_id, char *name,
                                                   size_t size);

/* The rights view of the user's permission set as a sign-in computes it: its direct roles, or for a
 * directory user without any, the grants covering its DN, or where none does, the union of the
 * grants on the groups it belonged to at its last sign-in. ORVIK_AUTH_ERR_INVALID_ARG empty user_id or NULL out,
 * ORVIK_AUTH_ERR_NOT_FOUND no such user. */
ORVIK_AUTH_API int orvik_auth_ldap_resolve_permissions(orvik_auth_session *session, const char *user_id,
                                                       uint32_t *rights);

/* Where the user's rights come from, decided by the very rule a sign-in applies, so that an access
 * review shows what a sign-in would grant: *source 1 direct roles, 2 container or group grants, 0
 * neither (a directory user is then refused at sign-in). With direct roles role_names (optional,
 * size bytes) gets their names by name, joined by ", " as far as they fit. For a directory user,
 * *grants (optional; release with orvik_auth_ldap_free_grants) gets the grants covering its stored
 * DN (letter case aside), deepest first and the deepest effective, or where none does the grants on
 * the groups it belonged to at its last sign-in, nested ones included, all effective; *count
 * (optional) their number. With direct roles none of them is effective. The effective grants' roles
 * make its permission set. ORVIK_AUTH_ERR_INVALID_ARG empty user_id or NULL source, ORVIK_AUTH_ERR_NOT_FOUND no such
 * user. */
ORVIK_AUTH_API int orvik_auth_ldap_user_grants(orvik_auth_session *session, const char *user_id, int *source,
                                               char *role_names, size_t size, orvik_auth_ldap_grant **grants,
                                               int *count);

/* Release of the arrays handed out above; NULL is ignored. Available at any time. */
ORVIK_AUTH_API void orvik_auth_ldap_free_sources(orvik_auth_ldap_source *sources);
ORVIK_AUTH_API void orvik_auth_ldap_free_bases(orvik_auth_ldap_base *bases);
ORVIK_AUTH_API void orvik_auth_ldap_free_entries(orvik_auth_ldap_entry *entries);
ORVIK_AUTH_API void orvik_auth_ldap_free_tree_nodes(orvik_auth_ldap_tree_node *nodes);
ORVIK_AUTH_API void orvik_auth_ldap_free_ou_roles(orvik_auth_ldap_ou_role *grants);
ORVIK_AUTH_API void orvik_auth_ldap_free_grants(orvik_auth_ldap_grant *grants);
ORVIK_AUTH_API void orvik_auth_ldap_free_group_mappings(orvik_auth_ldap_group_mapping *mappings);
ORVIK_AUTH_API void orvik_auth_ldap_free_group_members(orvik_auth_ldap_group_member *members);

#ifdef __cplusplus
}
#endif

#endif /* ORVIK_AUTH_H */
