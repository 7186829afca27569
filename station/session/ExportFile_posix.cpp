// The export writer on POSIX systems: one descriptor of the target's folder carries every check,
// the temporary file and the rename (openat, fstatat, renameat); identities are st_dev and st_ino.
#ifndef _WIN32
#  include "ExportFile.h"

#  include <cerrno>
#  include <cstdint>
#  include <cstdlib>
#  include <random>

#  include <dirent.h>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>

namespace sorvane {

namespace {

// A folder opened only to be looked at and walked through, where the system allows it.
#  ifdef O_PATH
constexpr int kLookFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#  else
constexpr int kLookFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#  endif
// Deep enough for any real tree; ends a walk that never reaches the root.
constexpr int kMaxDepth = 4096;
// How deep a guarded folder is searched for another name of a file.
constexpr int kMaxSearchDepth = 64;

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd; }
    int release()
    {
        const int out = fd;
        fd = -1;
        return out;
    }
    void reset(int next = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = next;
    }
    // Closes and tells whether the close succeeded (the last chance for a write error to show).
    bool close()
    {
        const bool ok = fd < 0 || ::close(fd) == 0;
        fd = -1;
        return ok;
    }

private:
    int fd;
};

struct Identity
{
    dev_t device;
    ino_t inode;
};

bool same(const struct stat &st, const Identity &id)
{
    return st.st_dev == id.device && st.st_ino == id.inode;
}

bool listed(const struct stat &st, const std::vector<Identity> &ids)
{
    for (const Identity &id : ids) {
        if (same(st, id))
            return true;
    }
    return false;
}

// What the paths name right now, links followed; paths that do not exist are left out.
std::vector<Identity> identities(const std::vector<std::string> &paths)
{
    std::vector<Identity> out;
    for (const std::string &path : paths) {
        struct stat st
        {
        };
        if (!path.empty() && ::stat(path.c_str(), &st) == 0)
            out.push_back({st.st_dev, st.st_ino});
    }
    return out;
}

// A guarded file by its folder and name, which also guards a file that is not there yet (a key
// file the library makes on first use).
struct Slot
{
    Identity folder;
    std::string name;
};

std::vector<Slot> slots(const std::vector<std::string> &paths)
{
    std::vector<Slot> out;
    for (const std::string &path : paths) {
        const size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat st
        {
        };
        if (slash + 1 < path.size() && ::stat(folder.c_str(), &st) == 0)
            out.push_back({{st.st_dev, st.st_ino}, path.substr(slash + 1)});
    }
    return out;
}

bool slotted(const struct stat &folder, const std::string &name, const std::vector<Slot> &all)
{
    for (const Slot &slot : all) {
        if (same(folder, slot.folder) && slot.name == name)
            return true;
    }
    return false;
}

// Whether the file is found anywhere under the folder open at dir, links not followed: a hard link
// gives a guarded folder's file a second name elsewhere.
bool holds(int dir, const struct stat &file, int depth)
{
    if (depth > kMaxSearchDepth)
        return false;
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!entries) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent *e = ::readdir(entries);
        if (!e)
            break;
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st
        {
        };
        if (::fstatat(::dirfd(entries), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
            found = true;
        } else if (S_ISDIR(st.st_mode) && st.st_dev == file.st_dev) {
            Descriptor sub(::openat(::dirfd(entries), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            found = sub.get() >= 0 && holds(sub.get(), file, depth + 1);
        }
    }
    ::closedir(entries);
    return found;
}

bool heldByAnyOf(const std::vector<std::string> &folders, const struct stat &file)
{
    for (const std::string &folder : folders) {
        Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0 && holds(dir.get(), file, 0))
            return true;
    }
    return false;
}

enum class Walk { Outside, Inside, Unknown };

