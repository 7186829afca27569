// The export writer on Windows: the target's folder is held open (and so cannot be renamed or
// removed) while every check runs; the temporary file is renamed into place relative to that folder
// handle. Identities are the volume serial number and the file index.
#ifdef _WIN32
#  include "ExportFile.h"

#  include <windows.h>

#  include <cstdint>
#  include <cstring>
#  include <random>
#  include <vector>

namespace sorvane {

namespace {

// Deep enough for any real tree.
constexpr int kMaxDepth = 4096;
// How deep a guarded folder is searched for another name of a file.
constexpr int kMaxSearchDepth = 64;

// Owns one HANDLE and closes it when destroyed or reset; copying is deleted so each handle is
// closed once. Both INVALID_HANDLE_VALUE and null count as empty.
class Handle
{
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h(h) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    HANDLE get() const { return h; }
    void reset(HANDLE next = INVALID_HANDLE_VALUE)
    {
        if (valid())
            CloseHandle(h);
        h = next;
    }

private:
    HANDLE h;
};

// Two paths name the same file when the volume serial and both halves of the 64-bit file index all
// match, as GetFileInformationByHandle reports them.
struct Identity
{
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};

// Passing -1 as the length makes n count the terminating null, which the resize drops: "a.csv"
// gives n = 6, kept as 5 characters. Invalid UTF-8 is rejected and gives an empty string, which
// callers treat as failure or skip.
std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &out[0], n);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

// With flags 0 no error flag is asked; as in wide, the counted terminating null is cut off.
std::string narrow(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

// Opens path to look at it; reparse points are followed unless asked otherwise.
HANDLE openToLook(const std::wstring &path, bool followLinks)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS; // lets the handle name a folder as well
    if (!followLinks)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Only attributes are read and every sharing mode is granted, so looking neither blocks others
    // nor waits for them.
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// On failure the outputs are left untouched; attributes and link count are filled only when asked
// for.
bool identityOf(HANDLE h, Identity *id, DWORD *attributes = nullptr, DWORD *links = nullptr)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    if (attributes)
        *attributes = info.dwFileAttributes;
    if (links)
        *links = info.nNumberOfLinks;
    return true;
}

bool same(const Identity &a, const Identity &b)
{
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

bool listed(const Identity &id, const std::vector<Identity> &ids)
{
    for (const Identity &other : ids) {
        if (same(other, id))
            return true;
    }
    return false;
}

// Paths that are empty, fail to convert or cannot be opened are left out, so a guarded path that
// does not exist matches nothing here.
std::vector<Identity> identities(const std::vector<std::string> &paths)
{
    std::vector<Identity> out;
    for (const std::string &path : paths) {
        const std::wstring w = wide(path);
        if (w.empty())
            continue;
        Handle h(openToLook(w, true));
        Identity id{};
        if (h.valid() && identityOf(h.get(), &id))
            out.push_back(id);
    }
    return out;
}

// The path the handle stands for, without the "\\?\" prefix; empty when it cannot be told.
std::wstring finalPath(HANDLE h)
{
    // On success n is the length without the null; when the buffer is too small n is the size
    // needed, so n >= size also gives empty.
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= buffer.size())
        return std::wstring();
    std::wstring out(buffer.data(), n);
    // "\\?\UNC\srv\share\x" becomes "\\srv\share\x": the eight-character prefix is swapped for two
    // backslashes.
    if (out.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        out = L"\\\\" + out.substr(8);
    else if (out.compare(0, 4, L"\\\\?\\") == 0)
        out = out.substr(4);
    return out;
}

// A guarded file by its folder and name, which also guards a file that is not there yet (a key
// file the library makes on first use).
struct Slot
{
    Identity folder;
    std::wstring name;
};

// Paths with no separator or ending in one are skipped. A bare drive gets a backslash so it names
// the root: "C:\key.bin" gives folder "C:\" and name "key.bin".
std::vector<Slot> slots(const std::vector<std::string> &paths)
{
    std::vector<Slot> out;
    for (const std::string &path : paths) {
        const std::wstring w = wide(path);
        const size_t slash = w.find_last_of(L"\\/");
        if (slash == std::wstring::npos || slash + 1 >= w.size())
            continue;
        std::wstring folder = w.substr(0, slash);
        if (folder.size() == 2 && folder[1] == L':')
            folder += L'\\';
        Handle h(openToLook(folder, true));
        Identity id{};
        if (h.valid() && identityOf(h.get(), &id))
            out.push_back({id, w.substr(slash + 1)});
    }
    return out;
}

bool slotted(const Identity &folder, const std::wstring &name, const std::vector<Slot> &all)
{
    for (const Slot &slot : all) {
        // The ordinal comparison ignores case, so "Key.BIN" matches a slot named "key.bin".
        if (same(folder, slot.folder)
            && CompareStringOrdinal(slot.name.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

// Whether the file is found anywhere under folder, reparse points not followed: a hard link gives
// a guarded folder's file a second name elsewhere.
bool holds(const std::wstring &folder, const Identity &file, int depth)
{
    if (depth > kMaxSearchDepth)
        return false;
    WIN32_FIND_DATAW entry;
    const HANDLE find
        = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L'\\' + name;
        // Reparse points are skipped, never followed, so junctions cannot lead the search out of
        // the folder or round in a loop.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            found = holds(path, file, depth + 1);
            continue;
        }
        // Opened without following reparse points; an entry that cannot be opened counts as not a
        // match.
        Handle h(openToLook(path, false));
        Identity id{};
        found = h.valid() && identityOf(h.get(), &id) && same(id, file);
    } while (!found && FindNextFileW(find, &entry));
    FindClose(find);
    return found;
}

bool heldByAnyOf(const std::vector<std::string> &folders, const Identity &file)
{
    for (const std::string &folder : folders) {
        std::wstring w = wide(folder);
        // Trailing separators are trimmed so appending "\*" does not double them: "C:\" becomes
        // "C:" and is searched as "C:\*".
        while (!w.empty() && (w.back() == L'\\' || w.back() == L'/'))
            w.pop_back();
        if (!w.empty() && holds(w, file, 0))
            return true;
    }
    return false;
}

enum class Walk { Outside, Inside, Unknown };

// Whether the folder (its final path) or any folder above it is one of folders.
Walk walkUp(const std::wstring &folder, const std::vector<Identity> &folders)
{
    std::wstring current = folder;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        Handle h(openToLook(current, true));
        Identity id{};
        if (!h.valid() || !identityOf(h.get(), &id))
            return Walk::Unknown;
        if (listed(id, folders))
            return Walk::Inside;
        const size_t slash = current.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash + 1 >= current.size())
            return Walk::Outside; // a volume's root
        current = current.substr(0, slash);
        if (current.size() == 2 && current[1] == L':')
            current += L'\\';
    }
    return Walk::Unknown;
}

std::wstring temporaryName()
{
    static const wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::wstring name = L".halvo-export-";
    for (int i = 0; i < 12; ++i)
        name += kDigits[random() % (sizeof kDigits / sizeof kDigits[0] - 1)];
    return name + L".tmp";
}

bool writeAll(HANDLE h, const char *data, size_t size)
{
    while (size > 0) {
        // WriteFile takes a DWORD count, so writes go in chunks of at most 1 GiB; a write of zero
        // bytes is treated as failure so the loop cannot spin.
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Renames the open file to name inside the folder held by dir, replacing what is there.
bool renameInto(HANDLE file, HANDLE dir, const std::wstring &name)
{
    // FileName is not null-terminated and its length is in bytes: "out.csv" gives 14. The buffer
    // holds the struct plus those bytes.
    const size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    info->ReplaceIfExists = TRUE;
    // With RootDirectory set, the name is taken relative to the held folder, not resolved again
    // from a path.
    info->RootDirectory = dir;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, name.c_str(), bytes);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

void discard(HANDLE file)
{
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    // Marks the file delete-on-close; it disappears when its handle closes. This needs the DELETE
    // access the temporary file is opened with.
    SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
}

} // namespace

ExportOutcome writeExportFile(const std::string &target, const char *data, size_t size, const ExportGuard &guard)
{
    // An empty target, or one that is not valid UTF-8, fails at once.
    std::wstring path = wide(target);
    if (path.empty())
        return ExportOutcome::Failed;
    // Forward slashes become backslashes so the split at the last backslash below sees every
    // separator.
    for (wchar_t &c : path) {
        if (c == L'/')
            c = L'\\';
    }
    // A link is followed once, here: the file it leads to is the target from now on.
    {
        Handle entry(openToLook(path, false));
        DWORD attributes = 0;
        Identity id{};
        if (entry.valid() && identityOf(entry.get(), &id, &attributes)
            && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            Handle to(openToLook(path, true));
            if (!to.valid())
                return ExportOutcome::NotAFile; // it leads nowhere
            // From here the resolved final path replaces the link's own path.
            path = finalPath(to.get());
            if (path.empty())
                return ExportOutcome::Failed;
        }
    }
    const size_t slash = path.find_last_of(L'\\');
    // A bare name with no folder part fails here.
    if (slash == std::wstring::npos)
        return ExportOutcome::Failed;
    std::wstring folder = path.substr(0, slash);
    // "C:\out.csv" splits into folder "C:", padded to "C:\" so it names the root, not the drive's
    // current folder.
    if (folder.size() == 2 && folder[1] == L':')
        folder += L'\\';
    const std::wstring name = path.substr(slash + 1);
    if (name.empty() || name == L"." || name == L"..")
        return ExportOutcome::NotAFile;

    // Without delete sharing the folder cannot be renamed or removed while it is held.
    Handle dir(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr));
    if (!dir.valid())
        return ExportOutcome::Failed;
    // Later path-based checks start from the final path of the folder actually held, not from the
    // spelling given.
    const std::wstring held = finalPath(dir.get());
    if (held.empty())
        return ExportOutcome::Failed;
    std::vector<std::string> allFolders = guard.folders;
    if (!guard.programFolder.empty())
        allFolders.push_back(guard.programFolder);
    const std::vector<Identity> folders = identities(allFolders);
    const std::vector<Identity> files = identities(guard.files);
    const std::vector<Slot> names = slots(guard.files);
    Identity here{};
    if (!identityOf(dir.get(), &here))
        return ExportOutcome::Failed;
    // Checked before the entry is opened, so a guarded file that does not exist yet is still
    // refused by its name.
    if (slotted(here, name, names))
        return ExportOutcome::StationFile;
    // A guarded file is refused by its own name first; any other name in a guarded folder by the folder.
    ExportOutcome inFolder = ExportOutcome::Written;
    // The program folder is tested first, so a station folder inside it reads as ProgramFolder. An
    // Unknown walk fails rather than writing where the folder could not be judged.
    switch (walkUp(held, identities({guard.programFolder}))) {
    case Walk::Inside: inFolder = ExportOutcome::ProgramFolder; break;
    case Walk::Unknown: return ExportOutcome::Failed;
    case Walk::Outside: break;
    }
    if (inFolder == ExportOutcome::Written) {
        switch (walkUp(held, identities(guard.folders))) {
        case Walk::Inside: inFolder = ExportOutcome::StationFolder; break;
        case Walk::Unknown: return ExportOutcome::Failed;
        case Walk::Outside: break;
        }
    }

    // The root "C:\" already ends in a backslash, so none is added twice.
    const std::wstring full = (held.back() == L'\\' ? held : held + L'\\') + name;
    {
        Handle entry(openToLook(full, false));
        Identity id{};
        DWORD attributes = 0;
        DWORD links = 0;
        if (entry.valid()) {
            if (!identityOf(entry.get(), &id, &attributes, &links))
                return ExportOutcome::Failed;
            // Guarded trees are searched only when the file has more than one link, since only
            // then can a guarded file sit here under another name.
            if (listed(id, files) || listed(id, folders) || (links > 1 && heldByAnyOf(allFolders, id)))
                return ExportOutcome::StationFile;
            if (inFolder != ExportOutcome::Written)
                return inFolder;
            // Folders, reparse points and handles that are not disk files, such as devices or
            // pipes, are refused.
            if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
                || GetFileType(entry.get()) != FILE_TYPE_DISK)
                return ExportOutcome::NotAFile;
            if (!hasCsvSuffix(narrow(name)))
                return ExportOutcome::NotCsv;
        } else {
            // Any open error other than "not found", access denied included, fails rather than
            // treating the name as free.
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND)
                return ExportOutcome::Failed;
            // A new name inside a guarded folder is refused by the folder.
            if (inFolder != ExportOutcome::Written)
                return inFolder;
        }
    }
    Handle out;
    for (int attempt = 0; attempt < 8 && !out.valid(); ++attempt) {
        // The temporary file sits in the held folder so the rename stays on one volume. CREATE_NEW
        // fails on an existing name and sharing 0 keeps others out; only such a collision is
        // retried, up to eight times.
        const std::wstring temp = (held.back() == L'\\' ? held : held + L'\\') + temporaryName();
        out.reset(
            CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out.valid() && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (!out.valid())
        return ExportOutcome::Failed;
    // The data is flushed before the rename, so the final name never shows a file whose contents
    // have not been written.
    bool ok = writeAll(out.get(), data, size) && FlushFileBuffers(out.get());
    if (ok) {
        // Whatever was registered with setExportRenameHook runs between the flush and the rename.
        runExportRenameHook();
        ok = renameInto(out.get(), dir.get(), name);
    }
    // On failure the temporary file is only marked here; the reset below closes it and so removes
    // it.
    if (!ok)
        discard(out.get());
    out.reset();
    return ok ? ExportOutcome::Written : ExportOutcome::Failed;
}

} // namespace sorvane
#endif
