// A ByteLink double on a virtual clock, for the bootloader's protocol tests. The test plays the
// device: for every write that goes out it schedules the reply bytes and when they reach the
// access layer; a read waits in virtual time (never for real) until its bytes are readable or
// its timeout runs out.
//
// The FTDI chip keeps a reply until its latency timer runs out, so a byte that reached it is
// readable only `holdMs` later, and a purge throws away every byte that has reached it, read
// or not. That is what lets a test see a reply thrown away unseen.
//
//     ScriptedLink link;
//     link.onWrite = [](ScriptedLink& l, const Bytes& frame) { l.Reply({0x06}, 2500); };
//     TransmitBlock(file, link, sum, 0);  ... link.Writes(), link.PurgedUnread() ...
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "link/byte_link.h"

namespace tolvex::testing {

class ScriptedLink final : public ByteLink {
  public:
    using Bytes = std::vector<std::uint8_t>;

    enum class Kind { Timeouts, Write, Read, Purge, Close };
    struct Call {
        Kind kind;
        Bytes bytes;                // Write: the bytes; Read: what it returned
        std::uint32_t readMs = 0;   // Timeouts: as set; Read: the timeout it waited under
        std::uint32_t writeMs = 0;  // Timeouts
        std::uint32_t asked = 0;    // Read: the count asked for
        std::int64_t atUs = 0;      // virtual time when the call began
    };

    // Answers each write that went out (the device heard it).
    std::function<void(ScriptedLink&, const Bytes&)> onWrite;
    // How long the chip keeps a byte that reached it before a read can have it.
    std::int64_t holdUs = 0;
    // The latency timer the link says it runs with (HandOverMs); 0: it does not know.
    std::uint8_t knownLatencyMs = 0;

    // `bytes` reach the access layer `delayMs` after now (virtual time), in order.
    void Reply(const Bytes& bytes, std::int64_t delayMs = 0) {
        ReplyAtUs(bytes, nowUs_ + delayMs * 1000);
    }
    void ReplyAtUs(const Bytes& bytes, std::int64_t arrivalUs) {
        for (const std::uint8_t b : bytes) {
            // Replies never overtake each other.
            const std::int64_t at =
                incoming_.empty() ? arrivalUs : std::max(arrivalUs, incoming_.back().arrivalUs);
            incoming_.push_back(Incoming{b, at});
        }
    }
    // The `nth` call (from 1) of this kind fails; 0: every one.
    void FailCall(Kind kind, int nth = 1) { failures_[kind] = nth; }

    bool IsOpen() const override { return open_; }
    bool SetTimeouts(std::uint32_t readTotalMs, std::uint32_t writeTotalMs) override {
        Log(Call{Kind::Timeouts, {}, readTotalMs, writeTotalMs});
        if (Fails(Kind::Timeouts)) {
            return false;
        }
        readMs_ = readTotalMs;
        writeMs_ = writeTotalMs;
        return true;
    }
    bool Write(const std::uint8_t* bytes, std::uint32_t n) override {
        const Bytes written(bytes, bytes + n);
        Log(Call{Kind::Write, written});
        if (Fails(Kind::Write)) {
            return false;
        }
        if (onWrite) {
            onWrite(*this, written);
        }
        return true;
    }
    LinkReadResult Read(std::uint8_t* buffer, std::uint32_t n) override {
        Call call{Kind::Read, {}, readMs_};
        call.asked = n;
        const std::size_t at = Log(std::move(call));
        if (Fails(Kind::Read)) {
            return {};
        }
        const std::int64_t deadline = nowUs_ + std::int64_t{readMs_} * 1000;
        LinkReadResult result{true, 0};
        while (result.count < n && !incoming_.empty() &&
               incoming_.front().arrivalUs + holdUs <= deadline) {
            nowUs_ = std::max(nowUs_, incoming_.front().arrivalUs + holdUs);
            buffer[result.count++] = incoming_.front().value;
            incoming_.pop_front();
        }
        if (result.count < n) {
            nowUs_ = deadline;
        }
        calls_[at].bytes.assign(buffer, buffer + result.count);
        return result;
    }
    void Purge() override {
        Log(Call{Kind::Purge, {}});
        while (!incoming_.empty() && incoming_.front().arrivalUs <= nowUs_) {
            if (incoming_.front().arrivalUs + holdUs > nowUs_) {
                ++purgedUnread_;  // still in the chip: no read could have had it yet
            } else {
                ++purgedReadable_;
            }
            incoming_.pop_front();
        }
    }
    bool Close() override {
        if (!open_) {
            return true;
        }
        Log(Call{Kind::Close, {}});
        open_ = false;
        return true;
    }
    std::uint32_t HandOverMs() const override { return HandOverMsFor(knownLatencyMs); }

    const std::vector<Call>& Calls() const { return calls_; }
    std::vector<Bytes> Writes() const {
        std::vector<Bytes> out;
        for (const Call& c : calls_) {
            if (c.kind == Kind::Write) {
                out.push_back(c.bytes);
            }
        }
        return out;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> TimeoutsSet() const {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const Call& c : calls_) {
            if (c.kind == Kind::Timeouts) {
                out.emplace_back(c.readMs, c.writeMs);
            }
        }
        return out;
    }
    int Count(Kind kind) const {
        return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                              [kind](const Call& c) { return c.kind == kind; }));
    }
    // Bytes a purge threw away while they were still in the chip: nothing had seen them.
    std::uint32_t PurgedUnread() const { return purgedUnread_; }
    // Bytes a purge threw away that a read could have had.
    std::uint32_t PurgedReadable() const { return purgedReadable_; }
    // Bytes scheduled and neither read nor purged yet.
    std::size_t Pending() const { return incoming_.size(); }
    std::int64_t NowUs() const { return nowUs_; }

  private:
    struct Incoming {
        std::uint8_t value;
        std::int64_t arrivalUs;
    };

    std::size_t Log(Call call) {
        call.atUs = nowUs_;
        calls_.push_back(std::move(call));
        return calls_.size() - 1;
    }
    bool Fails(Kind kind) {
        const auto it = failures_.find(kind);
        if (it == failures_.end()) {
            return false;
        }
        return it->second == 0 || Count(kind) == it->second;
    }

    bool open_ = true;
    std::uint32_t readMs_ = 0;
    std::uint32_t writeMs_ = 0;
    std::int64_t nowUs_ = 0;
    std::deque<Incoming> incoming_;
    std::vector<Call> calls_;
    std::map<Kind, int> failures_;
    std::uint32_t purgedUnread_ = 0;
    std::uint32_t purgedReadable_ = 0;
};

}  // namespace tolvex::testing
