#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/retry_on_interrupt.h"
#include "sim/trace_file.h"

namespace tolvex::sim::detail {

TraceFile::~TraceFile() {
    if (IsOpen()) {
        close(static_cast<int>(handle_));
    }
}

bool TraceFile::Open(const std::string& path, bool truncate) {
    const int fd = open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
    if (fd < 0) {
        return false;
    }
    if (IsOpen()) {
        close(static_cast<int>(handle_));
    }
    handle_ = fd;
    return true;
}

bool TraceFile::WriteLine(std::string_view line) {
    if (!IsOpen()) {
        return false;
    }
    std::string text(line);
    text += '\n';
    // O_APPEND puts each write at the end as one piece; a write cut short by a signal goes on
    // with the rest.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = RetryOnInterrupt([&] {
            return write(static_cast<int>(handle_), text.data() + done, text.size() - done);
        });
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(getpid());
}

}  // namespace tolvex::sim::detail
