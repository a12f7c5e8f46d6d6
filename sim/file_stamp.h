// What tells a file that changed from one that did not, without reading it: the simulator reads
// the plugged file again whenever its stamp differs, at every driver call that may meet a
// device taken out. One implementation file per OS.
#pragma once

#include <cstdint>
#include <string>

namespace tolvex::sim::detail {

// Equal stamps: the same file, as far as the system can tell (on POSIX its device and inode,
// size and time of change, so a file written anew and renamed over the old one differs even
// within one tick of the file system's clock). A missing file has the stamp of none.
struct FileStamp {
    bool exists = false;
    std::uint64_t identity = 0;
    std::uint64_t size = 0;
    std::int64_t changed = 0;  // in the system's own units

    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path);

}  // namespace tolvex::sim::detail
