// Test fixture: what is written on stderr (the core's warnings, which are
// not Qt messages) while the fixture holds it, caught in a temporary file.
// Child processes started meanwhile write into the same file.
#pragma once

#include <QByteArray>

#include <cstdio>
#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(STDERR_FILENO);
        if (file_ && saved_ >= 0)
            ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() { release(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Gives stderr back and returns what was written on it meanwhile.
    QByteArray release()
    {
        QByteArray said;
        if (!file_)
            return said;
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        std::rewind(file_);
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            said.append(buffer, qsizetype(n));
        std::fclose(file_);
        file_ = nullptr;
        return said;
    }

private:
    std::FILE *file_ = nullptr;
    int saved_ = -1;
};
