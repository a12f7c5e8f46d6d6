// Target (b): the four bootloader exchanges (ReadHardwareId, EraseHardware, TransmitBlock,
// VerifyHardware) in the update's order, each repeated as the input chooses, over a link connected
// to the fuzz device, which plays the device and the driver from the rest of the input. The update
// file holds a payload from the input; the block size and the process-wide frame tag come from the
// input too.
//
// Invariants, besides the device's own (no use of a closed or unknown handle, no second
// transfer while one is pending, zeroed overlapped records, no read that would wait for
// ever):
// - identify: at most three requests; an identifier is the 8 bytes read, cut at a NUL;
// - erase: a success read only keep-alives before its end byte, ACK or 'N'; only ACK clears
//   the frame tag, and a failure leaves it alone;
// - transmit: every attempt sends the frame the block calls for (length, payload, sum,
//   tag); a failure leaves the running sum alone after three attempts; a success adds the
//   block's sum once, after an ACK, and says whether more may follow;
// - verify: success only when the verify with the right sum got its own ACK;
// - the link closes exactly once, and nothing reaches the driver after that.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bootloader/bootloader.h"
#include "link/d2xx_link.h"
#include "tests/fuzz/fuzz_device.h"
#include "tests/fuzz/fuzz_support.h"
#include "updatefile/update_file.h"

namespace {

using namespace tolvex;
using fuzz::CommandKind;

constexpr std::size_t kMaxPayload = 6 * kBlockSize;
constexpr int kMaxSteps = 24;
// What the update sets before the transfer, mirrored here so that transmits run as they do
// in an update.
constexpr std::uint32_t kIdentifyAttempts = 3;
constexpr std::uint32_t kBlockAttempts = 3;
constexpr std::uint32_t kMaxFramePayload = 255;

enum class Step { End, Identify, Erase, Transmit, Verify };

std::vector<const fuzz::HostWrite*> WritesSince(const fuzz::FuzzDevice& device, std::size_t first) {
    std::vector<const fuzz::HostWrite*> writes;
    for (std::size_t i = first; i < device.Writes().size(); ++i) {
        writes.push_back(&device.Writes()[i]);
    }
    return writes;
}

// Every byte the host read from `first` on, in order.
std::vector<std::uint8_t> BytesReadSince(const fuzz::FuzzDevice& device, std::size_t first) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = first; i < device.Reads().size(); ++i) {
        for (const fuzz::ReplyByte& byte : device.Reads()[i].bytes) {
            bytes.push_back(byte.value);
        }
    }
    return bytes;
}

// Each exchange says whether an update would go on after it.
bool Identify(ByteLink& link, const fuzz::FuzzDevice& device) {
    const std::size_t writesBefore = device.Writes().size();
    const std::size_t readsBefore = device.Reads().size();
    std::string id = "left over";
    const bool ok = ReadHardwareId(link, id);
    TOLVEX_FUZZ_CHECK(WritesSince(device, writesBefore).size() <= kIdentifyAttempts,
                      "identify asked more than three times");
    if (!ok || id.empty()) {
        TOLVEX_FUZZ_CHECK(id.empty(), "a failed identify left an identifier");
        return false;
    }
    const auto read = device.LastIdentifierRead();
    TOLVEX_FUZZ_CHECK(read && device.Reads().size() > readsBefore,
                      "an identifier without a read of 8 bytes");
    const auto end = std::find(read->begin(), read->end(), std::uint8_t{0});
    TOLVEX_FUZZ_CHECK(std::string(read->begin(), end) == id,
                      "the identifier is not the 8 bytes read, cut at a NUL");
    // An update goes on to the erase only with hardware it knows.
    return id.rfind("m:9.", 0) == 0 || id.rfind("M:9.", 0) == 0;
}

bool Erase(ByteLink& link, const fuzz::FuzzDevice& device) {
    const bool tagBefore = TagWithBlockIndex;
    const std::size_t readsBefore = device.Reads().size();
    if (EraseHardware(link) != EraseResult::Done) {
        TOLVEX_FUZZ_CHECK(TagWithBlockIndex == tagBefore, "a failed erase changed the frame tag");
        return false;
    }
    const std::vector<std::uint8_t> replies = BytesReadSince(device, readsBefore);
    TOLVEX_FUZZ_CHECK(!replies.empty(), "an erase succeeded without a reply");
    TOLVEX_FUZZ_CHECK(std::all_of(replies.begin(), replies.end() - 1,
                                  [](std::uint8_t b) { return b == kReplyBusy; }),
                      "an erase went on past a reply that is not a keep-alive");
    const std::uint8_t end = replies.back();
    TOLVEX_FUZZ_CHECK(end == kReplyAck || end == kReplyEraseDone,
                      "an erase succeeded on a reply that is neither ACK nor 'N'");
    TOLVEX_FUZZ_CHECK(TagWithBlockIndex == (end == kReplyAck ? false : tagBefore),
                      "the frame tag does not follow the erase's end byte");
    return true;
}

