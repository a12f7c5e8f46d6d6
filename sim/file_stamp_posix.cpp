#include <sys/stat.h>

#include "sim/file_stamp.h"

namespace tolvex::sim::detail {

FileStamp StampOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    FileStamp stamp;
    stamp.exists = true;
    stamp.identity = static_cast<std::uint64_t>(info.st_dev) * 1000003u ^
                     static_cast<std::uint64_t>(info.st_ino);
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    stamp.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 +
                    static_cast<std::int64_t>(info.st_ctim.tv_nsec);
    return stamp;
}

}  // namespace tolvex::sim::detail
