/* ldap_cycle.c — a directory user's first days through the public interface alone: the first
 * administrator configures directory sign-in; the person's first sign-in is refused for want of a
 * right but leaves the user "ldap:" + name behind; the administrator gives that user a role; the
 * person signs in, validates, finds the password is the directory's to change, and signs out.
 *
 * Usage: ldap_cycle <new database path> <server URI> <base DN> <bind template> <user> <password>.
 * The database must be new (no users yet), so the example never touches a real installation. */
#include "orvik_auth.h"

#include <stdio.h>
#include <string.h>

static const char *const kAdmin = "admin";
static const char *const kAdminPassword = "First#Admin1";

static int failed;

/* Prints the step and whether it answered as expected. */
static int expect(const char *step, int rc, int want) {
    if (rc == want) {
        printf("ok    %s\n", step);
        return 1;
    }
    printf("FAIL  %s: answered %d, expected %d\n", step, rc, want);
    failed = 1;
    return 0;
}

/* Gives the directory user a role holding the read right, as the administrator. */
static int grant_read(orvik_auth_session *admin, const char *user) {
    orvik_auth_role *role = NULL;
    char user_id[sizeof admin->user_id];
    int rc;
    if (strlen(user) + 5 >= sizeof user_id) return ORVIK_AUTH_ERR_INVALID_ARG;
    snprintf(user_id, sizeof user_id, "ldap:%s", user);
    rc = orvik_auth_role_create(admin, "Directory readers", "read only", ORVIK_AUTH_PERM_READ, &role);
    if (rc != 0) return rc;
    rc = orvik_auth_user_assign_role(admin, user_id, role->role_id);
    orvik_auth_role_destroy(role);
    return rc;
}

static int run(const char *uri, const char *base_dn, const char *bind_template, const char *user,
               const char *password) {
    orvik_auth_session *admin = NULL;
    orvik_auth_session *session = NULL;
    int type = -1;

    if (!expect("create the first administrator", orvik_auth_create_initial_admin(kAdmin, kAdminPassword), 0)) {
        return 1;
    }
    if (!expect("administrator signs in",
                orvik_auth_authenticate(kAdmin, kAdminPassword, ORVIK_AUTH_TYPE_LOCAL, NULL, "ldap_cycle", &admin),
                0)) {
        return 1;
    }
    expect("directory sign-in not yet configured", orvik_auth_ldap_is_enabled(), 0);
    expect("a template with two slots is refused", orvik_auth_ldap_configure(uri, base_dn, "uid=%s,ou=%s"),
           ORVIK_AUTH_ERR_INVALID_ARG);
    if (!expect("configure directory sign-in", orvik_auth_ldap_configure(uri, base_dn, bind_template), 0)) return 1;
    expect("directory sign-in configured", orvik_auth_ldap_is_enabled(), 1);

    expect("resolve the sign-in type", orvik_auth_resolve_auth_type(user, &type), 0);
    expect("the name belongs to the directory", type, ORVIK_AUTH_TYPE_LDAP);
    expect("a wrong password is refused", orvik_auth_authenticate(user, "not-the-password", type, NULL, NULL, &session),
           ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    expect("first sign-in: no right yet", orvik_auth_authenticate(user, password, type, NULL, NULL, &session),
           ORVIK_AUTH_ERR_PERMISSION_DENIED);
    expect("the administrator grants a role", grant_read(admin, user), 0);

    if (!expect("the directory user signs in",
                orvik_auth_authenticate(user, password, type, "127.0.0.1", "ldap_cycle", &session), 0)) {
        orvik_auth_logout(admin);
        return 1;
    }
    printf("      signed in as %s (%s)\n", session->username, session->user_id);
    expect("validate the session", orvik_auth_session_validate(session), 0);
    expect("holds the read right", orvik_auth_check_permission(session, ORVIK_AUTH_PERM_READ), 0);
    expect("does not administer", orvik_auth_check_permission(session, ORVIK_AUTH_PERM_ADMIN),
           ORVIK_AUTH_ERR_PERMISSION_DENIED);
    expect("the password is the directory's to change",
           orvik_auth_change_password(session, password, "New#Secret12", "New#Secret12"), ORVIK_AUTH_ERR_NOT_SUPPORTED);
    if (!expect("sign out", orvik_auth_logout(session), 0)) orvik_auth_session_destroy(session);
    if (!expect("administrator signs out", orvik_auth_logout(admin), 0)) orvik_auth_session_destroy(admin);
    return failed;
}

int main(int argc, char **argv) {
    int rc;
    if (argc != 7) {
        fprintf(stderr, "usage: %s <new database path> <server URI> <base DN> <bind template> <user> <password>\n",
                argv[0]);
        return 2;
    }
    printf("liborvik_auth %s\n", orvik_auth_get_version());
    if (!expect("open the database", orvik_auth_init(argv[1]), 0)) return 1;
    if (!expect("the database is new", orvik_auth_needs_setup(), 1)) {
        orvik_auth_cleanup();
        return 1;
    }
    rc = run(argv[2], argv[3], argv[4], argv[5], argv[6]);
    orvik_auth_cleanup();
    return rc != 0 ? 1 : 0;
}
