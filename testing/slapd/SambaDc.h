// SambaDc — a private Samba Active Directory domain controller for tests: provisioned into a
// temporary directory, its accounts and groups made there by samba-tool before it starts, and run
// in a network namespace of the calling process's own that holds only loopback, so the machine's
// network is never touched. The namespace goes when the process ends; the server is stopped by the
// process id it started.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace halvo::testing {

class SambaDc
{
public:
    static constexpr const char *kBaseDn = "DC=halvo,DC=test";
    static constexpr const char *kUpnSuffix = "@halvo.test"; // user@halvo.test binds as user
    static constexpr const char *kAdminPassword = "Admin#Secret1";
    static constexpr const char *kPersonPassword = "Person#Secret1";
    // Accounts in CN=Users, each with kPersonPassword: "nested" belongs to CN=Inner, which belongs
    // to CN=Outer; "fresh" must change the password at the next logon; "gone" is disabled.
    static constexpr const char *kOuterDn = "CN=Outer,CN=Users,DC=halvo,DC=test";
    static constexpr const char *kInnerDn = "CN=Inner,CN=Users,DC=halvo,DC=test";
    // A computer account (sAMAccountName "WS01$"): an entry of the classes person and
    // organizationalPerson that is no person.
    static constexpr const char *kComputerDn = "CN=WS01,CN=Computers,DC=halvo,DC=test";

    // Why this machine cannot run one: the Samba programs are missing, or the process may not make
    // a network namespace (it must be root). Empty when it can. Moves the calling process into its
    // own loopback-only network namespace (once) to find out.
    static std::string unavailable();

    SambaDc() = default;
    ~SambaDc();
    SambaDc(const SambaDc &) = delete;
    SambaDc &operator=(const SambaDc &) = delete;

    // Provisions the domain, makes its accounts and starts the server in the namespace that
    // unavailable() made, waiting until it answers LDAP. false with a reason in error() when a step
    // fails.
    bool start();
    void stop();
    std::string ldapUri() const { return "ldap://127.0.0.1"; }
    const std::string &error() const { return error_; }

private:
    bool tool(const std::vector<std::string> &args);

    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
};

} // namespace halvo::testing
