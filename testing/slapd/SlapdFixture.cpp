// SlapdFixture — writes a private slapd setup into a temporary directory and runs it on loopback.
#include "SlapdFixture.h"

#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#ifndef HALVO_SLAPD_BIN
// Default paths of the programs and of the schema and module directories; a build can define any
// of these macros to replace them.
#  define HALVO_SLAPD_BIN "/usr/sbin/slapd"
#endif
#ifndef HALVO_SLAPADD_BIN
#  define HALVO_SLAPADD_BIN "/usr/sbin/slapadd"
#endif
#ifndef HALVO_OPENSSL_BIN
#  define HALVO_OPENSSL_BIN "/usr/bin/openssl"
#endif
#ifndef HALVO_LDAP_SCHEMA_DIR
#  define HALVO_LDAP_SCHEMA_DIR "/etc/ldap/schema"
#endif
#ifndef HALVO_LDAP_MODULE_DIR
#  define HALVO_LDAP_MODULE_DIR "/usr/lib/ldap"
#endif

namespace fs = std::filesystem;

namespace halvo::testing {

namespace {

// A listening socket on an ephemeral 127.0.0.1 port; *port stays 0 when listening fails.
int listenOnLoopback(int *port)
{
    // Port 0 in the bound address lets the kernel pick a free port, read back by getsockname; the
    // socket is returned even when bind or listen failed, and the caller closes it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(fd, 16) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        *port = ntohs(addr.sin_port);
    return fd;
}

// One inetOrgPerson LDIF entry ending in a blank line that separates it from the next; empty
// display, mail or department values leave their attribute out, and every person gets
// kPersonPassword.
std::string person(const std::string &dn, const std::string &uid, const std::string &cn, const std::string &sn,
                   const std::string &display, const std::string &mail, const std::string &department)
{
    std::ostringstream e;
    e << "dn: " << dn << "\n"
      << "objectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\nobjectClass: inetOrgPerson\n"
      << "uid: " << uid << "\ncn: " << cn << "\nsn: " << sn << "\n";
    if (!display.empty())
        e << "displayName: " << display << "\n";
    if (!mail.empty())
        e << "mail: " << mail << "\n";
    if (!department.empty())
        e << "departmentNumber: " << department << "\n";
    e << "userPassword: " << SlapdFixture::kPersonPassword << "\n\n";
    return e.str();
}

std::string container(const std::string &dn, const std::string &ou)
{
    return "dn: " + dn + "\nobjectClass: top\nobjectClass: organizationalUnit\nou: " + ou + "\n\n";
}

// DNs of the seed's laboratory containers, each below the one after it; personDn and writeSeed
// build on them.
constexpr const char *kUvVis = "ou=UV-Vis,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test";
constexpr const char *kSpectroscopy = "ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test";
constexpr const char *kChemistry = "ou=Chemistry,ou=Labs,dc=halvo,dc=test";
constexpr const char *kNordic = SlapdFixture::kNordicDn;
// Names whose letter case differs beyond ASCII; the server compares them letter case aside, in
// Unicode, as a domain controller does.
constexpr const char *kNordicPersons[] = {"Øyvind", "Émile"};
// Nineteen characters (57 bytes) each: the eighth container's DN is 512 bytes, one over the limit.
constexpr const char *kDeepNames[]
    = {"分析化学与仪器光谱实验研究中心第一部门", "紫外可见分光光度计样品测量与质量控制组",
       "实验室信息管理系统电子记录合规审查小组", "仪器校准与验证以及日常维护保养工作小组",
       "标准物质配制与溶液稀释以及储存管理小组", "数据完整性与审计追踪以及电子签名管理组",
       "方法开发与验证以及转移和再验证工作小组", "偏差调查与纠正预防措施以及变更控制小组"};

} // namespace

SlapdFixture::SlapdFixture() : SlapdFixture(Options()) {}

SlapdFixture::SlapdFixture(Options options) : options_(std::move(options)) {}

// The server is stopped before its directory, holding the database, log and keys, is removed;
// removal errors are ignored through ec.
SlapdFixture::~SlapdFixture()
{
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

// Uses the port that the last start() or restart() launched on.
std::string SlapdFixture::ldapUri() const
{
    return "ldap://127.0.0.1:" + std::to_string(ldapPort_);
}
std::string SlapdFixture::ldapsUri() const
{
    return "ldaps://127.0.0.1:" + std::to_string(ldapsPort_);
}
std::string SlapdFixture::logFile() const
{
    return dir_ + "/slapd.log";
}
namespace {

// Counts the BIND operations of the log; clearOnly: only those on connections without TLS yet.
int countBinds(const std::string &log, bool clearOnly, std::vector<std::string> *names)
{
    // A log that cannot be opened gives -1, which tells it apart from a log with no binds.
    std::ifstream in(log);
    if (!in)
        return -1;
    // Connections seen with a TLS line; a BIND counts as clear only when it comes before its
    // connection's TLS line in the log, so line order matters.
    std::set<std::string> secured;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(" conn=");
        if (at == std::string::npos)
            continue;
        // The connection id runs from after ' conn=' to the next space, or to the line's end.
        // Example: a line 'conn=1004 op=0 BIND dn="uid=alice,..."' gives id 1004 and the name
        // uid=alice,...
        const std::string conn = line.substr(at + 6, line.find(' ', at + 6) - (at + 6));
        if (line.find(" TLS established") != std::string::npos)
            secured.insert(conn);
        // Only lines of slapd's stats level carry BIND dn=; launch() asks for that level when
        // options_.logOperations is set.
        const size_t bind = line.find(" BIND dn=\"");
        if (bind == std::string::npos || (clearOnly && secured.count(conn) != 0))
            continue;
        ++n;
        if (names != nullptr)
            names->push_back(line.substr(bind + 10, line.find('"', bind + 10) - (bind + 10)));
    }
    return n;
}

} // namespace

int SlapdFixture::bindsInClear(std::vector<std::string> *names) const
{
    return countBinds(logFile(), true, names);
}

int SlapdFixture::binds() const
{
    return countBinds(logFile(), false, nullptr);
}

std::string SlapdFixture::caFile() const
{
    return dir_ + "/ca.pem";
}
std::string SlapdFixture::untrustedCaFile() const
{
    return dir_ + "/untrusted-ca.pem";
}

// Maps the uids that writeSeed() creates to their DNs; any uid starting with bulk maps into
// ou=Bulk, and an unknown uid gives an empty string. Example: bulk0042 gives
// uid=bulk0042,ou=Bulk,dc=halvo,dc=test.
std::string SlapdFixture::personDn(const std::string &uid)
{
    if (uid == "alice" || uid == "bob")
        return "uid=" + uid + "," + kUvVis;
    if (uid == "dora")
        return std::string("uid=dora,") + kSpectroscopy;
    // jsmith is named by its cn, whose comma is escaped in the DN.
    if (uid == "jsmith")
        return std::string("cn=Smith\\, John,") + kChemistry;
    if (uid == "star*user")
        return std::string("uid=star*user,") + kChemistry;
    if (uid == "eve")
        return "uid=eve,cn=Users,dc=halvo,dc=test";
    if (uid == "zhang.wei")
        return "uid=zhang.wei,ou=people,dc=halvo,dc=test";
    if (uid.rfind("bulk", 0) == 0)
        return "uid=" + uid + ",ou=Bulk,dc=halvo,dc=test";
    for (const char *nordic : kNordicPersons)
        if (uid == nordic)
            return "uid=" + uid + "," + kNordic;
    return std::string();
}

// Prepends one ou per level below ou=Deep, at most eight; past eight the person uid=deep is added
// under the eighth container. Example: level 2 gives ou=<second name>,ou=<first
// name>,ou=Deep,dc=halvo,dc=test, and level 0 gives ou=Deep itself.
std::string SlapdFixture::deepDn(int level)
{
    std::string dn = "ou=Deep,dc=halvo,dc=test";
    for (int i = 1; i <= level && i <= 8; ++i)
        dn = std::string("ou=") + kDeepNames[i - 1] + "," + dn;
    return level > 8 ? "uid=deep," + dn : dn;
}

// The kernel picks a free port for a bound socket, which is closed again at once, so the port may
// be taken before slapd binds it; start() meets that by trying again. 0 when the socket fails.
int SlapdFixture::freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// commands.log is appended to by every command, so the error carries the output of all earlier
// commands too.
bool SlapdFixture::run(const std::vector<std::string> &argv)
{
    if (!runToEnd(argv, dir_ + "/commands.log")) {
        error_ = argv[0] + " failed: " + readText(dir_ + "/commands.log");
        return false;
    }
    return true;
}

// Two self-signed CAs and a server key whose request the first CA signs with server-ext.cnf; the
// second CA signs nothing, so server.pem cannot be verified against it. The && chain stops at the
// first failed command, whose output run() puts in error_, and the extension file must exist
// before the signing step.
bool SlapdFixture::writeCertificates()
{
    const std::string ossl = HALVO_OPENSSL_BIN;
    const std::string ec = "ec_paramgen_curve:prime256v1";
    if (!writeText(dir_ + "/server-ext.cnf",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                   "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"))
        return false;
    return run({ossl, "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", dir_ + "/ca.key", "-out",
                dir_ + "/ca.pem", "-days", "7", "-subj", "/CN=Halvo Test CA"})
           && run({ossl, "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout",
                   dir_ + "/untrusted-ca.key", "-out", dir_ + "/untrusted-ca.pem", "-days", "7", "-subj",
                   "/CN=Halvo Untrusted CA"})
           && run({ossl, "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", dir_ + "/server.key", "-out",
                   dir_ + "/server.csr", "-subj", "/CN=127.0.0.1"})
           && run({ossl, "x509", "-req", "-in", dir_ + "/server.csr", "-CA", dir_ + "/ca.pem", "-CAkey",
                   dir_ + "/ca.key", "-set_serial", "2", "-out", dir_ + "/server.pem", "-days", "7", "-extfile",
                   dir_ + "/server-ext.cnf"});
}

bool SlapdFixture::writeConfig()
{
    const std::string schema = HALVO_LDAP_SCHEMA_DIR;
    // With anonymousRead everyone reads; otherwise bound users read and anonymous clients may only
    // bind.
    const std::string readers = options_.anonymousRead ? "by * read" : "by users read by anonymous auth by * none";
    std::ostringstream c;
    // slapd applies the first access rule whose target matches, so the rules for the root DSE, the
    // schema, userPassword and member values come before the catch-all rule on *.
    c << "include " << schema << "/core.schema\n"
      << "include " << schema << "/cosine.schema\n"
      << "include " << schema << "/inetorgperson.schema\n"
      << "include " << schema << "/nis.schema\n"
      << "pidfile " << dir_ << "/slapd.pid\n"
      << "argsfile " << dir_ << "/slapd.args\n"
      << "modulepath " << HALVO_LDAP_MODULE_DIR << "\n"
      << "moduleload back_mdb\n"
      // The memberof module defines the operational memberOf attribute that dynlist fills.
      << (options_.memberOf ? "include " + schema + "/dyngroup.schema\nmoduleload memberof\nmoduleload dynlist\n"
                            : std::string())
      << "sizelimit size.soft=" << options_.sizeLimit << " size.hard=" << options_.sizeLimit
      << (options_.pagedBeyondLimit ? " size.prtotal=unlimited" : "") << "\n"
      << (options_.anonymousRead ? "" : "require authc\n") << "TLSCACertificateFile " << dir_ << "/ca.pem\n"
      << "TLSCertificateFile " << dir_ << "/server.pem\n"
      << "TLSCertificateKeyFile " << dir_ << "/server.key\n"
      << "access to dn.base=\"\" " << readers << "\n"
      << "access to dn.base=\"cn=Subschema\" by * read\n"
      << "database mdb\n"
      << "maxsize 268435456\n"
      << "suffix \"" << kSuffix << "\"\n"
      << "rootdn \"" << kRootDn << "\"\n"
      << "rootpw " << kRootPassword << "\n"
      << "directory " << dir_ << "/db\n"
      << "index objectClass eq\n"
      << "index uid,cn,mail eq,sub\n"
      << "index member,uniqueMember eq\n"
      << (options_.memberOf ? "overlay dynlist\ndynlist-attrset groupOfURLs memberURL member+memberOf@groupOfNames*\n"
                            : "")
      << "access to attrs=userPassword by self write by anonymous auth by * none\n"
      << (options_.memberValuesHidden ? "access to attrs=member,uniqueMember by users search by * none\n" : "")
      << "access to * " << (options_.anonymousRead ? "by * read" : "by users read by anonymous auth by * none") << "\n";
    return writeText(dir_ + "/slapd.conf", c.str());
}

// The seed is loaded by slapadd in start(); containers are written before the entries below them,
// and the bulk and extra entries come last.
bool SlapdFixture::writeSeed()
{
    std::ostringstream s;
    s << "dn: dc=halvo,dc=test\nobjectClass: top\nobjectClass: dcObject\nobjectClass: organization\n"
         "dc: halvo\no: Halvo Test\n\n";
    s << container("ou=Service,dc=halvo,dc=test", "Service");
    s << "dn: " << kReaderDn << "\nobjectClass: top\nobjectClass: organizationalRole\n"
      << "objectClass: simpleSecurityObject\ncn: reader\nuserPassword: " << kReaderPassword << "\n\n";
    s << container("ou=Labs,dc=halvo,dc=test", "Labs");
    s << container(kChemistry, "Chemistry");
    s << container(kSpectroscopy, "Spectroscopy");
    s << container(kUvVis, "UV-Vis");
    s << person(personDn("alice"), "alice", "Alice Analyst", "Analyst", "Alice Analyst", "alice@halvo.test",
                "Spectroscopy");
    s << person(personDn("bob"), "bob", "Bob Plain", "Plain", "", "", "");
    // A POSIX account that is no inetOrgPerson.
    s << "dn: " << personDn("dora") << "\nobjectClass: top\nobjectClass: person\n"
      << "objectClass: organizationalPerson\nobjectClass: inetOrgPerson\nobjectClass: posixAccount\n"
      << "uid: dora\ncn: Dora Posix\nsn: Posix\ndisplayName: Dora Posix\nmail: dora@halvo.test\n"
      << "uidNumber: 10001\ngidNumber: 5000\nhomeDirectory: /home/dora\nuserPassword: " << kPersonPassword << "\n\n";
    s << person(personDn("jsmith"), "jsmith", "Smith, John", "Smith", "John Smith", "jsmith@halvo.test", "Chemistry");
    s << person(personDn("star*user"), "star*user", "Star * (Test) \\ User", "User", "Star * (Test) \\ User",
                "star@halvo.test", "Chemistry");
    s << container("ou=Groups,dc=halvo,dc=test", "Groups");
    s << "dn: cn=Analysts,ou=Groups,dc=halvo,dc=test\nobjectClass: top\nobjectClass: groupOfNames\ncn: Analysts\n"
      << "member: " << personDn("alice") << "\n\n";
    s << "dn: cn=LabAdmins,ou=Groups,dc=halvo,dc=test\nobjectClass: top\nobjectClass: groupOfUniqueNames\n"
      << "cn: LabAdmins\nuniqueMember: " << personDn("alice") << "\nuniqueMember: " << personDn("bob") << "\n\n";
    s << "dn: cn=Supervisor,ou=Groups,dc=halvo,dc=test\nobjectClass: top\nobjectClass: organizationalRole\n"
      << "cn: Supervisor\nroleOccupant: " << personDn("alice") << "\n\n";
    s << "dn: cn=staff,ou=Groups,dc=halvo,dc=test\nobjectClass: top\nobjectClass: posixGroup\ncn: staff\n"
      << "gidNumber: 5000\nmemberUid: alice\n\n";
    // A container named by cn, as a domain's CN=Users is.
    s << "dn: cn=Users,dc=halvo,dc=test\nobjectClass: top\nobjectClass: organizationalRole\ncn: Users\n\n";
    s << person(personDn("eve"), "eve", "Eve Example", "Example", "Eve Example", "eve@halvo.test", "QA");
    s << "dn: " << kContactDn << "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n"
      << "objectClass: inetOrgPerson\ncn: Carl Contact\nsn: Contact\nmail: carl@partner.test\n\n";
    s << container("ou=Deep,dc=halvo,dc=test", "Deep");
    for (int level = 1; level <= 8; ++level)
        s << container(deepDn(level), kDeepNames[level - 1]);
    s << person(deepDn(9), "deep", "Deep Person", "Person", "", "", "");
    // Groups in groups: Chemists names jsmith and the group Spectroscopists, both by uniqueMember,
    // and Spectroscopists names alice so; LoopA and LoopB name each other by member, and LoopB names eve.
    s << container(SlapdFixture::kTeamsDn, "Teams");
    s << "dn: " << SlapdFixture::kChemistsDn << "\nobjectClass: top\nobjectClass: groupOfUniqueNames\ncn: Chemists\n"
      << "uniqueMember: " << personDn("jsmith") << "\nuniqueMember: cn=Spectroscopists," << SlapdFixture::kTeamsDn
      << "\n\n";
    s << "dn: cn=Spectroscopists," << SlapdFixture::kTeamsDn << "\nobjectClass: top\nobjectClass: groupOfUniqueNames\n"
      << "cn: Spectroscopists\nuniqueMember: " << personDn("alice") << "\n\n";
    s << "dn: " << SlapdFixture::kLoopDn << "\nobjectClass: top\nobjectClass: groupOfNames\ncn: LoopA\n"
      << "member: cn=LoopB," << SlapdFixture::kTeamsDn << "\n\n";
    s << "dn: cn=LoopB," << SlapdFixture::kTeamsDn << "\nobjectClass: top\nobjectClass: groupOfNames\ncn: LoopB\n"
      << "member: " << SlapdFixture::kLoopDn << "\nmember: " << personDn("eve") << "\n\n";
    s << container(kNordic, "Nordic");
    for (const char *nordic : kNordicPersons)
        s << person(personDn(nordic), nordic, std::string(nordic) + " Nord", "Nord", "", "", "");
    // A person as a laboratory's own OpenLDAP server keeps one: under ou=people, named by uid, with a
    // Chinese common name and nothing else to show.
    s << container("ou=people,dc=halvo,dc=test", "people");
    s << person(personDn("zhang.wei"), "zhang.wei", "张伟", "张", "", "zhang.wei@halvo.test", "");
    s << container("ou=Bulk,dc=halvo,dc=test", "Bulk");
    // bulk%04d gives bulk0000 to bulk9999 and longer numbers after; the buffer holds any int.
    // Example: i = 42 gives uid bulk0042 with cn Bulk bulk0042.
    char uid[32];
    for (int i = 0; i < options_.bulkPersons; ++i) {
        std::snprintf(uid, sizeof uid, "bulk%04d", i);
        s << person(personDn(uid), uid, std::string("Bulk ") + uid, "Bulk", "", "", "");
    }
    // Extra entries are appended as given, each followed by a blank line so it stays a separate
    // LDIF entry.
    for (const auto &extra : options_.extraLdif)
        s << extra << "\n\n";
    return writeText(dir_ + "/seed.ldif", s.str());
}

bool SlapdFixture::waitUntilListening()
{
    // Both ports must accept connections within 20 seconds.
    const Listening state = halvo::testing::waitUntilListening(pid_, {ldapPort_, ldapsPort_}, 20);
    if (state == Listening::Yes)
        return true;
    // An exited slapd has been reaped by the wait, so pid_ is cleared and stop() will not signal
    // it.
    if (state == Listening::Exited)
        pid_ = -1;
    error_ = std::string(state == Listening::Exited ? "slapd exited: " : "slapd did not start listening: ")
             + readText(dir_ + "/slapd.log");
    return false;
}

bool SlapdFixture::start()
{
    if (running())
        return true;
    // The temporary directory is made on the first start only and kept for later ones; its
    // database is wiped and reloaded from the seed on every start, and certificates and config are
    // written anew.
    if (dir_.empty()) {
        char tmpl[] = "/tmp/halvo-slapd-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            error_ = "cannot create a temporary directory";
            return false;
        }
        dir_ = tmpl;
    }
    std::error_code ec;
    fs::remove_all(dir_ + "/db", ec);
    fs::create_directories(dir_ + "/db", ec);
    if (!writeCertificates() || !writeConfig() || !writeSeed()) {
        // writeText failures leave error_ empty, while failed commands have already set it through
        // run().
        if (error_.empty())
            error_ = "cannot write the server files";
        return false;
    }
    if (!run({HALVO_SLAPADD_BIN, "-q", "-f", dir_ + "/slapd.conf", "-l", dir_ + "/seed.ldif"}))
        return false;

