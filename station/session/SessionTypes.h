// Value types of the session bridge: plain copies of library records that travel between the
// worker thread and the interface. They hold no pointers into library memory and no behaviour.
#ifndef SORVANE_SESSIONTYPES_H
#define SORVANE_SESSIONTYPES_H

#include "Outcome.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <orvik_auth.h>

namespace sorvane {

// Refusals of SessionManager::exportAuditCsv, beside -1 for a target that could not be written.
inline constexpr int kExportStationFile = -40;   // one of the station's own files, or one of its folders
inline constexpr int kExportNotCsv = -41;        // an existing file whose name does not end in .csv
inline constexpr int kExportNotAFile = -42;      // a directory, a FIFO, a device, a link leading nowhere
inline constexpr int kExportProgramFolder = -43; // any other name in the program's folder or below it
inline constexpr int kExportStationFolder = -44; // any other name in another of the station's folders

// The answer of an operation whose audit event the trail could not write: the operation counts as
// failed, and SessionManager::trailFailed carries the trail's own code.
inline constexpr int kTrailDown = -50;

// The files of SessionManager::openStartupStores, and the permission declaration it imports once
// they are open (none when empty).
struct StartupStores
{
    QString authDb;
    QString auditDb;
    QString auditChainDb;
    QString auditChainKey;
    QString measurementChainDb;
    QString measurementChainKey;
    QString appName;
    QString declaration;
    // Imported only when the application has no active command in the database.
    bool declarationOnlyWithoutCommands = false;
    QString measurementDb; // none when empty: its identity is then neither read nor kept
    QString importMarker;  // the permission import's marker; none when empty
};

// The store whose records show that a station has been in use.
enum class StationRecords {
    None,
    AuditTrail,       // the audit trail holds events written in use
    MeasurementChain, // the measurement chain holds sealed measurements
};

// A store that start-up refuses because it does not belong with the others, and what shows it.
// Nothing was written when it is reported, and nothing after it is opened.
struct StoreRefusal
{
    enum Store {
        None, // every store belongs to the installation
        AuthDatabase,
        AuditTrail, // the trail's own database
        AuditChain,
        MeasurementChain,
        MeasurementDatabase,
    };
    enum Reason {
        Missing,         // missing or an empty file, while the station shows use
        Foreign,         // keeps another installation's identity
        WithoutIdentity, // keeps none, holding records, beside stores that keep one
        MarkerMissing,   // a chain holding records without its marker, in an installation with its identity
    };
    // What shows that the station has been in use, for a missing store.
    enum Evidence {
        NoEvidence,
        Accounts,           // the authentication database holds an account
        AuditRecords,       // the audit trail or its chain holds events written in use
        MeasurementRecords, // the measurement chain holds sealed measurements
        MeasurementRows,    // the measurement database holds results
        AuditMarker,        // the audit chain's marker of a kept head (evidenceFile)
        MeasurementMarker,  // the measurement chain's marker (evidenceFile)
        ImportMarker,       // the permission import's marker (evidenceFile)
    };
    Store store = None;
    Reason reason = Missing;
    QString file; // the store's file
    Evidence evidence = NoEvidence;
    QString evidenceFile;
    QString found;    // Foreign: the identity the store keeps
    QString expected; // Foreign: the installation's, as the other stores keep it

