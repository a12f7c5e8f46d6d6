// Target (c): the whole UpdateHardware against the fuzz device (bound through
// UpdateOptions::access) and a recording front end. The input chooses the update file
// (header, payload, a broken trailer or a short file), what the hardware identifies as, its
// bootloader generation, the process-wide frame tag, how binding the driver goes, a stop
// request, and then everything the device and the driver do.
//
// Invariants:
// - the link is closed exactly once and never used after its close (the device aborts on a
//   use after close); the library is released once; the update file is closed;
// - a file that fails its own checks never reaches the hardware (no device is even listed);
// - no erase command goes out before the file matched the hardware: the identifier the host
//   read begins with the prefix that belongs to the file's header, and no stop was asked for
//   before the erase;
// - every failure shows exactly one error box, with both labels hidden; a success or a stop
//   shows none; every exit leaves both labels hidden;
// - success only after the verify command with the payload's sum got its own ACK;
// - with a device that stores frames (one that checks the frame's tag, or one that stores a
//   frame sent again a second time): success only when the device holds exactly the payload.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bootloader/bootloader.h"
#include "link/device_access.h"
#include "tests/fuzz/fuzz_device.h"
#include "tests/fuzz/fuzz_support.h"
#include "update/tests/recording_front_end.h"
#include "update/update_hardware.h"
#include "updatefile/update_file.h"

