// auth_ldap_schema — reads whether a server's schema knows the class computer, and builds the
// person filters accordingly.
#include "auth_ldap_schema.h"

#include "auth_ldap_conn.h"

#include <ldap.h>
#include <ldap_schema.h>
#include <strings.h>

#include <map>

namespace {

constexpr char kComputerClass[] = "computer";
constexpr char kPersonClasses[] =
    "(|(objectClass=inetOrgPerson)(objectClass=organizationalPerson)(objectClass=posixAccount))";
constexpr char kNoComputer[] = "(!(objectClass=computer))";
constexpr char kBrowseClasses[] =
    "(objectClass=organizationalUnit)(objectClass=container)(objectClass=organizationalRole)"
    "(objectClass=group)(objectClass=groupOfNames)(objectClass=groupOfUniqueNames)(objectClass=posixGroup)"
    "(objectClass=inetOrgPerson)(objectClass=posixAccount)";

// By server URI: whether its person filters leave computer accounts out.
std::map<std::string, bool> g_excludes;

// Whether one objectClasses value (RFC 4512 ObjectClassDescription) names the class; the client
// library's own parser reads it, leniently, as servers write their schema loosely.
bool names_class(const berval *value, const char *name) {
    const std::string text(value->bv_val, value->bv_len);
    int code = 0;
    const char *end = nullptr;
    LDAPObjectClass *oc = ldap_str2objectclass(text.c_str(), &code, &end, LDAP_SCHEMA_ALLOW_ALL);
    if (oc == nullptr) return false;
    bool named = false;
    for (char **n = oc->oc_names; n != nullptr && *n != nullptr && !named; ++n) named = strcasecmp(*n, name) == 0;
    ldap_objectclass_free(oc);
    return named;
}

// Reads the subschema entry's classes: 1 when one is the class, 0 when none is, -1 when they cannot
// be read; *rc gets the search's code.
int subschema_knows(LDAP *ld, const std::string &subschema_dn, int timeout_seconds, const char *name, int *rc) {
    const char *attrs[] = {"objectClasses", nullptr};
    LDAPMessage *res = nullptr;
    int64_t ms = 0;
    *rc = timed_search(ld, subschema_dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=subschema)", attrs, timeout_seconds, 1,
                       &res, &ms);
    LDAPMessage *entry = *rc == LDAP_SUCCESS && res != nullptr ? ldap_first_entry(ld, res) : nullptr;
    berval **values = entry != nullptr ? ldap_get_values_len(ld, entry, "objectClasses") : nullptr;
    int known = values != nullptr ? 0 : -1;
    for (int i = 0; values != nullptr && values[i] != nullptr && known == 0; ++i)
        if (names_class(values[i], name)) known = 1;
    ldap_value_free_len(values);
    ldap_msgfree(res);
    return known;
}

}  // namespace

int dir_schema_excludes_computers(LDAP *ld, const char *server_uri, int timeout_seconds, bool *exclude) {
    *exclude = false;
    const auto known = g_excludes.find(server_uri);
    if (known != g_excludes.end()) {
        *exclude = known->second;
        return LDAP_SUCCESS;
    }
    const char *attrs[] = {"subschemaSubentry", "supportedCapabilities", nullptr};
    LDAPMessage *res = nullptr;
    int64_t ms = 0;
    const int rc = timed_search(ld, "", LDAP_SCOPE_BASE, kRootDseFilter, attrs, timeout_seconds, 1, &res, &ms);
    LDAPMessage *entry = rc == LDAP_SUCCESS && res != nullptr ? ldap_first_entry(ld, res) : nullptr;
    if (entry == nullptr) {
        ldap_msgfree(res);
        // A root DSE the account may not read says nothing: the filters go without the exclusion,
        // which no server evaluates to Undefined, and the next request asks again.
        return rc;
    }
    char subschema[512] = {};
    const bool named = dir_read_attr(ld, entry, "subschemaSubentry", subschema, sizeof subschema);
    const bool active_directory = dir_root_dse_names_active_directory(ld, entry);
    ldap_msgfree(res);
    int read_rc = LDAP_SUCCESS;
    const int knows = named ? subschema_knows(ld, subschema, timeout_seconds, kComputerClass, &read_rc) : -1;
    // A server that went silent or away meanwhile has said nothing of its schema.
    if (is_dead(read_rc) || read_rc == LDAP_TIMEOUT) return read_rc;
    *exclude = knows == 1 || (knows < 0 && active_directory);
    g_excludes[server_uri] = *exclude;
    return LDAP_SUCCESS;
}

void dir_schema_forget() { g_excludes.clear(); }

std::string dir_person_filter(bool exclude) {
    return exclude ? std::string("(&") + kPersonClasses + kNoComputer + ")" : std::string(kPersonClasses);
}

std::string dir_person_by_name_filter(bool exclude, const char *escaped_name) {
    const std::string name = escaped_name;
    return "(&" + dir_person_filter(exclude) + "(|(sAMAccountName=" + name + ")(uid=" + name + ")))";
}

std::string dir_browse_filter(bool exclude) {
    return std::string("(|") + kBrowseClasses +
           (exclude ? "(&(objectClass=organizationalPerson)" + std::string(kNoComputer) + ")"
                    : std::string("(objectClass=organizationalPerson)")) +
           ")";
}