    bool refused() const { return store != None; }
};

// Answer of SessionManager::init, and the first answer of SessionManager::openStartupStores.
struct InitResult
{
    Outcome outcome{Library::Auth, 0};
    bool needsSetup = false; // no user exists yet: the first administrator must be created
    // Only from openStartupStores, with needsSetup: the records that make the missing accounts a
    // loss rather than a new installation. Nothing was opened or written then, and no other store
    // is opened after it.
    StationRecords recordsOfUse = StationRecords::None;
    // Only from openStartupStores: a store missing beside records or markers of use. Nothing was
    // written then, and no other store is opened after it.
    StoreRefusal refusal;
};

// Answer of a sign-in, and the new session of an unlock.
struct LoginResult
{
    Outcome outcome{Library::Auth, 0};
    quint32 permissions = 0; // 32-bit rights view of the new session
    QString username;        // after a refused sign-in the name as entered, after a refused unlock empty
    bool domainUser = false; // signed in through the directory provider
    // Holds the station's own command "1"; false also with a sign-in refused for lack of it.
    bool cmdPermitted = true;
    // With ORVIK_AUTH_ERR_BAD_CREDENTIALS: ORVIK_AUTH_DIR_STATE_* when the directory proved the password.
    int accountState = 0;
    // A local account whose password must be changed before anything else: handed out by an
    // administrator, or expired.
    bool passwordChangeDue = false;
};

// What an auditor notes of a chain that verified, to compare a later verification with: its newest
// sequence, the first 16 hex digits of that record's hash and the SHA-256 of its public key (DER).
struct ChainNote
{
    qlonglong sequence = 0;
    QString hash;
    QString keyFingerprint;
};

// What a verification of the records checked and, when it failed, where.
struct VerifyDetail
{
    enum Trail { NoTrail, AuditTrail, MeasurementData, Accounts };
    Trail trail = NoTrail;              // the trail of the failing record
    QString record;                     // the failing record: event time and action, or sample id and record id
    qlonglong auditRecords = 0;         // chain records of the audit trail checked
    qlonglong measurementRecords = 0;   // chain records of the measurement chain checked
    qlonglong measurementsCompared = 0; // stored measurements compared with their records
    ChainNote auditNote;                // of a passed verification: the audit chain
    ChainNote measurementNote;          // and the measurement chain, when it was checked
    QString damagedFile;                // the file SQLite's own check found damaged
};

// The state of an account, with the library's values (ORVIK_AUTH_USER_*); a stored value outside
// them is kept as it is.
enum class UserStatus : int {
    Active = ORVIK_AUTH_USER_ACTIVE,
    Locked = ORVIK_AUTH_USER_LOCKED,
    Disabled = ORVIK_AUTH_USER_DISABLED, // also a deleted account
    Expired = ORVIK_AUTH_USER_EXPIRED,
};

// Where the rights of a row of the user list come from.
enum class PermissionSource : int {
    Undetermined = -1, // a directory user's source could not be read
    None = 0,
    OwnRoles = 1,
    ContainerGrant = 2, // a container's grant, inherited; on a container row its own
};

// What an entry of a directory browse is.
enum class DirectoryNodeKind : int {
    Container = 0,
    Person = 1,
};

// A station event's kind and how it ended, with the values the trail stores; a stored value outside
// them is kept as it is.
enum class AuditEventType : int { Session = 1, Admin = 2 };
enum class AuditOutcome : int { Success = 0, Failure = 1, Denied = 2 };

// One row of the audit trail.
struct AuditEvent
{
    qint64 id = 0;
    QDateTime timestamp;
    QString username;
    QString action;
    QString target;
    QString oldValue;
    QString newValue;
    QString reason;
    // 0, neither kind, until it is filled from a row of the trail.
    AuditEventType eventType = AuditEventType(0);
    AuditOutcome outcome = AuditOutcome::Success;
};

// One row of the user list: a user, or a directory container that holds role grants.
struct UserInfo
{
    QString userId; // empty for a container row
    QString username;
    QString fullName; // for a container row its distinguished name
    QString email;
    UserStatus status = UserStatus::Active;
    bool domainUser = false;
    QDateTime createdAt;
    QDateTime lastLoginAt;
    QDateTime lockedUntil; // end of a lockout after failed sign-ins; invalid for none
    int loginCount = 0;
    QString groupName;
    QStringList roleNames;      // its own roles
    QStringList grantRoleNames; // the roles the grants of groupName give, when those count
    PermissionSource permissionSource = PermissionSource::Undetermined;
    bool isGroup = false;
    QList<int> mappingIds;
    bool includeSubtree = false;
};

// One role with its whole permission set in the library's layout.
struct RoleInfo
{
    QString roleId;
    QString roleName;
    QString description;
    orvik_auth_permissions permissions{}; // all bits clear
    QDateTime createdAt;
    QString createdBy;
};

// One directory source; lists bring adminPassword back empty, and an update with an empty one keeps
// the stored password.
struct LdapSource
{
    int id = 0;
    QString name;
    QString serverUri;
    QString baseDn;
    QString bindDnTemplate;
    QString searchFilter;
    QString adminBindDn;
    QString adminPassword;
    bool useTls = false;
    int timeoutSeconds = 10;
    bool isActive = true;
};

// One directory person.
struct LdapEntry
{
    QString dn;
    QString username;
    QString displayName;
    QString mail;
    QString department;
    bool imported = false; // a local user for this person exists already
};

// One child entry of a directory browse.
struct LdapTreeNode
{
    QString dn;
    QString name;
    DirectoryNodeKind kind = DirectoryNodeKind::Container;
    bool hasChildren = false;
    QString username;
    QString displayName;
    QString mail;
};

// The local user that a directory person was imported as.
struct LdapShadowUser
{
    bool exists = false;
    QString userId;
    QString fullName;
    QString email;
    UserStatus status = UserStatus::Active;
    qint64 lastLoginAt = 0; // seconds, 0 never
    qint64 createdAt = 0;
    quint32 permissions = 0; // rights the person would get at sign-in
    bool permissionsResolved = false;
};

// Answer of SessionManager::loadDetails.
struct LdapDetails
{
    Outcome outcome; // success when no lookup was made
    LdapEntry entry;
    LdapShadowUser shadow;
};

// One role grant of a directory container.
struct LdapGroupMapping
{
    QString ouDn;
    QString roleName; // empty when the role is gone
    bool recursive = false;
    int relation = 0; // 0 on the container asked for, 1 on an ancestor, 2 on a descendant
    QString createdBy;
    qint64 createdAt = 0;
};

// One local directory user under a container.
struct LdapGroupMember
{
    QString userId;
    QString username;
    QString fullName;
    QString ldapDn;
    qint64 createdAt = 0;
    qint64 lastLoginAt = 0; // 0 never
};

// Answer of SessionManager::ldapGroupDetails.
struct LdapGroupDetails
{
    Outcome outcome;
    QString ouDn;
    QList<LdapGroupMapping> mappings;
    QList<LdapGroupMember> members;
};

// One command of an application's permission declaration.
struct AppPermission
{
    int permissionId = 0;
    QString appName;
    QString cmdId;
    QString cmdName;
    QString category;
    bool isActive = true;
};

} // namespace sorvane

Q_DECLARE_METATYPE(sorvane::StartupStores)
Q_DECLARE_METATYPE(sorvane::InitResult)
Q_DECLARE_METATYPE(sorvane::LoginResult)
Q_DECLARE_METATYPE(sorvane::AuditEvent)
Q_DECLARE_METATYPE(sorvane::VerifyDetail)
Q_DECLARE_METATYPE(sorvane::UserInfo)
Q_DECLARE_METATYPE(sorvane::RoleInfo)
Q_DECLARE_METATYPE(sorvane::LdapSource)
Q_DECLARE_METATYPE(sorvane::LdapEntry)
Q_DECLARE_METATYPE(sorvane::LdapTreeNode)
Q_DECLARE_METATYPE(sorvane::LdapShadowUser)
Q_DECLARE_METATYPE(sorvane::LdapDetails)
Q_DECLARE_METATYPE(sorvane::LdapGroupMapping)
Q_DECLARE_METATYPE(sorvane::LdapGroupMember)
Q_DECLARE_METATYPE(sorvane::LdapGroupDetails)
Q_DECLARE_METATYPE(sorvane::AppPermission)

#endif // SORVANE_SESSIONTYPES_H
