/* local_cycle.c — the whole life of a local account through the public interface alone: open a
 * new database, create the first administrator, sign in, validate, change the password, read the
 * rights, sign out, and sign in again with the new password.
 *
 * Usage: local_cycle <database path>. The database must be new (no users yet), so the example
 * can never touch the accounts of a real installation. */
#include "orvik_auth.h"

#include <stdio.h>

static const char *const kAdmin = "admin";
static const char *const kFirstPassword = "First#Admin1";
static const char *const kNewPassword = "Second#Admin2";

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

static int run(void) {
    orvik_auth_session *session = NULL;
    int type = -1;

    if (!expect("no user yet, setup needed", orvik_auth_needs_setup(), 1)) return 1;
    if (!expect("create the first administrator", orvik_auth_create_initial_admin(kAdmin, kFirstPassword), 0)) {
        return 1;
    }
    expect("setup done", orvik_auth_needs_setup(), 0);

    expect("resolve the sign-in type", orvik_auth_resolve_auth_type(kAdmin, &type), 0);
    expect("the administrator is a local user", type, ORVIK_AUTH_TYPE_LOCAL);
    if (!expect("sign in", orvik_auth_authenticate(kAdmin, kFirstPassword, type, "127.0.0.1", "local_cycle", &session),
                0)) {
        return 1;
    }
    printf("      signed in as %s, session %.8s...\n", session->username, session->session_id);
    expect("validate the session", orvik_auth_session_validate(session), 0);
    expect("no password change required", orvik_auth_must_change_password(session), 0);

    expect("a mismatched confirmation is refused",
           orvik_auth_change_password(session, kFirstPassword, kNewPassword, kFirstPassword),
           ORVIK_AUTH_ERR_INVALID_ARG);
    expect("change the password", orvik_auth_change_password(session, kFirstPassword, kNewPassword, kNewPassword), 0);

    expect("holds the administer right", orvik_auth_check_permission(session, ORVIK_AUTH_PERM_ADMIN), 0);
    printf("      rights view 0x%08x\n", (unsigned)orvik_auth_get_permissions(session));

    if (expect("sign out", orvik_auth_logout(session), 0)) {
        session = NULL; /* freed by the library */
    } else {
        orvik_auth_session_destroy(session);
        session = NULL;
    }

    expect("the old password no longer signs in",
           orvik_auth_authenticate(kAdmin, kFirstPassword, type, NULL, NULL, &session), ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    if (expect("the new password signs in", orvik_auth_authenticate(kAdmin, kNewPassword, type, NULL, NULL, &session),
               0)) {
        expect("sign out again", orvik_auth_logout(session), 0);
    }
    return failed;
}

int main(int argc, char **argv) {
    int rc;
    if (argc != 2) {
        fprintf(stderr, "usage: %s <new database path>\n", argv[0]);
        return 2;
    }
    printf("liborvik_auth %s\n", orvik_auth_get_version());
    rc = orvik_auth_init(argv[1]);
    if (!expect("open the database", rc, 0)) return 1;
    rc = run();
    orvik_auth_cleanup();
    return rc != 0 ? 1 : 0;
}