    // Up to five tries with new ports: freePort closes each socket, so the two calls may return
    // the same port, and a port may be taken before slapd binds it. Only a failed fork stops the
    // tries early.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ldapPort_ = freePort();
        ldapsPort_ = freePort();
        if (ldapPort_ == 0 || ldapsPort_ == 0 || ldapPort_ == ldapsPort_)
            continue;
        if (launch())
            return true;
        if (pid_ < 0 && error_ == "cannot start slapd")
            return false;
    }
    return false;
}

bool SlapdFixture::launch()
{
    // -d keeps slapd in the foreground, so the pid we hold is the server's own.
    pid_ = spawn({HALVO_SLAPD_BIN, "-d", options_.logOperations ? "stats" : "0", "-f", dir_ + "/slapd.conf", "-h",
                  ldapUri() + "/ " + ldapsUri() + "/"},
                 dir_ + "/slapd.log");
    if (pid_ < 0) {
        error_ = "cannot start slapd";
        return false;
    }
    if (waitUntilListening())
        return true;
    // After a timeout pid_ still names the running server, so stop() ends it; after an exit pid_
    // is already -1.
    stop();
    return false;
}

// Keeps the ports and the database of the last start, so clients keep their URIs and see any
// changes they made; without a start yet it does a full start.
bool SlapdFixture::restart()
{
    if (ldapPort_ == 0)
        return start();
    stop();
    // The old listening sockets may linger for a moment; slapd binds with SO_REUSEADDR.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (launch())
            return true;
        // This text is set only when fork fails; other failures are retried until the deadline.
        if (error_ == "cannot start slapd")
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void SlapdFixture::stop()
{
    // Nothing runs when pid_ is -1, so stop() may be called repeatedly.
    if (pid_ <= 0)
        return;
    stopProcess(pid_);
    pid_ = -1;
}

// Accepts nothing and answers nothing: the kernel completes connections into the listen backlog,
// so a client connects and then hears no reply.
SilentListener::SilentListener()
{
    fd_ = listenOnLoopback(&port_);
}

SilentListener::~SilentListener()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string SilentListener::uri() const
{
    return "ldap://127.0.0.1:" + std::to_string(port_);
}

namespace {

// Reads one BER TLV from fd into msg; false on end of stream or a malformed length.
bool readMessage(int fd, std::vector<unsigned char> &msg)
{
    // Loops over short reads; end of stream or a read error gives false.
    auto readFull = [fd](unsigned char *p, size_t n) {
        while (n > 0) {
            ssize_t got = ::read(fd, p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    };
    unsigned char head[2];
    if (!readFull(head, 2))
        return false;
    // A short-form length is the second byte itself; in the long form its low seven bits count the
    // big-endian length bytes that follow, one to four. Example: 0x30 0x82 0x01 0x2C gives 300.
    // msg keeps the header bytes, so offsets in it count from the tag.
    size_t len = head[1];
    msg.assign(head, head + 2);
    if (head[1] & 0x80) {
        size_t bytes = head[1] & 0x7F;
        if (bytes == 0 || bytes > 4)
            return false;
        unsigned char lb[4];
        if (!readFull(lb, bytes))
            return false;
        msg.insert(msg.end(), lb, lb + bytes);
        len = 0;
        for (size_t i = 0; i < bytes; ++i)
            len = (len << 8) | lb[i];
    }
    // Longer bodies are refused, which makes serve() close the connection.
    if (len > 65536)
        return false;
    size_t at = msg.size();
    msg.resize(at + len);
    return readFull(msg.data() + at, len);
}

// The message id of an LDAPMessage (SEQUENCE { INTEGER id, ... }) as its raw INTEGER bytes.
bool messageId(const std::vector<unsigned char> &msg, std::vector<unsigned char> &id)
{
    // Skips the tag and length bytes (two in the short form, two plus the count in the long form)
    // to the id's INTEGER, whose length must be one to four bytes.
    size_t at = 1;
    if (msg.size() < 2)
        return false;
    at += (msg[1] & 0x80) ? 1 + (msg[1] & 0x7F) : 1;
    if (at + 2 > msg.size() || msg[at] != 0x02)
        return false;
    size_t n = msg[at + 1];
    if (n == 0 || n > 4 || at + 2 + n > msg.size())
        return false;
    id.assign(msg.begin() + static_cast<long>(at + 2), msg.begin() + static_cast<long>(at + 2 + n));
    return true;
}

// Diagnostic text of every ExtendedResponse sent.
const std::string kNoExtendedOperations = "unsupported extended operation";

} // namespace

BindAnsweringListener::BindAnsweringListener(int resultCode, std::string diagnostic)
    : resultCode_(resultCode), diagnostic_(std::move(diagnostic))
{
    // The stop pipe comes first and the thread last; when the pipe or the socket fails no thread
    // starts, and the destructor closes only what was opened.
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        return;
    fd_ = listenOnLoopback(&port_);
    if (fd_ < 0)
        return;
    thread_ = std::thread([this] { serve(); });
}

BindAnsweringListener::~BindAnsweringListener()
{
    // One byte on the stop pipe wakes serve()'s poll and ends its loop, after which it closes its
    // clients; if the byte cannot be written nothing would wake the thread, so it is detached
    // instead of joined.
    if (stopPipe_[1] >= 0 && thread_.joinable()) {
        char c = 0;
        ssize_t sent = ::write(stopPipe_[1], &c, 1);
        if (sent == 1)
            thread_.join();
        else
            thread_.detach();
    }
    for (int fd : {fd_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0)
            ::close(fd);
}

std::string BindAnsweringListener::uri() const
{
    return "ldap://127.0.0.1:" + std::to_string(port_);
}

void BindAnsweringListener::serve()
{
    std::vector<int> clients;
    for (;;) {
        // The poll set is rebuilt each round: the stop pipe at 0, the listener at 1, then the
        // clients in order.
        std::vector<pollfd> fds{{stopPipe_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
            break;
        // Any event on the stop pipe, including its write end closing, ends the loop.
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & POLLIN) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                clients.push_back(c);
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            std::vector<unsigned char> msg, id;
            // One message is read per readable client per round; a failed read or id parse closes
            // that client.
            bool ok = readMessage(fds[i].fd, msg) && messageId(msg, id);
            // Offset of the protocol operation's tag: two header bytes, any long-form length
            // bytes, then the id's tag, length byte and value. Example: short lengths and a
            // one-byte id give 2 + 0 + 2 + 1 = 5.
            size_t op = 2 + ((msg.size() > 1 && (msg[1] & 0x80)) ? (msg[1] & 0x7F) : 0) + 2 + id.size();
            // Operations other than a bind or an extended request get no reply and leave the
            // connection open.
            const bool bind = ok && op < msg.size() && msg[op] == 0x60;
            // An ExtendedRequest (StartTLS among them) is refused as a server without it refuses it.
            const bool extended = ok && op < msg.size() && msg[op] == 0x77;
            if (bind)
                ++binds_;
            if (bind || extended) {
                // BindResponse or ExtendedResponse: resultCode, an empty matchedDN, the diagnostic
                // text; short lengths.
                const std::string &text = bind ? diagnostic_ : kNoExtendedOperations;
                // Capping the text at 100 bytes keeps every length below 128, in one short-form
                // byte: at most 7 + 100 for the response and 2 + 4 + 9 + 100 = 115 for the
                // message.
                const size_t diag = std::min<size_t>(text.size(), 100);
                // reply[1] is a placeholder set once the size is known. Example: a one-byte id and
                // the text 'bad' give a 17-byte reply, so reply[1] is 15, and the response's own
                // length is 7 + 3 = 10.
                std::vector<unsigned char> reply{0x30, 0x00, 0x02, static_cast<unsigned char>(id.size())};
                reply.insert(reply.end(), id.begin(), id.end());
                const unsigned char response[] = {static_cast<unsigned char>(bind ? 0x61 : 0x78),
                                                  static_cast<unsigned char>(7 + diag),
                                                  0x0a,
                                                  0x01,
                                                  static_cast<unsigned char>(bind ? resultCode_ : 2),
                                                  0x04,
                                                  0x00,
                                                  0x04,
                                                  static_cast<unsigned char>(diag)};
                reply.insert(reply.end(), std::begin(response), std::end(response));
                reply.insert(reply.end(), text.begin(), text.begin() + static_cast<long>(diag));
                reply[1] = static_cast<unsigned char>(reply.size() - 2);
                if (::write(fds[i].fd, reply.data(), reply.size()) < 0)
                    ok = false;
            }
            if (!ok) {
                ::close(fds[i].fd);
                // Removing the client changes only the next round's poll set; this round's fds
                // stays as built.
                clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
            }
        }
    }
    // Clients still open when the loop ends are closed here.
    for (int c : clients)
        ::close(c);
}

} // namespace halvo::testing
