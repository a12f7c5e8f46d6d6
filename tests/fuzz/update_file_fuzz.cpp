// Target (a): the update file's checks and block reads. The input is the file: UpdateFile
// opens it, then reads blocks of sizes drawn from the input's first bytes until the end.
//
// Invariants: the file is accepted exactly when it is at least 20 bytes long (header and
// trailer), begins with the magic and ends with the trailer; an accepted file reports its
// size and header, and its blocks, each at most the size asked for, concatenate to exactly
// the payload (everything after the header); a rejected file says why and holds nothing
// open; nothing stays open after the file is closed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bootloader/bootloader.h"
#include "tests/fuzz/fuzz_support.h"
#include "updatefile/update_file.h"

namespace {

using namespace tolvex;

// Block sizes to ask for: the transfer's own, others up to a frame's limit, and far off.
std::uint32_t NextAsk(FuzzedDataProvider& sizes) {
    switch (sizes.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return kBlockSize;
        case 1:
            return sizes.ConsumeIntegralInRange<std::uint32_t>(1, 300);
        case 2:
            return 1;
        default:
            return sizes.ConsumeIntegralInRange<std::uint32_t>(1, 70000);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first four bytes choose the block sizes; the rest is the file.
    const std::size_t sizeBytes = std::min<std::size_t>(size, 4);
    FuzzedDataProvider sizes(data, sizeBytes);
    const std::uint8_t* const content = data + sizeBytes;
    const std::size_t length = size - sizeBytes;
    const std::string& path = fuzz::WriteScratchFile(content, length);
    const int freeBefore = fuzz::LowestFreeDescriptor();

    const bool magicRight =
        length >= kUpdateMagic.size() &&
        std::equal(kUpdateMagic.begin(), kUpdateMagic.end(), content,
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    const bool trailerRight =
        length >= kUpdateTrailer.size() && std::equal(kUpdateTrailer.begin(), kUpdateTrailer.end(),
                                                      content + length - kUpdateTrailer.size());
    const bool acceptable = length >= kMinimumUpdateFileSize && magicRight && trailerRight;

    TOLVEX_FUZZ_CHECK(CheckTrailer(path) == trailerRight,
                      "the trailer check disagrees with the file's last four bytes");
    {
        UpdateFile file;
        FileRejection why = FileRejection::None;
        const bool accepted = file.Open(path, &why);
        TOLVEX_FUZZ_CHECK(accepted == acceptable,
                          "accepted a file that is not an update file, or the reverse");
        TOLVEX_FUZZ_CHECK(file.IsOpen() == accepted,
                          "open after a rejection, or closed after "
                          "an acceptance");
        TOLVEX_FUZZ_CHECK((why == FileRejection::None) == accepted,
                          "a rejection without its reason, or a reason with an acceptance");
        if (!accepted) {
            TOLVEX_FUZZ_CHECK(fuzz::LowestFreeDescriptor() == freeBefore,
                              "a rejected file left a descriptor open");
            return 0;
        }
        TOLVEX_FUZZ_CHECK(file.Size() == length, "the size is not the file's size");
        TOLVEX_FUZZ_CHECK(std::equal(file.Header().begin(), file.Header().end(), content),
                          "the header is not the file's first 16 bytes");

        std::vector<std::uint8_t> streamed;
        for (;;) {
            const std::uint32_t ask = NextAsk(sizes);
            // Exactly as large as asked for, so that ASan sees any write beyond it.
            std::vector<std::uint8_t> buffer(ask);
            std::uint32_t count = ask + 1;
            TOLVEX_FUZZ_CHECK(file.NextBlock(buffer.data(), ask, count),
                              "a block read failed on an unchanged file");
            TOLVEX_FUZZ_CHECK(count <= ask, "a block larger than asked for");
            if (count == 0) {
                break;
            }
            streamed.insert(streamed.end(), buffer.begin(), buffer.begin() + count);
            TOLVEX_FUZZ_CHECK(streamed.size() <= length - kUpdateHeaderSize,
                              "more bytes streamed than the payload holds");
        }
        TOLVEX_FUZZ_CHECK(
            streamed.size() == length - kUpdateHeaderSize &&
                std::equal(streamed.begin(), streamed.end(), content + kUpdateHeaderSize),
            "the streamed blocks are not the payload");
        file.Close();
        TOLVEX_FUZZ_CHECK(!file.IsOpen(), "still open after Close");
        std::uint32_t count = 1;
        std::uint8_t byte = 0;
        TOLVEX_FUZZ_CHECK(!file.NextBlock(&byte, 1, count) && count == 0,
                          "a closed file still reads");
    }
    TOLVEX_FUZZ_CHECK(fuzz::LowestFreeDescriptor() == freeBefore,
                      "the file left a descriptor open");
    return 0;
}
