// The drops the window's tests make, as one kind of table for the window logic and for each
// window: the items dropped (an update file, a folder, a path where nothing is, or an item that
// is not a local file) and whether the drop is taken.
#pragma once

#include <filesystem>
#include <fstream>
#include <ostream>
#include <vector>

#include "tests/support/sample_update.h"

namespace tolvex::testing {

enum class DroppedKind { File, Folder, Missing, NotLocal };

struct DroppedItem {
    DroppedKind kind;
    const char* name;
};

struct DropCase {
    const char* name;
    std::vector<DroppedItem> items;
    bool taken;
};

inline void PrintTo(const DropCase& c, std::ostream* out) {
    *out << c.name;
}

// The payload of each dropped update file.
inline constexpr std::size_t kDroppedPayload = 2000;

// Makes the case's items in `folder` (each file a valid update file of kDroppedPayload bytes)
// and returns their paths in order; an empty path for an item that is not a local file.
inline std::vector<std::filesystem::path> MakeDroppedItems(const std::filesystem::path& folder,
                                                           const DropCase& c) {
    std::vector<std::filesystem::path> paths;
    for (const DroppedItem& item : c.items) {
        const std::filesystem::path path = folder / item.name;
        switch (item.kind) {
            case DroppedKind::File:
                std::ofstream(path, std::ios::binary) << SampleUpdateFile(kDroppedPayload);
                break;
            case DroppedKind::Folder:
                std::filesystem::create_directory(path);
                break;
            case DroppedKind::Missing:
                break;
            case DroppedKind::NotLocal:
                paths.emplace_back();
                continue;
        }
        paths.push_back(path);
    }
    return paths;
}

}  // namespace tolvex::testing
