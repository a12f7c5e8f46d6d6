#include "tests/fuzz/fuzz_device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "link/tests/d2xx_forwarding_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace tolvex::fuzz {
namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kBusy = 0x16;
constexpr std::uint8_t kEraseDone = 0x4E;
constexpr std::uint8_t kCommandPrefix = 'X';
constexpr std::size_t kFrameOverhead = 5;  // 'X', 'W', n, sum low, tag
constexpr std::uint32_t kMaxKeepAlives = 64;
constexpr D2xxDword kMaxDword = 0xFFFFFFFFu;
constexpr D2xxDword kLocationId = 0x2111;
constexpr D2xxDword kIoError = 4;  // what a failed call leaves for FT_W32_GetLastError (not 997)

FuzzDevice* gDevice = nullptr;

bool Tracing() {
    static const bool on = [] {
        const char* value = std::getenv("TOLVEX_FUZZ_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

const char* KindName(CommandKind kind) {
    switch (kind) {
        case CommandKind::Identify:
            return "identify";
        case CommandKind::Erase:
            return "erase";
        case CommandKind::Transmit:
            return "transmit";
        case CommandKind::Verify:
            return "verify";
        case CommandKind::Other:
            return "other";
    }
    return "?";
}

FuzzDevice& Current() {
    TOLVEX_FUZZ_CHECK(gDevice != nullptr, "a driver call outside a run");
    return *gDevice;
}

bool IsZeroed(const D2xxOverlapped* overlapped) {
    const D2xxOverlapped zero{};
    return std::memcmp(overlapped, &zero, sizeof zero) == 0;
}

CommandKind Classify(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2 || bytes[0] != kCommandPrefix) {
        return CommandKind::Other;
    }
    switch (bytes[1]) {
        case 'X':
            return bytes.size() == 2 ? CommandKind::Identify : CommandKind::Other;
        case 'E':
            return bytes.size() == 2 ? CommandKind::Erase : CommandKind::Other;
        case 'W':
            return bytes.size() >= 3 && bytes.size() == bytes[2] + kFrameOverhead
                       ? CommandKind::Transmit
                       : CommandKind::Other;
        case 'V':
            return bytes.size() == 4 ? CommandKind::Verify : CommandKind::Other;
        default:
            return CommandKind::Other;
    }
}

// How a read of `count` bytes starting at `now` ends under `timeouts`, with `queue` holding
// the bytes on their way (in the order they come).
struct ReadEnd {
    std::size_t got = 0;
    std::uint64_t at = 0;
    bool forever = false;  // no timeout, and the bytes never come
};

ReadEnd PlanRead(const std::deque<ReplyByte>& queue, std::uint32_t count, std::uint64_t now,
                 const D2xxTimeouts& t) {
    const std::size_t available = std::min<std::size_t>(count, queue.size());
    const auto readyAt = [&](std::size_t i) { return std::max(queue[i].readyAt, now); };
    const auto readyBy = [&](std::uint64_t at) {
        std::size_t n = 0;
        while (n < available && queue[n].readyAt <= at) {
            ++n;
        }
        return n;
    };
    if (count == 0) {
        return {0, now, false};
    }
    // Win32's "return at once with whatever is there".
    if (t.readInterval == kMaxDword && t.readTotalMultiplier == 0 && t.readTotalConstant == 0) {
        return {readyBy(now), now, false};
    }
    // Win32's "wait up to the constant for a first byte, then return what is there".
    if (t.readInterval == kMaxDword && t.readTotalMultiplier == kMaxDword &&
        t.readTotalConstant != 0 && t.readTotalConstant != kMaxDword) {
        if (available == 0 || readyAt(0) > now + t.readTotalConstant) {
            return {0, now + t.readTotalConstant, false};
        }
        return {readyBy(readyAt(0)), readyAt(0), false};
    }
    const std::uint64_t total =
        static_cast<std::uint64_t>(t.readTotalMultiplier) * count + t.readTotalConstant;
    const bool hasDeadline = total != 0;
    const std::uint64_t deadline = now + total;
    const bool byInterval = t.readInterval != 0 && t.readInterval != kMaxDword;
    std::size_t got = 0;
    std::uint64_t last = now;
    while (got < available) {
        const std::uint64_t at = readyAt(got);
        if (hasDeadline && at > deadline) {
            break;
        }
        if (byInterval && got > 0 && at - last > t.readInterval) {
            return {got, last + t.readInterval, false};
        }
        last = at;
        ++got;
    }
    if (got == count) {
        return {got, last, false};
    }
    if (byInterval && got > 0 && (!hasDeadline || last + t.readInterval < deadline)) {
        return {got, last + t.readInterval, false};
    }
    if (!hasDeadline) {
        return {got, now, true};
    }
    return {got, deadline, false};
}

}  // namespace

const D2xxEntryPoints& FuzzDevice::Table() {
    return testing::D2xxForwardingTable<FuzzDevice, &Current>::Get();
}

FuzzDevice::FuzzDevice(FuzzedDataProvider& input, const HardwareIdBytes& identifier,
                       std::uint8_t eraseEnd, Store store)
    : input_(input),
      identifier_(identifier),
      eraseEnd_(eraseEnd),
      store_(store),
      latencyMs_(input.ConsumeIntegralInRange<std::uint8_t>(1, 255)) {
    TOLVEX_FUZZ_CHECK(gDevice == nullptr, "two fuzz devices at once");
    gDevice = this;
}

FuzzDevice::~FuzzDevice() {
    gDevice = nullptr;
}

void FuzzDevice::CheckEveryHandleClosedOnce() const {
    for (const auto& [handle, closes] : handles_) {
        TOLVEX_FUZZ_CHECK(closes == 1, "the link was left open");
    }
}

std::optional<HardwareIdBytes> FuzzDevice::LastIdentifierRead() const {
    constexpr std::size_t kLength = std::tuple_size_v<HardwareIdBytes>;
    for (auto it = reads_.rbegin(); it != reads_.rend(); ++it) {
        if (it->asked == kLength && it->reported == kLength && it->bytes.size() == kLength) {
            HardwareIdBytes id{};
            std::transform(it->bytes.begin(), it->bytes.end(), id.begin(),
                           [](const ReplyByte& byte) { return byte.value; });
            return id;
        }
    }
    return std::nullopt;
}

void FuzzDevice::CheckVerifySucceededOnItsOwnAck(std::uint32_t sum) const {
    TOLVEX_FUZZ_CHECK(!commands_.empty() && commands_.back().kind == CommandKind::Verify,
                      "a verify succeeded, but the last command the device got is no verify");
    const Command& verify = commands_.back();
    TOLVEX_FUZZ_CHECK(verify.bytes[2] == (sum & 0xFFu) && verify.bytes[3] == ((sum >> 8) & 0xFFu),
                      "a verify succeeded with the wrong sum");
    const ReplyByte* answer = nullptr;
    for (const HostRead& read : reads_) {
        if (read.lastCommand == verify.id && !read.bytes.empty()) {
            answer = &read.bytes.front();
            break;
        }
    }
    TOLVEX_FUZZ_CHECK(answer != nullptr, "a verify succeeded without reading any reply");
    TOLVEX_FUZZ_CHECK(answer->value == kAck, "a verify succeeded on a reply that is not ACK");
    TOLVEX_FUZZ_CHECK(answer->answers == verify.id,
                      "a verify succeeded on an ACK that answers an earlier command");
}

void FuzzDevice::Use(D2xxHandle handle, const char* function) {
    ++calls_;
    const auto it = handles_.find(handle);
    if (it == handles_.end() || it->second != 0) {
        std::fprintf(stderr, "\n%s called with %s handle %p\n", function,
                     it == handles_.end() ? "a never opened" : "a closed", handle);
    }
    TOLVEX_FUZZ_CHECK(it != handles_.end(), "a driver call with a handle never opened");
    TOLVEX_FUZZ_CHECK(it->second == 0, "the link used after its close");
}

bool FuzzDevice::Fails() {
    return input_.ConsumeIntegralInRange<int>(0, 15) == 15;
}

FuzzDevice::Outcome FuzzDevice::NextOutcome(bool isRead) {
    const auto b = input_.ConsumeIntegral<std::uint8_t>();
    if (b < 0xC0) {
        return Outcome::Done;
    }
    if (b < 0xE8) {
        return Outcome::Pending;
    }
    if (b < 0xF0) {
        return Outcome::Fails;
    }
    if (b < 0xF4) {
        return Outcome::PendingThenFails;
    }
    if (b < 0xFA) {
        return isRead ? Outcome::Pending : Outcome::Short;
    }
    return Outcome::LiesAboutCount;
}

D2xxDword FuzzDevice::FinishWrite(const void* buffer, D2xxDword count, Outcome outcome) {
    D2xxDword gone = count;
    if (outcome == Outcome::Short && count > 0) {
        // The write timed out part way.
        gone = input_.ConsumeIntegralInRange<D2xxDword>(0, count - 1);
        now_ += timeouts_.writeTotalConstant;
    }
    if (gone > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        Receive(std::vector<std::uint8_t>(bytes, bytes + gone));
        writes_.back().command = commands_.back().id;
    }
    return outcome == Outcome::LiesAboutCount ? count + 1 : gone;
}

D2xxDword FuzzDevice::FinishRead(void* buffer, D2xxDword count, Outcome outcome) {
    const ReadEnd end = PlanRead(received_, count, now_, timeouts_);
    TOLVEX_FUZZ_CHECK(!end.forever, "a read without a timeout waits for bytes that never come");
    now_ = std::max(now_, end.at);
    HostRead read;
    read.asked = count;
    read.lastCommand = commands_.empty() ? 0 : commands_.back().id;
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < end.got; ++i) {
        out[i] = received_.front().value;
        read.bytes.push_back(received_.front());
        received_.pop_front();
    }
    read.reported =
        outcome == Outcome::LiesAboutCount ? count + 1 : static_cast<std::uint32_t>(end.got);
    if (Tracing()) {
        std::fprintf(stderr,
                     "%8llu ms  read %u: %u reported:", static_cast<unsigned long long>(now_),
                     count, read.reported);
        for (const ReplyByte& byte : read.bytes) {
            std::fprintf(stderr, " %02X(#%u)", byte.value, byte.answers);
        }
        std::fprintf(stderr, "\n");
    }
    reads_.push_back(std::move(read));
    return reads_.back().reported;
}

