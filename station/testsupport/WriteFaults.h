// A fault seam under SQLite: a file layer over the process's default one, made the default, that
// fails every write to the files whose path begins with a chosen one while it is armed, as a full
// or failing disk does. Every other file, and every other operation, passes through unchanged, on
// any thread. One layer per process; connections opened before it is installed keep the plain one.
#ifndef SORVANE_WRITEFAULTS_H
#define SORVANE_WRITEFAULTS_H

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace sorvane::testing {

class WriteFaults
{
public:
    // Installs the layer (once) and answers it.
    static WriteFaults &install()
    {
        static WriteFaults faults;
        return faults;
    }

    // From now on every write to a file whose path begins with path fails with SQLITE_IOERR_WRITE.
    void arm(const QString &path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        prefix = path.toUtf8();
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        prefix.clear();
    }
    // Writes refused since the layer was installed.
    int refused() const { return refusedWrites.load(); }

private:
    struct File
    {
        sqlite3_file base;
        sqlite3_file *real; // the plain layer's file, right behind this one
        const char *name;   // SQLite keeps it until the file is closed
    };

    static sqlite3_vfs *plain() { return install().plainVfs; }
    static sqlite3_file *real(sqlite3_file *f) { return reinterpret_cast<File *>(f)->real; }

    WriteFaults()
    {
        plainVfs = sqlite3_vfs_find(nullptr);
        layer.iVersion = 3;
        layer.szOsFile = int(sizeof(File)) + plainVfs->szOsFile;
        layer.mxPathname = plainVfs->mxPathname;
        layer.zName = "halvo-write-faults";
        layer.xOpen = &WriteFaults::open;
        layer.xDelete = [](sqlite3_vfs *, const char *n, int s) { return plain()->xDelete(plain(), n, s); };
        layer.xAccess = [](sqlite3_vfs *, const char *n, int f, int *o) { return plain()->xAccess(plain(), n, f, o); };
        layer.xFullPathname = [](sqlite3_vfs *, const char *n, int size, char *o) {
            return plain()->xFullPathname(plain(), n, size, o);
        };
        layer.xDlOpen = [](sqlite3_vfs *, const char *n) { return plain()->xDlOpen(plain(), n); };
        layer.xDlError = [](sqlite3_vfs *, int size, char *o) { plain()->xDlError(plain(), size, o); };
        layer.xDlSym = [](sqlite3_vfs *, void *h, const char *s) { return plain()->xDlSym(plain(), h, s); };
        layer.xDlClose = [](sqlite3_vfs *, void *h) { plain()->xDlClose(plain(), h); };
        layer.xRandomness = [](sqlite3_vfs *, int size, char *o) { return plain()->xRandomness(plain(), size, o); };
        layer.xSleep = [](sqlite3_vfs *, int us) { return plain()->xSleep(plain(), us); };
        layer.xCurrentTime = [](sqlite3_vfs *, double *t) { return plain()->xCurrentTime(plain(), t); };
        layer.xGetLastError = [](sqlite3_vfs *, int size, char *o) { return plain()->xGetLastError(plain(), size, o); };
        layer.xCurrentTimeInt64
            = [](sqlite3_vfs *, sqlite3_int64 *t) { return plain()->xCurrentTimeInt64(plain(), t); };
        layer.xSetSystemCall = [](sqlite3_vfs *, const char *n, sqlite3_syscall_ptr p) {
            return plain()->xSetSystemCall(plain(), n, p);
        };
        layer.xGetSystemCall = [](sqlite3_vfs *, const char *n) { return plain()->xGetSystemCall(plain(), n); };
        layer.xNextSystemCall = [](sqlite3_vfs *, const char *n) { return plain()->xNextSystemCall(plain(), n); };

        methods.iVersion = 3;
        methods.xClose = [](sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); };
        methods.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 at) {
            return real(f)->pMethods->xRead(real(f), b, n, at);
        };
        methods.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 at) {
            if (install().refuses(reinterpret_cast<File *>(f))) {
                ++install().refusedWrites;
                return SQLITE_IOERR_WRITE;
            }
            return real(f)->pMethods->xWrite(real(f), b, n, at);
        };
        methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); };
        methods.xSync = [](sqlite3_file *f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
        methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *n) { return real(f)->pMethods->xFileSize(real(f), n); };
        methods.xLock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); };
        methods.xUnlock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
        methods.xCheckReservedLock
            = [](sqlite3_file *f, int *o) { return real(f)->pMethods->xCheckReservedLock(real(f), o); };
        methods.xFileControl
            = [](sqlite3_file *f, int op, void *a) { return real(f)->pMethods->xFileControl(real(f), op, a); };
        methods.xSectorSize = [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); };
        methods.xDeviceCharacteristics
            = [](sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
        methods.xShmMap = [](sqlite3_file *f, int region, int size, int extend, void volatile **p) {
            return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
        };
        methods.xShmLock = [](sqlite3_file *f, int offset, int n, int flags) {
            return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
        };
        methods.xShmBarrier = [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); };
        methods.xShmUnmap = [](sqlite3_file *f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); };
        methods.xFetch = [](sqlite3_file *f, sqlite3_int64 at, int n, void **p) {
            return real(f)->pMethods->xFetch(real(f), at, n, p);
        };
        methods.xUnfetch
            = [](sqlite3_file *f, sqlite3_int64 at, void *p) { return real(f)->pMethods->xUnfetch(real(f), at, p); };
        sqlite3_vfs_register(&layer, 1);
    }

    static int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *f = reinterpret_cast<File *>(file);
        f->real = reinterpret_cast<sqlite3_file *>(f + 1);
        f->name = name;
        const int rc = plain()->xOpen(plain(), name, f->real, flags, outFlags);
        // SQLite closes a file only when its methods are set.
        f->base.pMethods = f->real->pMethods ? &install().methods : nullptr;
        return rc;
    }

    bool refuses(const File *f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return f->name && !prefix.isEmpty() && std::strncmp(f->name, prefix.constData(), size_t(prefix.size())) == 0;
    }

    sqlite3_vfs *plainVfs = nullptr;
    sqlite3_vfs layer{};
    sqlite3_io_methods methods{};
    std::mutex mutex;
    QByteArray prefix;
    std::atomic<int> refusedWrites{0};
};

} // namespace sorvane::testing

#endif // SORVANE_WRITEFAULTS_H