// The file as the transfer reads it: where the next block starts.
struct Payload {
    std::vector<std::uint8_t> bytes;  // everything after the header, trailer included
    std::size_t position = 0;
    std::uint32_t blockIndex = 0;
    std::uint32_t runningSum = 0;
    // Replies still owed, carried from block to block and into the verify, as an update does.
    OwedReplies owed;
};

bool Transmit(ByteLink& link, UpdateFile& file, Payload& payload, const fuzz::FuzzDevice& device) {
    if (!SetLinkTimeouts(link, kBlockReadMs, kBlockWriteMs)) {
        return false;  // the update fails here, before any block
    }
    const std::uint32_t blockSize = BlockSize;
    const bool tagWithIndex = TagWithBlockIndex;
    const std::uint32_t sumBefore = payload.runningSum;
    const std::size_t writesBefore = device.Writes().size();
    const std::size_t readsBefore = device.Reads().size();
    TransmitInfo info;
    const int result =
        TransmitBlock(file, link, payload.runningSum, payload.blockIndex, &info, &payload.owed);
    const auto writes = WritesSince(device, writesBefore);
    if (blockSize == 0 || blockSize > kMaxFramePayload) {
        TOLVEX_FUZZ_CHECK(result == kTransmitFailed && writes.empty(),
                          "a frame for a block size its length byte cannot hold");
        return false;
    }

    const std::size_t n = std::min<std::size_t>(blockSize, payload.bytes.size() - payload.position);
    const auto first = payload.bytes.begin() + static_cast<std::ptrdiff_t>(payload.position);
    std::uint32_t sum = 0;
    std::for_each(first, first + static_cast<std::ptrdiff_t>(n), [&](std::uint8_t b) { sum += b; });
    std::vector<std::uint8_t> frame = {'X', 'W', static_cast<std::uint8_t>(n)};
    frame.insert(frame.end(), first, first + static_cast<std::ptrdiff_t>(n));
    frame.push_back(static_cast<std::uint8_t>(sum & 0xFFu));
    frame.push_back(tagWithIndex ? static_cast<std::uint8_t>(payload.blockIndex & 0xFFu)
                                 : static_cast<std::uint8_t>((sum >> 8) & 0xFFu));
    payload.position += n;
    ++payload.blockIndex;

    TOLVEX_FUZZ_CHECK(info.payloadBytes == n, "the block is not the next part of the file");
    TOLVEX_FUZZ_CHECK(info.attempts == writes.size(), "attempts and frames sent disagree");
    for (const fuzz::HostWrite* write : writes) {
        TOLVEX_FUZZ_CHECK(write->bytes == frame, "a frame that is not the block's");
    }
    if (n == 0) {
        TOLVEX_FUZZ_CHECK(
            result == kTransmitLast && writes.empty() && payload.runningSum == sumBefore,
            "the end of the file sent something");
        return true;
    }
    if (result == kTransmitFailed) {
        TOLVEX_FUZZ_CHECK(payload.runningSum == sumBefore, "a failed block changed the sum");
        // Only an ACK that shows the hardware stored a block twice ends the attempts early.
        TOLVEX_FUZZ_CHECK(writes.size() == kBlockAttempts || info.storedTwice,
                          "a block given up before 3 attempts");
        return false;
    }
    TOLVEX_FUZZ_CHECK(payload.runningSum == sumBefore + sum, "the sum does not add the block once");
    TOLVEX_FUZZ_CHECK(result == (n == blockSize ? kTransmitMore : kTransmitLast),
                      "more-to-come does not follow the block's length");
    // Its ACK may come late, after a NAK for a re-sent frame, but it must answer one of the
    // block's own frames.
    bool ownAck = false;
    for (std::size_t i = readsBefore; i < device.Reads().size(); ++i) {
        for (const fuzz::ReplyByte& byte : device.Reads()[i].bytes) {
            ownAck = ownAck ||
                     (byte.value == kReplyAck &&
                      std::any_of(writes.begin(), writes.end(), [&](const fuzz::HostWrite* write) {
                          return write->command == byte.answers;
                      }));
        }
    }
    TOLVEX_FUZZ_CHECK(ownAck, "a block counted as sent without an ACK to one of its frames");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);

    Payload payload;
    payload.bytes = input.ConsumeBytes<std::uint8_t>(
        input.ConsumeIntegralInRange<std::size_t>(0, kMaxPayload - kUpdateTrailer.size()));
    payload.bytes.insert(payload.bytes.end(), kUpdateTrailer.begin(), kUpdateTrailer.end());
    std::vector<std::uint8_t> image(kStandardHeader.begin(), kStandardHeader.end());
    image.insert(image.end(), payload.bytes.begin(), payload.bytes.end());

    fuzz::HardwareIdBytes identifier{'m', ':', '9', '.', '0', '2', '3', '1'};
    if (input.ConsumeBool()) {
        const auto bytes = input.ConsumeBytes<std::uint8_t>(identifier.size());
        std::copy(bytes.begin(), bytes.end(), identifier.begin());
    }
    const std::uint8_t eraseEnd = input.ConsumeBool() ? kReplyAck : kReplyEraseDone;
    BlockSize = input.ConsumeIntegralInRange<int>(0, 15) == 15
                    ? input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxFramePayload + 1)
                    : kBlockSize;
    TagWithBlockIndex = !input.ConsumeBool();

    UpdateFile file;
    TOLVEX_FUZZ_CHECK(file.Open(fuzz::WriteScratchFile(image.data(), image.size())),
                      "the update file does not open");

    fuzz::FuzzDevice device(input, identifier, eraseEnd);
    D2xxLink link;
    if (!ConnectHardware(fuzz::FuzzDevice::Table(), link)) {
        TOLVEX_FUZZ_CHECK(!link.IsOpen(), "a failed connect left the link open");
        device.CheckEveryHandleClosedOnce();
        return 0;
    }
    PurgeLink(link);

    // The exchanges come in the order an update makes them (identify, erase, blocks, one
    // verify; an erase only after an identify, blocks only after an erase), each as often as
    // the input likes: a reply still owed is accounted for only
    // along that order, and no update asks for an identifier after a block, for example.
    Step reached = Step::End;
    for (int step = 0; step < kMaxSteps; ++step) {
        const auto next = static_cast<Step>(input.ConsumeIntegralInRange<int>(0, 4));
        if (next == Step::End || next < reached || reached == Step::Verify) {
            break;
        }
        // An update erases only identified hardware, and sends blocks only once it is erased.
        if ((next == Step::Erase && reached < Step::Identify) ||
            (next == Step::Transmit && reached < Step::Erase)) {
            break;
        }
        reached = next;
        bool goesOn = true;
        switch (next) {
            case Step::Identify:
                goesOn = Identify(link, device);
                break;
            case Step::Erase:
                goesOn = Erase(link, device);
                break;
            case Step::Transmit:
                goesOn = Transmit(link, file, payload, device);
                break;
            case Step::Verify: {
                // Mostly the sum of what went through; sometimes any sum at all.
                const std::uint32_t sum = input.ConsumeBool()
                                              ? input.ConsumeIntegral<std::uint32_t>()
                                              : payload.runningSum;
                // As an update does: no verify unless every reply owed was accounted for.
                if (AwaitOwedReplies(link, payload.owed) == OwedOutcome::Accounted &&
                    VerifyHardware(link, sum)) {
                    device.CheckVerifySucceededOnItsOwnAck(sum);
                }
                break;
            }
            case Step::End:
                break;
        }
        // A failed exchange ends an update; what would follow it is no exchange an update
        // makes.
        if (!goesOn) {
            break;
        }
    }

    link.Close();
    const std::size_t callsAfterClose = device.DriverCalls();
    std::string id;
    TOLVEX_FUZZ_CHECK(!ReadHardwareId(link, id) && EraseHardware(link) == EraseResult::Failed &&
                          !VerifyHardware(link, payload.runningSum),
                      "an exchange succeeded on a closed link");
    TOLVEX_FUZZ_CHECK(device.DriverCalls() == callsAfterClose,
                      "an exchange reached the driver after the link was closed");
    device.CheckEveryHandleClosedOnce();
    return 0;
}