void FuzzDevice::Receive(std::vector<std::uint8_t> bytes) {
    Command command;
    command.id = static_cast<std::uint32_t>(commands_.size() + 1);
    command.kind = Classify(bytes);
    command.bytes = std::move(bytes);
    command.at = now_;
    commands_.push_back(std::move(command));
    if (Tracing()) {
        const Command& got = commands_.back();
        std::fprintf(stderr, "%8llu ms  command #%u %s (%zu bytes)\n",
                     static_cast<unsigned long long>(now_), got.id, KindName(got.kind),
                     got.bytes.size());
    }
    if (onCommand) {
        onCommand(commands_.back());
    }
    Answer(commands_.back());
}

void FuzzDevice::Answer(const Command& command) {
    std::uint64_t at = command.at;
    switch (command.kind) {
        case CommandKind::Identify:
            for (const std::uint8_t byte : identifier_) {
                Reply(command, byte, at);
            }
            break;
        case CommandKind::Erase: {
            image_.clear();
            storedBlocks_ = 0;
            storedSum_ = 0;
            const auto keepAlives = input_.ConsumeIntegralInRange<std::uint32_t>(0, kMaxKeepAlives);
            for (std::uint32_t i = 0; i < keepAlives; ++i) {
                at = Reply(command, kBusy, at);
            }
            const std::uint8_t ends[] = {eraseEnd_, kAck, kEraseDone, kNak};
            Reply(command, ends[input_.ConsumeIntegralInRange<std::size_t>(0, 3)], at);
            break;
        }
        case CommandKind::Transmit:
            if (store_ != Store::None) {
                Reply(command, StoreFrame(command), at);
                break;
            }
            Reply(command, input_.ConsumeIntegralInRange<int>(0, 7) == 7 ? kNak : kAck, at);
            break;
        case CommandKind::Verify:
            if (store_ != Store::None) {
                const std::uint32_t asked =
                    std::uint32_t{command.bytes[2]} | (std::uint32_t{command.bytes[3]} << 8u);
                Reply(command, asked == (storedSum_ & 0xFFFFu) ? kAck : kNak, at);
                break;
            }
            Reply(command, input_.ConsumeIntegralInRange<int>(0, 7) == 7 ? kNak : kAck, at);
            break;
        case CommandKind::Other:
            // Whatever a bootloader makes of a broken command; a storing one refuses it or
            // says nothing, as it stores nothing.
            if (input_.ConsumeBool()) {
                Reply(command,
                      store_ != Store::None ? kNak : input_.ConsumeIntegral<std::uint8_t>(), at);
            }
            break;
    }
}

