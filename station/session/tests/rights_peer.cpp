// A second station on the same authentication database, in a process of its own: signs the named
// administrator in and takes the station's use command from the administrators' role.
// Usage: session_rights_peer <auth.db> <user> <password>; exit 0 when the command was taken.
#include <orvik_auth.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    if (orvik_auth_init(argv[1]) != 0)
        return 3;
    orvik_auth_session *admin = nullptr;
    int rc = orvik_auth_authenticate(argv[2], argv[3], ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &admin);
    if (rc == 0) {
        orvik_auth_role *roles = nullptr;
        int count = 0;
        std::string roleId;
        rc = orvik_auth_role_list(admin, &roles, &count);
        for (int i = 0; rc == 0 && i < count; ++i)
            if (std::strcmp(roles[i].role_name, "Administrator") == 0)
                roleId = roles[i].role_id;
        orvik_auth_role_list_free(roles, roles ? count : 0);
        if (rc == 0)
            rc = roleId.empty() ? ORVIK_AUTH_ERR_NOT_FOUND
                                : orvik_auth_role_revoke_cmd_permission(admin, roleId.c_str(), "halvo_station", "1");
        orvik_auth_logout(admin);
    }
    orvik_auth_cleanup();
    if (rc != 0)
        std::fprintf(stderr, "session_rights_peer: %d\n", rc);
    return rc == 0 ? 0 : 1;
}
