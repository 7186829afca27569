// The parts of the export writer that do not depend on the platform.
#include "ExportFile.h"

#include <utility>

namespace sorvane {

namespace {

std::function<void()> &renameHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void setExportRenameHook(std::function<void()> hook)
{
    renameHook() = std::move(hook);
}

void runExportRenameHook()
{
    if (renameHook())
        renameHook()();
}

bool hasCsvSuffix(const std::string &name)
{
    static const char kSuffix[] = ".csv";
    const size_t n = sizeof kSuffix - 1;
    if (name.size() <= n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kSuffix[i])
            return false;
    }
    return true;
}

} // namespace sorvane
