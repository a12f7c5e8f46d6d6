#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tolvex::fuzz {

void Violation(const char* what, const char* file, int line) {
    std::fprintf(stderr, "\ninvariant violated: %s (%s:%d)\n", what, file, line);
    std::abort();
}

namespace {

const std::filesystem::path& ScratchFolder();

void RemoveScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
}

const std::filesystem::path& ScratchFolder() {
    static const std::filesystem::path folder = [] {
        // Memory rather than disk where there is a choice: the file is rewritten every run.
        const char* base = std::getenv("TMPDIR");
        std::filesystem::path path = base != nullptr && *base != '\0'            ? base
                                     : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                                 : "/tmp";
        path /= "tolvex-fuzz-" + std::to_string(getpid());
        std::filesystem::create_directories(path);
        return path;
    }();
    // Registered after the path exists, so it runs before the path is destroyed.
    static const bool removedAtExit = std::atexit(RemoveScratchFolder) == 0;
    static_cast<void>(removedAtExit);
    return folder;
}

}  // namespace

const std::string& WriteScratchFile(const std::uint8_t* data, std::size_t size) {
    static const std::string path = (ScratchFolder() / "input.tvu").string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    TOLVEX_FUZZ_CHECK(fd >= 0, "the scratch file does not open");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        TOLVEX_FUZZ_CHECK(n > 0, "the scratch file cannot be written");
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return path;
}

int LowestFreeDescriptor() {
    const int fd = dup(STDERR_FILENO);
    TOLVEX_FUZZ_CHECK(fd >= 0, "no descriptor left");
    close(fd);
    return fd;
}

}  // namespace tolvex::fuzz
