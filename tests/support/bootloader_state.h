// BlockSize and TagWithBlockIndex are process-wide and outlive an update (an erase may switch
// the tag for good), so every test that runs the protocol starts from their start-up values
// and leaves them so: a fixture holds one of these as a member.
#pragma once

#include "bootloader/bootloader.h"

namespace tolvex::testing {

class FreshBootloaderState {
  public:
    FreshBootloaderState() { Reset(); }
    ~FreshBootloaderState() { Reset(); }
    FreshBootloaderState(const FreshBootloaderState&) = delete;
    FreshBootloaderState& operator=(const FreshBootloaderState&) = delete;

    static void Reset() {
        BlockSize = kBlockSize;
        TagWithBlockIndex = true;
    }
};

}  // namespace tolvex::testing
