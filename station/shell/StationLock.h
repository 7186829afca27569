// One running station per folder: a lock that the operating system holds for this process on a
// file beside the databases, and drops when the process ends, however it ends. Taking it writes
// nothing but the empty lock file, and only when that file is not there yet. Plain C++ so the
// Windows side builds without Qt; prints nothing.
#ifndef SORVANE_STATIONLOCK_H
#define SORVANE_STATIONLOCK_H

#include <string>

namespace sorvane {

class StationLock
{
public:
    enum Status {
        Held,        // this process holds the folder
        Taken,       // another process holds it
        Unavailable, // the lock file can neither be opened nor created
    };

    // Tries once, without waiting, to take the lock on lockPath (UTF-8).
    explicit StationLock(const std::string &lockPath);
    ~StationLock();
    StationLock(const StationLock &) = delete;
    StationLock &operator=(const StationLock &) = delete;

    Status status() const { return state; }
    // The system's error number of an Unavailable lock (errno; GetLastError() on Windows), else 0.
    int error() const { return code; }

    // The lock file's name in the station's folder.
    static constexpr const char *kFileName = "halvo_station.lock";

private:
    Status state = Unavailable;
    int code = 0;
    void *handle = nullptr; // the open lock file; the descriptor + 1 on POSIX
};

} // namespace sorvane

#endif // SORVANE_STATIONLOCK_H