std::uint8_t FuzzDevice::StoreFrame(const Command& command) {
    const std::vector<std::uint8_t>& frame = command.bytes;
    const std::size_t n = frame[2];
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += frame[3 + i];
    }
    const std::uint8_t expectedTag = eraseEnd_ == kEraseDone
                                         ? static_cast<std::uint8_t>(storedBlocks_ & 0xFFu)
                                         : static_cast<std::uint8_t>((sum >> 8) & 0xFFu);
    const bool good = n > 0 && frame[3 + n] == (sum & 0xFFu) &&
                      (store_ == Store::AnyTag || frame[4 + n] == expectedTag);
    if (!good) {
        return kNak;
    }
    image_.insert(image_.end(), frame.begin() + 3, frame.begin() + 3 + static_cast<long>(n));
    ++storedBlocks_;
    storedSum_ += sum;
    return kAck;
}

std::uint64_t FuzzDevice::Reply(const Command& command, std::uint8_t value, std::uint64_t after) {
    const auto fate = input_.ConsumeIntegral<std::uint8_t>();
    std::uint64_t sentAt = after;
    if (fate >= 0xC0) {
        sentAt += input_.ConsumeIntegralInRange<std::uint32_t>(0, kMaxReplyDelayMs);
    }
    // Garbled on the line, except an erase's keep-alive: one that turned into any other byte
    // would end the erase early on the host's side, and the erase's remaining bytes would then
    // be answers nobody asked for. The protocol has nothing that could tell them apart from
    // later answers, so no host can be held to that.
    const bool keepAlive = command.kind == CommandKind::Erase && value == kBusy;
    const bool decision = store_ != Store::None && (command.kind == CommandKind::Transmit ||
                                                    command.kind == CommandKind::Verify);
    if (input_.ConsumeIntegral<std::uint8_t>() >= 0xF0 && !keepAlive && !decision) {
        value = input_.ConsumeIntegral<std::uint8_t>();
    }
    if (fate >= 0xF8) {
        if (Tracing()) {
            std::fprintf(stderr, "            reply %02X to #%u lost\n", value, command.id);
        }
        return sentAt;  // lost on the line
    }
    // Never ahead of a byte sent before it; held in the chip for up to its latency timer and
    // the USB frame after.
    const std::uint64_t arrivedAt =
        received_.empty() ? sentAt : std::max(sentAt, received_.back().arrivedAt);
    const std::uint64_t heldFor = input_.ConsumeIntegralInRange<std::uint32_t>(0, latencyMs_ + 1u);
    const std::uint64_t readyAt = received_.empty()
                                      ? arrivedAt + heldFor
                                      : std::max(arrivedAt + heldFor, received_.back().readyAt);
    received_.push_back(ReplyByte{value, command.id, arrivedAt, readyAt});
    if (Tracing()) {
        std::fprintf(stderr, "            reply %02X to #%u readable at %llu ms\n", value,
                     command.id, static_cast<unsigned long long>(readyAt));
    }
    return sentAt;
}

