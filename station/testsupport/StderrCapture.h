// Collects what the code under test prints on standard error while the object lives.
#ifndef SORVANE_STDERRCAPTURE_H
#define SORVANE_STDERRCAPTURE_H

#include <QByteArray>

#include <cstdio>
#include <unistd.h>

namespace sorvane::testing {

class StderrCapture
{
public:
    StderrCapture() : file(std::tmpfile())
    {
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        dup2(fileno(file), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(file);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Stops capturing and answers everything printed so far.
    QByteArray text()
    {
        restore();
        QByteArray out;
        std::rewind(file);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
            out.append(buf, qsizetype(n));
        return out;
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }

    FILE *file;
    int saved = -1;
};

} // namespace sorvane::testing

#endif // SORVANE_STDERRCAPTURE_H
