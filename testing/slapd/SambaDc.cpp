// SambaDc — provisions and runs a throwaway Samba domain controller in a private network namespace.
#include "SambaDc.h"

#include "ServerProcess.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace halvo::testing {

namespace {

constexpr const char *kSambaTool = "/usr/bin/samba-tool";
constexpr const char *kSamba = "/usr/sbin/samba";
constexpr int kLdapPort = 389;

// Settings added to the provisioned ones: plain LDAP binds allowed (the tests sign in without TLS;
// a real domain wants ldaps://), only the LDAP service, and every file below the directory.
std::string extraSettings(const std::string &dir)
{
    return "\tldap server require strong auth = no\n\tserver services = ldap\n\tpid directory = " + dir
           + "/run\n\tlog file = " + dir + "/log.%m\n";
}

// Brings the namespace's loopback interface up.
bool loopbackUp()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

// Moves the calling process into a network namespace of its own, once; why it cannot, or empty.
std::string ownNetwork()
{
    static const std::string failure = [] {
        if (::unshare(CLONE_NEWNET) != 0)
            return std::string("no network namespace: ") + std::strerror(errno);
        return loopbackUp() ? std::string() : std::string("no loopback in the network namespace");
    }();
    return failure;
}

} // namespace

std::string SambaDc::unavailable()
{
    if (::access(kSambaTool, X_OK) != 0 || ::access(kSamba, X_OK) != 0)
        return "Samba's domain controller is not installed (Debian package samba-ad-dc)";
    if (::geteuid() != 0)
        return "a network namespace and a domain controller need root";
    return ownNetwork();
}

SambaDc::~SambaDc()
{
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

bool SambaDc::tool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{kSambaTool};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-s", dir_ + "/etc/smb.conf", "-H", dir_ + "/private/sam.ldb"});
    if (runToEnd(argv, dir_ + "/tool.log"))
        return true;
    error_ = "samba-tool " + args[0] + " " + args[1] + " failed: " + readText(dir_ + "/tool.log");
    return false;
}

bool SambaDc::start()
{
    if (pid_ > 0)
        return true;
    error_ = unavailable();
    if (!error_.empty())
        return false;
    char tmpl[] = "/tmp/halvo-samba-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        error_ = "cannot create a temporary directory";
        return false;
    }
    dir_ = tmpl;
    fs::create_directories(dir_ + "/run");
    if (!runToEnd({kSambaTool, "domain", "provision", "--realm=HALVO.TEST", "--domain=HALVO", "--server-role=dc",
                   "--dns-backend=NONE", std::string("--adminpass=") + kAdminPassword, "--targetdir=" + dir_,
                   "--option=interfaces=lo", "--option=bind interfaces only=yes"},
                  dir_ + "/provision.log")) {
        error_ = "provisioning failed: " + readText(dir_ + "/provision.log");
        return false;
    }
    // Later lines of [global] win, so the settings go right below it.
    std::string conf = readText(dir_ + "/etc/smb.conf");
    const size_t global = conf.find("[global]\n");
    if (global == std::string::npos) {
        error_ = "the provisioned smb.conf has no [global] section";
        return false;
    }
    conf.insert(global + 9, extraSettings(dir_));
    if (!writeText(dir_ + "/etc/smb.conf", conf))
        return false;
    const std::string password = kPersonPassword;
    if (!tool({"user", "create", "nested", password})
        || !tool({"user", "create", "fresh", password, "--must-change-at-next-login"})
        || !tool({"user", "create", "gone", password}) || !tool({"user", "disable", "gone"})
        || !tool({"group", "add", "Outer"}) || !tool({"group", "add", "Inner"})
        || !tool({"group", "addmembers", "Outer", "Inner"}) || !tool({"group", "addmembers", "Inner", "nested"})
        || !tool({"computer", "create", "WS01"}))
        return false;

    // -i keeps samba in the foreground, so the pid held is the server's own.
    pid_ = spawn({kSamba, "-i", "-M", "single", "-s", dir_ + "/etc/smb.conf"}, dir_ + "/samba.log");
    if (pid_ < 0) {
        error_ = "cannot start samba";
        return false;
    }
    const Listening state = waitUntilListening(pid_, {kLdapPort}, 60);
    if (state == Listening::Yes)
        return true;
    if (state == Listening::Exited)
        pid_ = -1;
    error_ = std::string(state == Listening::Exited ? "samba exited: " : "samba did not start listening: ")
             + readText(dir_ + "/samba.log");
    stop();
    return false;
}

void SambaDc::stop()
{
    if (pid_ <= 0)
        return;
    stopProcess(pid_);
    pid_ = -1;
}

} // namespace halvo::testing