D2xxHandle FuzzDevice::FT_W32_CreateFile(const char* /*name*/, D2xxDword /*access*/,
                                         D2xxDword /*share*/, void* /*security*/,
                                         D2xxDword /*creation*/, D2xxDword /*flags*/,
                                         void* /*templateFile*/) {
    ++calls_;
    if (Fails()) {
        lastError_ = 2;
        return D2xxInvalidHandle();
    }
    auto* handle = reinterpret_cast<D2xxHandle>(std::uintptr_t{0x7100} + 0x10 * handles_.size());
    handles_[handle] = 0;
    return handle;
}

D2xxBool FuzzDevice::FT_W32_CloseHandle(D2xxHandle handle) {
    Use(handle, "FT_W32_CloseHandle");
    ++handles_[handle];
    pending_.reset();
    return Fails() ? 0 : 1;
}

D2xxBool FuzzDevice::FT_W32_SetCommState(D2xxHandle handle, D2xxDcb* dcb) {
    Use(handle, "FT_W32_SetCommState");
    TOLVEX_FUZZ_CHECK(dcb != nullptr, "SetCommState without a control block");
    return Fails() ? 0 : 1;
}

D2xxBool FuzzDevice::FT_W32_WriteFile(D2xxHandle handle, void* buffer, D2xxDword count,
                                      D2xxDword* written, D2xxOverlapped* overlapped) {
    Use(handle, "FT_W32_WriteFile");
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    writes_.push_back(HostWrite{std::vector<std::uint8_t>(bytes, bytes + count), 0});
    return StartTransfer(false, buffer, count, *written, overlapped);
}

