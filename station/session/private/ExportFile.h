// Writes an export into a file the user chose, never onto one of the station's own. Files are
// compared by what they are (device and inode, or volume and file index), not by the text of their
// paths, so hard links, bind mounts and roundabout paths change nothing. The target's folder is
// opened once; every check and the write go through that handle, the text goes into a temporary
// file in it and is renamed into place, so a link swapped in meanwhile is replaced, never followed.
// Plain C++ with UTF-8 paths, so that the Windows side builds without Qt; prints nothing.
#ifndef SORVANE_EXPORTFILE_H
#define SORVANE_EXPORTFILE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sorvane {

enum class ExportOutcome {
    Written,       // the target holds the text, whole
    StationFile,   // the target is one of the guarded files, or is a guarded folder
    ProgramFolder, // the target lies in the program's folder or below it
    StationFolder, // the target lies in another guarded folder or below it
    NotCsv,        // an existing file whose name does not end in ".csv"
    NotAFile,      // a directory, a FIFO, a device, or a link that leads nowhere
    Failed,        // the folder cannot be opened, or writing or renaming failed: nothing changed
};

// What an export must leave alone; paths that do not exist (yet) guard nothing.
struct ExportGuard
{
    std::vector<std::string> files;   // each file itself
    std::vector<std::string> folders; // each folder and everything under it
    std::string programFolder;        // the same for the program's folder, refused in words of its own
};

// Writes size bytes of data to target: a new file, or an existing regular file ending in ".csv",
// which is replaced whole; either way the file is the owner's only (0600 on POSIX). A link at the target is followed once, before
// any check: the file it leads to takes the text and the link stays.
ExportOutcome writeExportFile(const std::string &target, const char *data, size_t size, const ExportGuard &guard);

// Test seam: runs on the writing thread once the temporary file is complete, right before it is
// renamed into place. An empty function removes it.
void setExportRenameHook(std::function<void()> hook);
// Runs the seam when one is set; called by the platform side only.
void runExportRenameHook();

// Whether name ends in ".csv", in any letter case.
bool hasCsvSuffix(const std::string &name);

} // namespace sorvane

#endif // SORVANE_EXPORTFILE_H
