// The directory: sources, browsing, search, details, import and container grants.
#include "DirectoryWork.h"

#include "AuthWorker.h"

#include <QHash>

#include <cstring>

#include <openssl/crypto.h>

namespace sorvane {

namespace {

// Size of each connection test's message buffer; the buffers are zero-initialised, so whatever the
// library leaves unwritten stays zero and the answer's detail holds only what it wrote.
constexpr size_t kTestMessageSize = 256;

// Trail target of a source change or denial. saveSource passes the source's name and
// deleteLdapSource its numeric id, so one source can appear under either form, e.g. "source:3".
QString sourceTarget(const QString &source)
{
    return QStringLiteral("source:%1").arg(source);
}

// Trail target of a container grant, built the same way by importLdapGroup and
// deleteGroupMappings: container "ou=Lab" with role "Analyst" gives "ou:ou=Lab role:Analyst".
QString grantTarget(const QString &ouDn, const QString &roleName)
{
    return QStringLiteral("ou:%1 role:%2").arg(ouDn, roleName);
}

// Fills a zeroed source record from the value. A server address, a DN, the search filter or the
// password that does not fit its field is refused (ORVIK_AUTH_ERR_INVALID_ARG) rather than cut: a
// cut one would name another server, entry or account, or a filter that selects other persons. The
// name is only a label and is cut to its field.
int toSourceRecord(const LdapSource &s, const SecretText &password, bool withId, orvik_auth_ldap_source &rec)
{
    // Zeroing first leaves every field not written below at zero, the id of an add included, and
    // puts the password's terminating zero in place before the memcpy.
    rec = orvik_auth_ldap_source{};
    if (!writeWholeFieldText(rec.server_uri, s.serverUri) || !writeWholeFieldText(rec.base_dn, s.baseDn)
        || !writeWholeFieldText(rec.bind_dn_template, s.bindDnTemplate)
        || !writeWholeFieldText(rec.search_filter, s.searchFilter)
        || !writeWholeFieldText(rec.admin_bind_dn, s.adminBindDn))
        return ORVIK_AUTH_ERR_INVALID_ARG;
    // The >= keeps one byte for the terminator. For a field of n bytes, a password of n-1 bytes
    // fits and one of n is refused. The other fields may already be written when this returns.
    if (password.size() >= sizeof rec.admin_password)
        return ORVIK_AUTH_ERR_INVALID_ARG;
    // The secret's raw bytes are copied as they are, without any text conversion.
    std::memcpy(rec.admin_password, password.constData(), password.size());
    // Only an update carries the id; saveSource passes withId false for an add, which leaves it
    // zero.
    if (withId)
        rec.id = s.id;
    // Unlike the fields checked above, the name is cut to its field rather than refused.
    writeFieldText(rec.name, sizeof rec.name, s.name);
    rec.use_tls = s.useTls ? 1 : 0;
    rec.timeout_seconds = s.timeoutSeconds;
    rec.is_active = s.isActive ? 1 : 0;
    return 0;
}

// Turns a listed library row into a LdapSource, each text field read back with readFieldText.
LdapSource toLdapSource(const orvik_auth_ldap_source &rec)
{
    LdapSource s;
    s.id = rec.id;
    s.name = readFieldText(rec.name);
    s.serverUri = readFieldText(rec.server_uri);
    s.baseDn = readFieldText(rec.base_dn);
    s.bindDnTemplate = readFieldText(rec.bind_dn_template);
    s.searchFilter = readFieldText(rec.search_filter);
    s.adminBindDn = readFieldText(rec.admin_bind_dn);
    // adminPassword stays empty: a list never carries one.
    s.useTls = rec.use_tls != 0;
    s.timeoutSeconds = rec.timeout_seconds;
    s.isActive = rec.is_active != 0;
    return s;
}

LdapTreeNode toLdapTreeNode(const orvik_auth_ldap_tree_node &rec)
{
    LdapTreeNode node;
    node.dn = readFieldText(rec.dn);
    node.name = readFieldText(rec.name);
    // A person only when is_person is exactly 1; any other value makes a container. hasChildren
    // follows is_container on its own, so the two flags are not tied together.
    node.kind = rec.is_person == 1 ? DirectoryNodeKind::Person : DirectoryNodeKind::Container;
    node.hasChildren = rec.is_container != 0;
    node.username = readFieldText(rec.username);
    node.displayName = readFieldText(rec.display_name);
    node.mail = readFieldText(rec.mail);
    return node;
}

LdapGroupMapping toGroupMapping(const orvik_auth_ldap_group_mapping &rec)
{
    LdapGroupMapping m;
    m.ouDn = readFieldText(rec.ou_dn);
    m.roleName = readFieldText(rec.role_name);
    m.recursive = rec.is_recursive != 0;
    m.relation = rec.relation;
    m.createdBy = readFieldText(rec.created_by);
    m.createdAt = rec.created_at;
    return m;
}

LdapGroupMember toGroupMember(const orvik_auth_ldap_group_member &rec)
{
    LdapGroupMember m;
    m.userId = readFieldText(rec.user_id);
    m.username = readFieldText(rec.username);
    m.fullName = readFieldText(rec.full_name);
    m.ldapDn = readFieldText(rec.ldap_dn);
    m.createdAt = rec.created_at;
    m.lastLoginAt = rec.last_login_at;
    return m;
}

LdapEntry toLdapEntry(const orvik_auth_ldap_entry &rec)
{
    LdapEntry e;
    e.dn = readFieldText(rec.dn);
    e.username = readFieldText(rec.username);
    e.displayName = readFieldText(rec.display_name);
    e.mail = readFieldText(rec.mail);
    e.department = readFieldText(rec.department);
    // Mirrors exists_locally, the same flag loadDetails reads to decide whether a person counts as
    // imported.
    e.imported = rec.exists_locally != 0;
    return e;
}

// Container and role of a grant, for naming it in the trail after it is gone.
struct GrantName
{
    // Both stay empty for an id missing from the list read in deleteGroupMappings; an empty ouDn
    // is what makes it fall back to "mapping:<id>".
    QString ouDn;
    QString roleName;
};

} // namespace

// Directory sources.

LdapSourcesAnswer DirectoryWork::loadSources(bool onlyActive)
{
    LdapSourcesAnswer a;
    // Without a session the answer carries kNoSession and an empty list, and no library call is
    // made.
    int code = kNoSession;
    if (core.session()) {
        orvik_auth_ldap_source *rows = nullptr;
        int count = 0;
        code = orvik_auth_ldap_source_list(core.session(), onlyActive ? 1 : 0, &rows, &count);
        if (code == 0)
            a.sources = convertAll<LdapSource>(rows, count, toLdapSource);
        // Called whether or not the list call succeeded, with whatever rows holds, nullptr if the
        // library never set it.
        orvik_auth_ldap_free_sources(rows);
    }
    a.outcome = authOutcome(code);
    return a;
}

LdapSourceOpAnswer DirectoryWork::saveSource(LdapSourceOp op, const LdapSource &s, const SecretText &adminPassword)
{
    const SecretUse use(adminPassword);
    const bool add = op == LdapSourceOp::Add;
    // The gate first, as the library keeps it: a refused caller learns nothing of his arguments.
    int code = core.session() ? core.requireAdmin() : kNoSession;
    if (code == 0) {
        orvik_auth_ldap_source rec;
        // A field that does not fit gives ORVIK_AUTH_ERR_INVALID_ARG; the library is then not
        // called and the code goes on to logIfDenied and the answer like any other refusal.
        code = toSourceRecord(s, adminPassword, !add, rec);
        if (code == 0)
            code = core.changeWithEvent(
                [&] {
                    // The lambdas capture rec and s by reference; both live until changeWithEvent
                    // returns, as rec is declared in this block.
                    return add ? orvik_auth_ldap_source_add(core.session(), &rec, nullptr)
                               : orvik_auth_ldap_source_update(core.session(), &rec);
                },
                [&] {
                    // An add and an update share one builder; the event names the source by its
                    // name and carries its server address.
                    return AuthWorker::AdminEvent{add ? QStringLiteral("LDAP_SOURCE_ADD")
                                                      : QStringLiteral("LDAP_SOURCE_UPDATE"),
                                                  sourceTarget(s.name), QString(), s.serverUri,
                                                  add ? QStringLiteral("新增域源") : QStringLiteral("更新域源")};
                });
        // Wipes the copied password from the stack record once it has been used, whether
        // toSourceRecord or the change succeeded or not.
        OPENSSL_cleanse(rec.admin_password, sizeof rec.admin_password);
    }
    // Called with every code, 0 and kNoSession included, so which of them are logged is left to
    // logIfDenied.
    core.logIfDenied(code, add ? QStringLiteral("LDAP_SOURCE_ADD") : QStringLiteral("LDAP_SOURCE_UPDATE"),
                     sourceTarget(s.name));
    // The op is rebuilt from add, so any op other than Add is handled and answered as an update.
    return {add ? LdapSourceOp::Add : LdapSourceOp::Update, sessionOutcome(code)};
}

LdapSourceOpAnswer DirectoryWork::deleteLdapSource(int sourceId)
{
    int code = kNoSession;
    if (core.session())
        code = core.changeWithEvent([&] { return orvik_auth_ldap_source_delete(core.session(), sourceId); },
                                    [&] {
                                        // No source name is at hand here, so the event and the
                                        // denial name the source by its id.
                                        return AuthWorker::AdminEvent{QStringLiteral("LDAP_SOURCE_DELETE"),
                                                                      sourceTarget(QString::number(sourceId)),
                                                                      QString(), QString(), QStringLiteral("删除域源")};
                                    });
    core.logIfDenied(code, QStringLiteral("LDAP_SOURCE_DELETE"), sourceTarget(QString::number(sourceId)));
    return {LdapSourceOp::Delete, sessionOutcome(code)};
}

LdapTestAnswer DirectoryWork::testLdapConnection(const QString &serverUri, bool useTls, const QString &adminBindDn,
                                                 const SecretText &adminPassword, int timeoutSeconds)
{
    const SecretUse use(adminPassword);
    // A bind test answers whether a password is right: only a signed-in administrator may ask.
    char message[kTestMessageSize] = {};
    // The gate is requireAdmin's code alone; on a refusal the message stays zero and the detail
    // empty.
    int code = core.requireAdmin();
    if (code == 0) {
        const QByteArray uri = serverUri.toUtf8();
        const QByteArray bindDn = adminBindDn.toUtf8();
        // uri and bindDn keep their UTF-8 buffers alive through the call; an empty password goes
        // to the library as a null pointer rather than an empty string.
        code = orvik_auth_ldap_test_connection_tls(uri.constData(), useTls ? 1 : 0, optionalText(bindDn),
                                                   adminPassword.isEmpty() ? nullptr : adminPassword.constData(),
                                                   timeoutSeconds, message, sizeof message);
    }
    // The message is read on failure too, so a failed test still carries the library's own text.
    return {authOutcome(code), readFieldText(message)};
}

LdapTestAnswer DirectoryWork::testSource(int sourceId)
{
    char message[kTestMessageSize] = {};
    int code = kNoSession;
    // Only a session is checked here, not administrator rights as testLdapConnection requires.
    if (core.session())
        code = orvik_auth_ldap_test_source(core.session(), sourceId, message, sizeof message);
    return {authOutcome(code), readFieldText(message)};
}

// Browsing, search and details.

LdapChildrenAnswer DirectoryWork::browseChildren(int sourceId, const QString &parentDn)
{
    LdapChildrenAnswer result;
    // The requested parent is echoed into the answer whatever the outcome, so a refusal still
    // names the node it was for.
    result.parentDn = parentDn;
    int code = kNoSession;
    if (core.session()) {
        const QByteArray parent = parentDn.toUtf8();
        orvik_auth_ldap_tree_node *rows = nullptr;
        int count = 0;
        // parent's buffer lives until the call returns; optionalText decides what an empty
        // parentDn becomes.
        code = orvik_auth_ldap_browse_children(core.session(), sourceId, optionalText(parent), &rows, &count);
        if (code == 0)
            result.nodes = convertAll<LdapTreeNode>(rows, count, toLdapTreeNode);
        orvik_auth_ldap_free_tree_nodes(rows);
    }
    result.outcome = authOutcome(code);
    return result;
}

LdapSearchAnswer DirectoryWork::searchUsers(int sourceId, const QString &keyword, int maxResults)
{
    LdapSearchAnswer result;
    int code = kNoSession;
    if (core.session()) {
        const QByteArray key = keyword.toUtf8();
        orvik_auth_ldap_entry *rows = nullptr;
        int count = 0;
        // maxResults is passed through unchecked; any limit on it is the library's.
        code = orvik_auth_ldap_search_users(core.session(), sourceId, optionalText(key), maxResults, &rows, &count);
        if (code == 0)
            result.entries = convertAll<LdapEntry>(rows, count, toLdapEntry);
        orvik_auth_ldap_free_entries(rows);
    }
    result.outcome = authOutcome(code);
    return result;
}

LdapDetails DirectoryWork::loadDetails(int sourceId, const QString &dn, const QString &name, bool isUser)
{
    LdapDetails result;
    // Starts as success, so a container, or a person without a name, answers ok with only the DN
    // filled in.
    result.outcome = authOutcome(0);
    if (!core.session()) {
        result.outcome = authOutcome(kNoSession);
    } else if (!isUser || name.isEmpty()) {
        // A container, or a person without a name: nothing to look up.
        result.entry.dn = dn;
    } else {
        orvik_auth_ldap_entry rec{};
        // Without a DN the person is looked up by name, otherwise by DN; the DN wins when both are
        // given.
        const int code
            = dn.isEmpty()
                  ? orvik_auth_ldap_get_user_info(core.session(), sourceId, name.toUtf8().constData(), &rec)
                  : orvik_auth_ldap_get_user_info_by_dn(core.session(), sourceId, dn.toUtf8().constData(), &rec);
        result.outcome = authOutcome(code);
        if (code == 0)
            result.entry = toLdapEntry(rec);

        // The person's shadow user by the import's own rule (any letter case of the name, or the
        // DN); one that was deleted still counts as imported, as the import refuses the person.
        result.shadow.exists = code == 0 && rec.exists_locally != 0;
        // Read only on success; otherwise userId stays empty and no user lookup follows.
        const QByteArray userId = code == 0 ? QByteArray(rec.shadow_user_id) : QByteArray();
        orvik_auth_user *user = nullptr;
        // A failed lookup leaves the shadow's fields empty while exists may still be true, as for
        // a shadow user that was deleted.
        if (!userId.isEmpty() && orvik_auth_user_get(core.session(), userId.constData(), &user) == 0 && user) {
            LdapShadowUser &shadow = result.shadow;
            shadow.userId = readFieldText(user->user_id);
            shadow.fullName = readFieldText(user->full_name);
            shadow.email = readFieldText(user->email);
            shadow.status = UserStatus(user->status);
            shadow.lastLoginAt = user->last_login_at;
            shadow.createdAt = user->created_at;
        }
        // Reached whether or not the get succeeded, with user still nullptr if it never set one.
        orvik_auth_user_destroy(user);

        // A failed resolve leaves permissionsResolved false and permissions as they were, and does
        // not change the outcome.
        if (!result.shadow.userId.isEmpty()) {
            uint32_t rights = 0;
            if (orvik_auth_ldap_resolve_permissions(core.session(), result.shadow.userId.toUtf8().constData(), &rights)
                == 0) {
                result.shadow.permissions = rights;
                result.shadow.permissionsResolved = true;
            }
        }
    }
    return result;
}

// Import and container grants.

LdapUserImportAnswer DirectoryWork::importLdapUser(int sourceId, const LdapEntry &entry, const QString &roleName)
{
    LdapUserImportAnswer result;
    result.username = entry.username;
    // Administrator rights are checked before any of the entry's fields, as in saveSource.
    int code = core.session() ? core.requireAdmin() : kNoSession;
    if (code == 0) {
        orvik_auth_ldap_entry rec{};
        // The name and the DN make the user's identity and place its grants, and the display name
        // and the address are stored in the user: cut, they would name another person, container or
        // mailbox. The department is only shown, never stored.
        if (!writeWholeFieldText(rec.dn, entry.dn) || !writeWholeFieldText(rec.username, entry.username)
            || !writeWholeFieldText(rec.display_name, entry.displayName)
            || !writeWholeFieldText(rec.mail, entry.mail)) {
            code = ORVIK_AUTH_ERR_INVALID_ARG;
        } else {
            // The department alone is cut to its field instead of refused.
            writeFieldText(rec.department, sizeof rec.department, entry.department);
            const QByteArray role = roleName.toUtf8();
            // Zeroed and handed to the library with its size; the event builder reads the new id
            // from it.
            char newId[65] = {};
            code = core.changeWithEvent(
                [&] {
                    return orvik_auth_ldap_import_user(core.session(), sourceId, &rec, optionalText(role), newId,
                                                       sizeof newId);
                },
                [&] {
                    return AuthWorker::AdminEvent{QStringLiteral("USER_CREATE"),
                                                  QStringLiteral("user:%1").arg(entry.username), QString(),
                                                  readFieldText(newId), QStringLiteral("从域导入用户")};
                });
            // The import is all or nothing, and so is it with its event: only 0 has a user to name.
            if (code == 0)
                result.userId = readFieldText(newId);
        }
    }
    // Called with every code; the denial names the user by the entry's username, as the event
    // does.
    core.logIfDenied(code, QStringLiteral("USER_CREATE"), QStringLiteral("user:%1").arg(entry.username));
    result.outcome = sessionOutcome(code);
    return result;
}

LdapGroupImportAnswer DirectoryWork::importLdapGroup(int sourceId, const QString &ouDn, const QStringList &roleNames,
                                                     bool recursive)
{
    LdapGroupImportAnswer result;
    result.ouDn = ouDn;
    // Stays 0 when every role was granted or had been granted before.
    int code = 0;
    QStringList details;
    if (!core.session()) {
        code = kNoSession;
    } else if (ouDn.isEmpty() || roleNames.isEmpty()) {
        // An empty container or role list tries nothing and changes no count.
        code = ORVIK_AUTH_ERR_INVALID_ARG;
    } else {
        const QByteArray ou = ouDn.toUtf8();
        int lastFailure = 0;
        for (const QString &roleName : roleNames) {
            // A trail that stopped the station has ended the session: the grants after it are not tried.
            if (lastFailure == kTrailDown) {
                // Counted as refused but neither logged nor named in detail, so detail can list
                // fewer roles than mappingFailed counts.
                ++result.mappingFailed;
                continue;
            }
            const int rc = core.changeWithEvent(
                [&] {
                    // The temporary from roleName.toUtf8() lives until the library call returns.
                    return orvik_auth_ldap_ou_role_add(core.session(), sourceId, ou.constData(),
                                                       roleName.toUtf8().constData(), recursive ? 1 : 0);
                },
                [&] {
                    return AuthWorker::AdminEvent{QStringLiteral("LDAP_OU_ROLE_ADD"), grantTarget(ouDn, roleName),
                                                  QString(), ouDn,
                                                  recursive ? QStringLiteral("含子容器") : QStringLiteral("仅本容器")};
                });
            if (rc == 0) {
                ++result.mappingOk;
            } else if (rc == ORVIK_AUTH_ERR_EXISTS) {
                ++result.mappingOk; // granted already: the container has the role, nothing changed
            } else {
                ++result.mappingFailed;
                core.logIfDenied(rc, QStringLiteral("LDAP_OU_ROLE_ADD"), grantTarget(ouDn, roleName));
                // Each refusal adds its role with its code, e.g. "Analyst (-5)".
                details << QStringLiteral("%1 (%2)").arg(roleName, QString::number(rc));
                lastFailure = rc;
            }
        }
        // The outcome is the last refusal's. Example: A refused with -3, B granted, C refused with
        // -7 gives mappingOk 1, mappingFailed 2, code -7 and detail "A (-3), C (-7)".
        if (result.mappingFailed > 0)
            code = lastFailure;
    }
    result.outcome = sessionOutcome(code);
    result.detail = details.join(QStringLiteral(", "));
    return result;
}

LdapGroupDetails DirectoryWork::ldapGroupDetails(int sourceId, const QString &ouDn)
{
    LdapGroupDetails result;
    // Starts as success; only a failing library call other than ORVIK_AUTH_ERR_NOT_FOUND replaces
    // it.
    result.outcome = authOutcome(0);
    result.ouDn = ouDn;
    if (!core.session()) {
        result.outcome = authOutcome(kNoSession);
    } else if (ouDn.isEmpty()) {
        result.outcome = authOutcome(ORVIK_AUTH_ERR_INVALID_ARG);
    } else {
        const QByteArray ou = ouDn.toUtf8();
        orvik_auth_ldap_group_mapping *mappings = nullptr;
        int count = 0;
        int rc = orvik_auth_ldap_group_mappings(core.session(), sourceId, ou.constData(), &mappings, &count);
        // ORVIK_AUTH_ERR_NOT_FOUND is taken as no grants: the list stays empty and the outcome ok.
        if (rc == 0)
            result.mappings = convertAll<LdapGroupMapping>(mappings, count, toGroupMapping);
        else if (rc != ORVIK_AUTH_ERR_NOT_FOUND)
            result.outcome = authOutcome(rc);
        orvik_auth_ldap_free_group_mappings(mappings);

        // Members are read only when the grants were; count is reused for them.
        if (result.outcome.ok()) {
            orvik_auth_ldap_group_member *members = nullptr;
            // Members of the whole subtree: a recursive grant reaches them all.
            rc = orvik_auth_ldap_group_members(core.session(), sourceId, ou.constData(), 1, &members, &count);
            if (rc == 0)
                result.members = convertAll<LdapGroupMember>(members, count, toGroupMember);
            else if (rc != ORVIK_AUTH_ERR_NOT_FOUND)
                result.outcome = authOutcome(rc);
            orvik_auth_ldap_free_group_members(members);
        }
    }
    return result;
}

MappingsDeleteAnswer DirectoryWork::deleteGroupMappings(const QList<int> &mappingIds)
{
    int code = kNoSession;
    int failed = 0;
    if (core.session()) {
        // Names of the grants for the trail, read before they go. A failed read only costs the
        // rows their names: they fall back to the id.
        QHash<int, GrantName> names;
        orvik_auth_ldap_ou_role *grants = nullptr;
        int count = 0;
        // A success that returns no array is skipped, so the loop never reads through a null
        // pointer.
        if (orvik_auth_ldap_ou_role_list(core.session(), 0, &grants, &count) == 0 && grants) {
            for (int i = 0; i < count; ++i)
                names.insert(grants[i].id, {readFieldText(grants[i].ou_dn), readFieldText(grants[i].role_name)});
        }
        orvik_auth_ldap_free_ou_roles(grants);

        // Reset from kNoSession so an empty id list answers success with failed 0.
        code = 0;
        for (const int id : mappingIds) {
            // A trail that stopped the station has ended the session: the grants after it stay.
            if (code == kTrailDown) {
                ++failed;
                continue;
            }
            // An id missing from the list gives a GrantName with both names empty.
            const GrantName name = names.value(id);
            const QString target
                = name.ouDn.isEmpty() ? QStringLiteral("mapping:%1").arg(id) : grantTarget(name.ouDn, name.roleName);
            // Each id is deleted on its own; a refusal does not stop the ids after it, unless it
            // is kTrailDown.
            const int rc = core.changeWithEvent([&] { return orvik_auth_ldap_ou_role_delete(core.session(), id); },
                                                [&] {
                                                    return AuthWorker::AdminEvent{QStringLiteral("LDAP_OU_ROLE_DELETE"),
                                                                                  target, name.roleName, QString(),
                                                                                  QStringLiteral("撤销组授权")};
                                                });
            if (rc != 0) {
                ++failed;
                // code keeps the last refusal; a later success does not reset it.
                code = rc;
                // The denial names the grant by its id even when its container and role are known,
                // unlike the event's target.
                core.logIfDenied(rc, QStringLiteral("LDAP_OU_ROLE_DELETE"), QStringLiteral("mapping:%1").arg(id));
            }
        }
    }
    return {sessionOutcome(code), failed};
}

} // namespace sorvane