D2xxBool FuzzDevice::FT_W32_ReadFile(D2xxHandle handle, void* buffer, D2xxDword count,
                                     D2xxDword* read, D2xxOverlapped* overlapped) {
    Use(handle, "FT_W32_ReadFile");
    return StartTransfer(true, buffer, count, *read, overlapped);
}

D2xxBool FuzzDevice::StartTransfer(bool isRead, void* buffer, D2xxDword count, D2xxDword& done,
                                   D2xxOverlapped* overlapped) {
    TOLVEX_FUZZ_CHECK(!pending_, "a transfer started while another is pending");
    TOLVEX_FUZZ_CHECK(overlapped != nullptr && IsZeroed(overlapped),
                      "a transfer without a zeroed overlapped record");
    done = 0;
    const Outcome outcome = NextOutcome(isRead);
    switch (outcome) {
        case Outcome::Fails:
            lastError_ = kIoError;
            return 0;
        case Outcome::Pending:
        case Outcome::PendingThenFails:
            pending_ = PendingTransfer{overlapped, isRead, buffer, count, outcome};
            lastError_ = kD2xxIoPending;
            return 0;
        default:
            done =
                isRead ? FinishRead(buffer, count, outcome) : FinishWrite(buffer, count, outcome);
            return 1;
    }
}

D2xxBool FuzzDevice::FT_W32_WaitCommEvent(D2xxHandle handle, D2xxDword*, D2xxOverlapped*) {
    Use(handle, "FT_W32_WaitCommEvent");
    Violation("FT_W32_WaitCommEvent is never to be called", __FILE__, __LINE__);
}

D2xxBool FuzzDevice::FT_W32_SetupComm(D2xxHandle handle, D2xxDword, D2xxDword) {
    Use(handle, "FT_W32_SetupComm");
    return Fails() ? 0 : 1;
}

D2xxStatus FuzzDevice::FT_ListDevices(void* /*arg1*/, void* arg2, D2xxDword /*flags*/) {
    ++calls_;
    ++listCalls_;
    TOLVEX_FUZZ_CHECK(arg2 != nullptr, "FT_ListDevices without a place for the location id");
    if (Fails()) {
        return 2;  // no device
    }
    *static_cast<D2xxDword*>(arg2) = kLocationId;
    return 0;
}

