// SlapdFixture — a private OpenLDAP server for tests: its own configuration, certificates and mdb
// database in a temporary directory, seeded offline with slapadd, listening on 127.0.0.1 only, and
// stopped by the process id it started. The system's own directory service is never touched. It
// serves Debian's stock schemas only (core, cosine, inetorgperson, nis; dyngroup with memberOf), as a
// laboratory's own server does: no class or attribute of Active Directory's.
#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace halvo::testing {

class SlapdFixture
{
public:
    struct Options
    {
        bool anonymousRead = true; // false: anonymous binds may not read, not even the root DSE
        int sizeLimit = 100;       // server size limit for every non-root account
        int bulkPersons = 150;     // persons in ou=Bulk (more than the size limit by default)
        // true: a search in pages may return more than the size limit in all, as a domain
        // controller allows; false: the limit holds for paged searches too.
        bool pagedBeyondLimit = true;
        std::vector<std::string> extraLdif; // further entries, appended to the seed
        // true: signed-in persons may search groups by member and uniqueMember but not read them.
        bool memberValuesHidden = false;
        // true: every entry answers the groupOfNames groups it is in, nested ones too, as memberOf
        // (the dynlist overlay), as directories that keep back-links do. The groups of other kinds,
        // and the groups reached through one of them, it leaves out.
        bool memberOf = false;
        // true: every operation and connection event is logged to logFile() ("conn=N op=M BIND ...",
        // "conn=N fd=F TLS established ..."), so a test can tell what came over TLS.
        bool logOperations = false;
    };

    static constexpr const char *kSuffix = "dc=halvo,dc=test";
    static constexpr const char *kRootDn = "cn=admin,dc=halvo,dc=test";
    static constexpr const char *kRootPassword = "root-Secret-1";
    // The non-root account that directory sources bind with: reads everything, writes nothing.
    static constexpr const char *kReaderDn = "cn=reader,ou=Service,dc=halvo,dc=test";
    static constexpr const char *kReaderPassword = "reader-Secret-1";
    // Nested groups in ou=Teams: kChemistsDn names jsmith directly and alice through a group by
    // uniqueMember; kLoopDn and a second group name each other, and that second one names eve.
    static constexpr const char *kTeamsDn = "ou=Teams,dc=halvo,dc=test";
    static constexpr const char *kChemistsDn = "cn=Chemists,ou=Teams,dc=halvo,dc=test";
    static constexpr const char *kLoopDn = "cn=LoopA,ou=Teams,dc=halvo,dc=test";
    // The container of the persons "Øyvind" and "Émile".
    static constexpr const char *kNordicDn = "ou=Nordic,dc=halvo,dc=test";
    // A contact: a person entry without an account name, under ou=UV-Vis beside alice and bob.
    static constexpr const char *kContactDn
        = "cn=Carl Contact,ou=UV-Vis,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test";
    // Eight nested containers with Chinese names below ou=Deep; the eighth one's DN (512 bytes) and
    // its person's are longer than 511 bytes, the seventh's is not. deepDn(n) is the DN of the n-th
    // (1-8), deepDn(9) the person "deep" in the eighth.
    static std::string deepDn(int level);
    // Every seeded person's password.
    static constexpr const char *kPersonPassword = "person-Secret-1";

    SlapdFixture();
    explicit SlapdFixture(Options options);
    ~SlapdFixture();
    SlapdFixture(const SlapdFixture &) = delete;
    SlapdFixture &operator=(const SlapdFixture &) = delete;

    // Writes configuration, certificates and seed, then starts slapd and waits until it answers.
    // Answers false with a reason in error() when any step fails.
    bool start();
    // Stops the server this fixture started (TERM, then KILL after a grace period). Idempotent.
    void stop();
    // Stops the server and starts it again on the same ports with the same database, so that every
    // connection a client held is dropped while the URIs stay valid.
    bool restart();
    bool running() const { return pid_ > 0; }

    std::string ldapUri() const;  // ldap://127.0.0.1:<port>
    std::string ldapsUri() const; // ldaps://127.0.0.1:<port>, certificate signed by caFile()
    int ldapPort() const { return ldapPort_; }
    int ldapsPort() const { return ldapsPort_; }
    std::string logFile() const; // the server's standard error (operations with logOperations)
    // With logOperations: the binds the server received so far on connections that had no TLS yet
    // (the names they bound as), -1 when the log cannot be read.
    int bindsInClear(std::vector<std::string> *names = nullptr) const;
    // With logOperations: the binds received so far in all.
    int binds() const;
    std::string caFile() const;          // the CA that signed the server certificate
    std::string untrustedCaFile() const; // a CA that signed nothing the server presents
    const std::string &directory() const { return dir_; }
    const std::string &error() const { return error_; }

    // The DN of a seeded person by uid, for tests that bind as one; "zhang.wei" (cn 张伟) is under
    // ou=people.
    static std::string personDn(const std::string &uid);

    // A free TCP port on 127.0.0.1 at the time of asking.
    static int freePort();

private:
    bool writeCertificates();
    bool writeConfig();
    bool writeSeed();
    bool run(const std::vector<std::string> &argv);
    bool waitUntilListening();
    bool launch();

    Options options_;
    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    int ldapPort_ = 0;
    int ldapsPort_ = 0;
};

// A TCP listener on 127.0.0.1 that accepts connections into its backlog and never answers: a server
// that hangs after the TCP handshake.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    int port() const { return port_; }
    std::string uri() const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// A TCP listener on 127.0.0.1 that answers every bind with one result code and diagnostic text (under
// 100 bytes), refuses every extended operation (StartTLS too) with protocolError, as a server without
// TLS does, and answers every other request never. Counts the binds it received. Serves from a thread
// of its own until it is destroyed.
class BindAnsweringListener
{
public:
    BindAnsweringListener(int resultCode, std::string diagnostic);
    ~BindAnsweringListener();
    BindAnsweringListener(const BindAnsweringListener &) = delete;
    BindAnsweringListener &operator=(const BindAnsweringListener &) = delete;
    int port() const { return port_; }
    std::string uri() const;
    int binds() const { return binds_; }

private:
    void serve();

    std::atomic<int> binds_{0};
    int resultCode_;
    std::string diagnostic_;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

// Answers every bind with success and then never again: a server that hangs on searches.
class BindThenSilentListener : public BindAnsweringListener
{
public:
    BindThenSilentListener() : BindAnsweringListener(0, std::string()) {}
};

} // namespace halvo::testing
