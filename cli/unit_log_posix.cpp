// POSIX: each record opens the log with O_APPEND, so that the kernel puts every write at the
// file's end at the moment of writing, whoever else appends meanwhile; one write() carries the
// whole line, and fsync() brings it to the disk before the update is reported.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "cli/unit_log_file.h"
#include "os/owned_descriptor.h"
#include "os/retry_on_interrupt.h"

namespace tolvex::cli {

namespace {

std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

// O_NONBLOCK: a FIFO put where the log was expected must not hold the update up; it has no
// effect on a regular file.
constexpr int kAppendFlags = O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

int OpenForAppend(const std::string& path, int flags) {
    return RetryOnInterrupt([&] { return ::open(path.c_str(), flags, 0666); });
}

std::string NotRegularText(const struct stat& info) {
    return S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file";
}

// The folder holding `path`, for making a new entry in it durable.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the file ends with a line end (or is empty): else the last record was torn.
bool EndsWithLineEnd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size == 0) {
        return true;
    }
    char last = '\n';
    const ssize_t read = RetryOnInterrupt([&] { return ::pread(fd, &last, 1, info.st_size - 1); });
    return read != 1 || last == '\n';
}

// The log for one record: read access too, only to see whether the file ends with a line end
// (a log one may append to but not read is written all the same); a log gone since the run
// began (moved away, say) is made anew in its place.
int OpenForRecord(const std::string& path, bool& created) {
    int fd = OpenForAppend(path, O_RDWR | kAppendFlags);
    if (fd < 0 && errno == EACCES) {
        fd = OpenForAppend(path, O_WRONLY | kAppendFlags);
    }
    if (fd < 0 && errno == ENOENT) {
        fd = OpenForAppend(path, O_RDWR | O_CREAT | kAppendFlags);
        created = fd >= 0;
    }
    return fd;
}

// Opens the log as a record is written; the descriptor, or -1 with `problem` saying why. Only
// a regular file is a log: a FIFO or a device put in its place is named, never written.
int OpenLog(const std::string& path, bool& created, std::string& problem) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        problem = NotRegularText(info);
        return -1;
    }
    OwnedDescriptor file(OpenForRecord(path, created));
    if (file.Get() < 0) {
        problem = ErrnoText(errno);
        return -1;
    }
    if (::fstat(file.Get(), &info) != 0) {
        problem = ErrnoText(errno);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = NotRegularText(info);
        return -1;
    }
    return file.Release();
}

}  // namespace

std::string LogFileProblem(const std::string& path) {
    bool created = false;
    std::string problem;
    const OwnedDescriptor file(OpenLog(path, created, problem));
    return problem;
}

std::string AppendLogLine(const std::string& path, std::string_view line) {
    bool created = false;
    std::string problem;
    OwnedDescriptor file(OpenLog(path, created, problem));
    if (file.Get() < 0) {
        return problem;
    }
    // Looking at the file's end and writing are one step among the processes that append
    // records: a write under way may already show in the file's size, and would pass for a
    // torn record. Without the lock (a file system that has none) the worst is a blank line.
    const bool locked = RetryOnInterrupt([&] { return ::flock(file.Get(), LOCK_EX); }) == 0;
    std::string text;
    if (!EndsWithLineEnd(file.Get())) {
        text = "\n";
    }
    text += line;
    const ssize_t written =
        RetryOnInterrupt([&] { return ::write(file.Get(), text.data(), text.size()); });
    const int writeError = errno;
    if (locked) {
        ::flock(file.Get(), LOCK_UN);
    }
    if (written < 0) {
        return ErrnoText(writeError);
    }
    if (static_cast<std::size_t>(written) != text.size()) {
        // The rest is not written after it: another process's record may already follow.
        return "only " + std::to_string(written) + " of " + std::to_string(text.size()) +
               " bytes were written (is the disk full?)";
    }
    if (RetryOnInterrupt([&] { return ::fsync(file.Get()); }) != 0) {
        return "flushing it to the disk failed: " + ErrnoText(errno);
    }
    if (created) {
        // The new file's entry in its folder must survive a power cut as well.
        OwnedDescriptor folder(RetryOnInterrupt(
            [&] { return ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (folder.Get() >= 0) {
            RetryOnInterrupt([&] { return ::fsync(folder.Get()); });
        }
    }
    if (!file.Close()) {
        return ErrnoText(errno);
    }
    return {};
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace tolvex::cli