D2xxBool FuzzDevice::FT_W32_GetCommState(D2xxHandle handle, D2xxDcb* dcb) {
    Use(handle, "FT_W32_GetCommState");
    TOLVEX_FUZZ_CHECK(dcb != nullptr, "GetCommState without a control block");
    if (Fails()) {
        return 0;
    }
    *dcb = D2xxDcb{};
    dcb->length = sizeof(D2xxDcb);
    dcb->baudRate = 9600;
    dcb->flags = kDcbBinary | kDcbOutX | kDcbInX;
    dcb->byteSize = 7;
    dcb->parity = 2;
    dcb->stopBits = 2;
    return 1;
}

D2xxBool FuzzDevice::FT_W32_SetCommMask(D2xxHandle handle, D2xxDword) {
    Use(handle, "FT_W32_SetCommMask");
    return Fails() ? 0 : 1;
}

D2xxDword FuzzDevice::FT_W32_GetLastError(D2xxHandle handle) {
    Use(handle, "FT_W32_GetLastError");
    return lastError_;
}

D2xxBool FuzzDevice::FT_W32_GetOverlappedResult(D2xxHandle handle, D2xxOverlapped* overlapped,
                                                D2xxDword* transferred, D2xxBool wait) {
    Use(handle, "FT_W32_GetOverlappedResult");
    TOLVEX_FUZZ_CHECK(pending_ && pending_->overlapped == overlapped,
                      "GetOverlappedResult with a record that has no transfer pending");
    // Asking without waiting would leave the host polling.
    TOLVEX_FUZZ_CHECK(wait != 0, "GetOverlappedResult without waiting");
    const PendingTransfer transfer = *pending_;
    pending_.reset();
    *transferred = 0;
    if (transfer.outcome == Outcome::PendingThenFails) {
        lastError_ = kIoError;
        return 0;
    }
    *transferred = transfer.isRead ? FinishRead(transfer.buffer, transfer.count, Outcome::Done)
                                   : FinishWrite(transfer.buffer, transfer.count, Outcome::Done);
    return 1;
}

D2xxBool FuzzDevice::FT_W32_SetCommTimeouts(D2xxHandle handle, D2xxTimeouts* timeouts) {
    Use(handle, "FT_W32_SetCommTimeouts");
    TOLVEX_FUZZ_CHECK(timeouts != nullptr, "SetCommTimeouts without timeouts");
    if (Fails()) {
        return 0;
    }
    timeouts_ = *timeouts;
    if (Tracing()) {
        std::fprintf(stderr, "%8llu ms  timeouts: read %u ms, write %u ms\n",
                     static_cast<unsigned long long>(now_), timeouts_.readTotalConstant,
                     timeouts_.writeTotalConstant);
    }
    return 1;
}

D2xxBool FuzzDevice::FT_W32_PurgeComm(D2xxHandle handle, D2xxDword mask) {
    Use(handle, "FT_W32_PurgeComm");
    if (Fails()) {
        return 0;
    }
    // What has reached the chip is dropped, read or not; what is still on its way comes later.
    if ((mask & kD2xxPurgeRxClear) != 0) {
        while (!received_.empty() && received_.front().arrivedAt <= now_) {
            if (Tracing()) {
                std::fprintf(stderr, "            purge drops %02X to #%u%s\n",
                             received_.front().value, received_.front().answers,
                             received_.front().readyAt > now_ ? " (still in the chip)" : "");
            }
            received_.pop_front();
        }
    }
    return 1;
}

D2xxStatus FuzzDevice::FT_GetLatencyTimer(D2xxHandle handle, std::uint8_t* latencyMs) {
    Use(handle, "FT_GetLatencyTimer");
    TOLVEX_FUZZ_CHECK(latencyMs != nullptr, "FT_GetLatencyTimer without a place for the value");
    if (Fails()) {
        return kIoError;
    }
    *latencyMs = latencyMs_;
    return 0;
}

D2xxStatus FuzzDevice::FT_SetLatencyTimer(D2xxHandle handle, std::uint8_t latencyMs) {
    Use(handle, "FT_SetLatencyTimer");
    // A chip that takes no value this low refuses it, as one that refuses 1 ms does.
    if (latencyMs == 0 || Fails()) {
        return 6;
    }
    latencyMs_ = latencyMs;
    return 0;
}

}  // namespace tolvex::fuzz