// Whether the folder open at dir is one of folders or lies anywhere below one, found by walking
// up through ".." to the root; a folder above that cannot be opened leaves the answer unknown.
Walk walkUp(int dir, const std::vector<Identity> &folders)
{
    Descriptor current(::openat(dir, ".", kLookFlags));
    for (int depth = 0; current.get() >= 0 && depth < kMaxDepth; ++depth) {
        struct stat here
        {
        };
        if (::fstat(current.get(), &here) != 0)
            return Walk::Unknown;
        if (listed(here, folders))
            return Walk::Inside;
        Descriptor up(::openat(current.get(), "..", kLookFlags));
        struct stat above
        {
        };
        if (up.get() < 0 || ::fstat(up.get(), &above) != 0)
            return Walk::Unknown;
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino)
            return Walk::Outside; // the root is its own parent
        current.reset(up.release());
    }
    return Walk::Unknown;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string temporaryName()
{
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::string name = ".halvo-export-";
    for (int i = 0; i < 12; ++i)
        name += kDigits[random() % (sizeof kDigits - 1)];
    return name + ".tmp";
}

} // namespace

ExportOutcome writeExportFile(const std::string &target, const char *data, size_t size, const ExportGuard &guard)
{
    if (target.empty())
        return ExportOutcome::Failed;
    // A link is followed once, here, and never again: every later step works on the folder found now.
    std::string path = target;
    struct stat entry
    {
    };
    if (::lstat(target.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        char *real = ::realpath(target.c_str(), nullptr);
        if (!real)
            return ExportOutcome::NotAFile; // it leads nowhere
        path = real;
        std::free(real);
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return ExportOutcome::NotAFile;

    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return ExportOutcome::Failed;
    std::vector<std::string> allFolders = guard.folders;
    if (!guard.programFolder.empty())
        allFolders.push_back(guard.programFolder);
    const std::vector<Identity> folders = identities(allFolders);
    const std::vector<Identity> files = identities(guard.files);
    const std::vector<Slot> names = slots(guard.files);
    // A guarded file is refused by its own name first; any other name in a guarded folder by the folder.
    ExportOutcome inFolder = ExportOutcome::Written;
    switch (walkUp(dir.get(), identities({guard.programFolder}))) {
    case Walk::Inside: inFolder = ExportOutcome::ProgramFolder; break;
    case Walk::Unknown: return ExportOutcome::Failed;
    case Walk::Outside: break;
    }
    if (inFolder == ExportOutcome::Written) {
        switch (walkUp(dir.get(), identities(guard.folders))) {
        case Walk::Inside: inFolder = ExportOutcome::StationFolder; break;
        case Walk::Unknown: return ExportOutcome::Failed;
        case Walk::Outside: break;
        }
    }

    struct stat st
    {
    };
    const bool exists = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return ExportOutcome::Failed;
    struct stat here
    {
    };
    if (::fstat(dir.get(), &here) != 0)
        return ExportOutcome::Failed;
    if (slotted(here, name, names))
        return ExportOutcome::StationFile;
    if (exists
        && (listed(st, files) || listed(st, folders)
            || (S_ISREG(st.st_mode) && st.st_nlink > 1 && heldByAnyOf(allFolders, st))))
        return ExportOutcome::StationFile;
    if (inFolder != ExportOutcome::Written)
        return inFolder;
    if (exists) {
        if (S_ISLNK(st.st_mode)) {
            // Put there since the link above was followed: judged by where it leads, then refused.
            struct stat to
            {
            };
            if (::fstatat(dir.get(), name.c_str(), &to, 0) == 0 && (listed(to, files) || listed(to, folders)))
                return ExportOutcome::StationFile;
            return ExportOutcome::NotAFile;
        }
        if (!S_ISREG(st.st_mode))
            return ExportOutcome::NotAFile;
        if (!hasCsvSuffix(name))
            return ExportOutcome::NotCsv;
    }

    std::string temp;
    Descriptor out;
    for (int attempt = 0; attempt < 8 && out.get() < 0; ++attempt) {
        temp = temporaryName();
        out.reset(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0 && errno != EEXIST)
            break;
    }
    if (out.get() < 0)
        return ExportOutcome::Failed;
    // Owner-only whatever the umask, and whatever the file it replaces allowed: the trail is not
    // for every account of the machine to read.
    bool ok = ::fchmod(out.get(), 0600) == 0;
    ok = ok && writeAll(out.get(), data, size) && ::fsync(out.get()) == 0;
    ok = out.close() && ok;
    if (ok) {
        runExportRenameHook();
        // Replaces whatever entry has the name by then, a link included, without following it.
        ok = ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) == 0;
    }
    if (!ok) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return ExportOutcome::Failed;
    }
    ::fsync(dir.get());
    return ExportOutcome::Written;
}

} // namespace sorvane
#endif