namespace {

using namespace tolvex;
using fuzz::CommandKind;

// Up to eight blocks: long enough for retries and stale replies to reach the verify, short
// enough for many runs a second.
constexpr std::size_t kMaxPayload = 8 * kBlockSize;

constexpr std::string_view kStandardId = "m:9.0231";
constexpr std::string_view kProId = "M:9.0231";

fuzz::HardwareIdBytes IdBytes(std::string_view text) {
    fuzz::HardwareIdBytes bytes{};
    std::copy_n(text.begin(), bytes.size(), bytes.begin());
    return bytes;
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The identifier prefix a header belongs to, "" for a header no hardware takes.
std::string_view PrefixFor(const std::vector<std::uint8_t>& file) {
    if (file.size() < kUpdateHeaderSize) {
        return "";
    }
    const std::string_view header(reinterpret_cast<const char*>(file.data()), kUpdateHeaderSize);
    if (header == kStandardHeader) {
        return kStandardId.substr(0, 4);
    }
    if (header == kProHeader) {
        return kProId.substr(0, 4);
    }
    return "";
}

// Whole blocks whose extra copies the verify's 16-bit sum cannot see: each sums to 0 (all
// zero) or to 0x8000 (two extra copies add 0x10000), or is the input's own bytes.
std::vector<std::uint8_t> HidingBlocks(FuzzedDataProvider& input) {
    std::vector<std::uint8_t> payload;
    const auto blocks = input.ConsumeIntegralInRange<std::size_t>(1, kMaxPayload / kBlockSize - 1);
    for (std::size_t i = 0; i < blocks; ++i) {
        std::vector<std::uint8_t> block(kBlockSize, 0);
        switch (input.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                break;
            case 1:  // 128 x 0xFF + 0x80 = 0x8000
                std::fill_n(block.begin(), 128, std::uint8_t{0xFF});
                block[128] = 0x80;
                break;
            default:
                block = input.ConsumeBytes<std::uint8_t>(kBlockSize);
                block.resize(kBlockSize);
                break;
        }
        payload.insert(payload.end(), block.begin(), block.end());
    }
    return payload;
}

// The update file the input describes, and whether it passes its own checks.
struct UpdateFileImage {
    std::vector<std::uint8_t> bytes;
    bool acceptable = false;
};

UpdateFileImage MakeFile(FuzzedDataProvider& input) {
    UpdateFileImage file;
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            file.bytes = Bytes(kStandardHeader);
            break;
        case 1:
            file.bytes = Bytes(kProHeader);
            break;
        case 2:
            file.bytes = Bytes("TolvexFileABC123");  // a model code no hardware has
            break;
        case 3:
            file.bytes = input.ConsumeBytes<std::uint8_t>(kUpdateHeaderSize);
            break;
        default:  // shorter than a header and a trailer
            file.bytes = input.ConsumeBytes<std::uint8_t>(
                input.ConsumeIntegralInRange<std::size_t>(0, kUpdateHeaderSize + 3));
            break;
    }
    if (file.bytes.size() == kUpdateHeaderSize) {
        const auto payload =
            input.ConsumeBool()
                ? input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(
                      0, kMaxPayload - kUpdateTrailer.size()))
                : HidingBlocks(input);
        file.bytes.insert(file.bytes.end(), payload.begin(), payload.end());
        file.bytes.insert(file.bytes.end(), kUpdateTrailer.begin(), kUpdateTrailer.end());
        if (input.ConsumeIntegralInRange<int>(0, 15) == 15) {
            file.bytes.back() ^= 0x01;  // a broken trailer
        }
    }
    const bool magic =
        file.bytes.size() >= kUpdateMagic.size() &&
        std::equal(kUpdateMagic.begin(), kUpdateMagic.end(), file.bytes.begin(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    const bool trailer =
        file.bytes.size() >= kMinimumUpdateFileSize &&
        std::equal(kUpdateTrailer.begin(), kUpdateTrailer.end(),
                   file.bytes.end() - static_cast<std::ptrdiff_t>(kUpdateTrailer.size()));
    file.acceptable = magic && trailer;
    return file;
}

std::uint32_t PayloadSum(const std::vector<std::uint8_t>& file) {
    std::uint32_t sum = 0;
    for (std::size_t i = kUpdateHeaderSize; i < file.size(); ++i) {
        sum += file[i];
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);

    const UpdateFileImage file = MakeFile(input);
    const std::string_view prefix = PrefixFor(file.bytes);

    // What the hardware says it is: the model the file is for, the other one, or anything.
    fuzz::HardwareIdBytes identifier{};
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            identifier = IdBytes(prefix == kProId.substr(0, 4) ? kProId : kStandardId);
            break;
        case 1:
            identifier = IdBytes(prefix == kProId.substr(0, 4) ? kStandardId : kProId);
            break;
        default: {
            const auto bytes = input.ConsumeBytes<std::uint8_t>(identifier.size());
            std::copy(bytes.begin(), bytes.end(), identifier.begin());
            break;
        }
    }
    // The older bootloader ends its erase with 'N', the newer one with ACK.
    const std::uint8_t eraseEnd = input.ConsumeBool() ? kReplyAck : kReplyEraseDone;
    // The process-wide state an earlier update may have left.
    BlockSize = kBlockSize;
    TagWithBlockIndex = !input.ConsumeBool();

    const int bindChoice = input.ConsumeIntegralInRange<int>(0, 15);
    const D2xxBindResult bindResult = bindChoice == 15   ? D2xxBindResult::NotFound
                                      : bindChoice == 14 ? D2xxBindResult::MissingEntryPoint
                                                         : D2xxBindResult::Ok;
    test::RecordingFrontEnd frontEnd;
    const int stopChoice = input.ConsumeIntegralInRange<int>(0, 15);
    frontEnd.stopFromTheStart = stopChoice == 15;
    if (stopChoice == 14) {
        frontEnd.stopAfterBlocks = input.ConsumeIntegralInRange<std::uint32_t>(1, 8);
    }

    const std::string& path = fuzz::WriteScratchFile(file.bytes.data(), file.bytes.size());
    const int freeBefore = fuzz::LowestFreeDescriptor();

    const fuzz::Store store =
        input.PickValueInArray({fuzz::Store::None, fuzz::Store::ChecksTag, fuzz::Store::AnyTag});
    fuzz::FuzzDevice device(input, identifier, eraseEnd, store);
    device.onCommand = [&](const fuzz::Command& command) {
        if (command.kind != CommandKind::Erase) {
            return;
        }
        TOLVEX_FUZZ_CHECK(file.acceptable && !prefix.empty(),
                          "an erase for a file no hardware takes");
        const auto id = device.LastIdentifierRead();
        TOLVEX_FUZZ_CHECK(id && std::equal(prefix.begin(), prefix.end(), id->begin(),
                                           [](char a, std::uint8_t b) {
                                               return static_cast<std::uint8_t>(a) == b;
                                           }),
                          "an erase before the file matched the hardware");
        TOLVEX_FUZZ_CHECK(!frontEnd.stopFromTheStart, "an erase after a stop was asked for");
    };

    int releases = 0;
    UpdateOptions options;
    options.access = MakeDeviceAccess({[&](D2xxBinding& binding) {
        if (bindResult == D2xxBindResult::NotFound) {
            return bindResult;
        }
        // A library that loaded is released once, whether or not its names resolved.
        binding.onRelease = [&releases] { ++releases; };
        if (bindResult == D2xxBindResult::Ok) {
            binding.entryPoints = fuzz::FuzzDevice::Table();
            binding.detail = "fuzz device";
        }
        return bindResult;
    }});
    options.clock = [&device] { return static_cast<std::uint32_t>(device.Now()); };

    const UpdateResult result = UpdateHardware(path, frontEnd, options);

    device.CheckEveryHandleClosedOnce();
    TOLVEX_FUZZ_CHECK(releases == (bindResult == D2xxBindResult::NotFound ? 0 : 1),
                      "the library was not released exactly once");
    TOLVEX_FUZZ_CHECK(fuzz::LowestFreeDescriptor() == freeBefore, "the update file was left open");
    TOLVEX_FUZZ_CHECK(file.acceptable || device.ListCalls() == 0,
                      "a file that fails its own checks reached the hardware");
    TOLVEX_FUZZ_CHECK(!frontEnd.statusVisible && !frontEnd.estimateVisible, "a label left visible");
    if (result == UpdateResult::Ok || result == UpdateResult::Stopped) {
        TOLVEX_FUZZ_CHECK(frontEnd.errors.empty(), "an error box without a failure");
    } else {
        TOLVEX_FUZZ_CHECK(frontEnd.errors.size() == 1 && frontEnd.errors.front() == result,
                          "a failure without exactly one error box of its own");
        TOLVEX_FUZZ_CHECK(!frontEnd.labelVisibleAtError, "an error box over a visible label");
    }
    if (result == UpdateResult::Ok) {
        device.CheckVerifySucceededOnItsOwnAck(PayloadSum(file.bytes));
        if (store != fuzz::Store::None) {
            TOLVEX_FUZZ_CHECK(std::equal(device.Image().begin(), device.Image().end(),
                                         file.bytes.begin() + kUpdateHeaderSize, file.bytes.end()),
                              "a success over an image that is not the payload");
        }
    }
    return 0;
}
