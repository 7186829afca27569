/* orvik_auth.h — users, roles, permission sets and sessions of the halvo station.
 *
 * A flat C interface: every function that returns int answers 0 or a negative ORVIK_AUTH_ERR_*
 * code (predicates answer 1 or 0). Text is NUL-terminated UTF-8 in fixed-size arrays; a longer value
 * is cut at a character boundary to fit the field with its NUL. Times are seconds since
 * 1970-01-01 UTC, 0 meaning never. Records handed out through out-parameters are the caller's and are
 * released with the matching function below, which wipes them first. The library takes no locks: call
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

/* Result codes. */
#define ORVIK_AUTH_OK 0
#define ORVIK_AUTH_ERR_GENERAL (-1)            /* provider registry full; other general failures */
#define ORVIK_AUTH_ERR_NOT_SUPPORTED (-2)      /* the provider does not offer the operation */
#define ORVIK_AUTH_ERR_INVALID_ARG (-3)        /* missing argument, value out of range, policy not met */
#define ORVIK_AUTH_ERR_NO_MEMORY (-4)          /* an allocation failed */
#define ORVIK_AUTH_ERR_NOT_INITIALIZED (-5)    /* library or database not open, or no such provider */
#define ORVIK_AUTH_ERR_EXISTS (-6)             /* a unique or foreign-key constraint refused the row */
#define ORVIK_AUTH_ERR_NOT_FOUND (-7)          /* no such user, role, session, setting or request */
#define ORVIK_AUTH_ERR_BAD_CREDENTIALS (-8)    /* unknown user, wrong password or unusable account */
#define ORVIK_AUTH_ERR_LOCKED (-9)             /* the account is locked */
#define ORVIK_AUTH_ERR_SESSION_INVALID (-10)   /* session revoked, expired, or its user no longer fits */
#define ORVIK_AUTH_ERR_PERMISSION_DENIED (-11) /* a right or command permission is missing */
#define ORVIK_AUTH_ERR_DATABASE (-12)          /* a statement failed to prepare or to complete */
#define ORVIK_AUTH_ERR_CRYPTO (-13)            /* random source, hashing, key derivation or cipher failed */
#define ORVIK_AUTH_ERR_RECOVERY_EXPIRED (-20)  /* recovery request expired or cancelled */
#define ORVIK_AUTH_ERR_RECOVERY_USED (-21)     /* recovery request already used */
#define ORVIK_AUTH_ERR_RECOVERY_ATTEMPTS (-22) /* recovery request blocked after three wrong codes */
#define ORVIK_AUTH_ERR_RECOVERY_CODE (-23)     /* wrong recovery auth code */
#define ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED (-30)   /* directory sign-in has no configuration */
#define ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND (-31) /* directory source not found */
#define ORVIK_AUTH_ERR_LDAP_NO_ADMIN_DN (-32)      /* directory source has no administrator bind name */
#define ORVIK_AUTH_ERR_LDAP_CONNECT (-33)          /* directory connection failed */
#define ORVIK_AUTH_ERR_LDAP_BIND (-34)             /* directory administrator or test bind failed */
#define ORVIK_AUTH_ERR_LDAP_SEARCH (-35)           /* directory search failed or found nothing */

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
    char user_id[65];           /* UUID text for local users, "ldap:" plus the name for directory users */
    char username[64];          /* unique among users that are not deleted */
    char full_name[128];
    char email[128];            /* empty when none */
    char password_hash[128];
    int32_t auth_type;          /* ORVIK_AUTH_TYPE_* */
    char auth_provider[128];    /* "local" or "ldap" */
    int32_t status;             /* ORVIK_AUTH_USER_* */
    int64_t created_at;
    char created_by[65];
    int64_t modified_at;
    char modified_by[65];
    int64_t last_login_at;
    int32_t failed_login_count;
    int64_t password_expires_at; /* 0: never */
    int32_t must_change_password;
    int32_t password_expired;    /* set only in the record a sign-in produces */
} orvik_auth_user;

/* One sign-in session, owned by the caller and refreshed in place by validation. */
typedef struct orvik_auth_session {
    char session_id[65];        /* 64 lower-case hex digits */
    char user_id[65];
    char username[64];
    int32_t auth_type;          /* selects the provider for every later call on the session */
    int64_t created_at;
    int64_t expires_at;         /* moved forward by every successful validation */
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
    char server_uri[256];        /* "ldap://" or "ldaps://" (TLS exactly for ldaps) */
    char base_dn[512];
    char bind_dn_template[512];  /* sign-in bind name with one "%s" */
    char search_filter[256];
    char admin_bind_dn[512];
    char admin_password[256];
    int32_t use_tls;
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
    int32_t search_scope;        /* 1 one level, 2 subtree */
    char search_filter[256];     /* replaces the source's filter for this base */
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
    char role_name[128];         /* empty when the role row is missing */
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
    int64_t last_login_at;       /* 0 when never signed in */
} orvik_auth_ldap_group_member;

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

#ifdef __cplusplus
}
#endif

#endif /* ORVIK_AUTH_H */
