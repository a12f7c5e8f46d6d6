// A 64-bit hash of a byte stream that comes out the same whatever pieces the stream arrives
// in. It tells a file that changed from the one that was checked; it is no defence against
// someone who crafts a file to collide (nothing here is: the file itself is what gets sent).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvex {

class ContentHash {
  public:
    void Add(const std::uint8_t* bytes, std::size_t n) {
        std::size_t i = 0;
        // Complete a word left over from the previous piece first.
        for (; i < n && tailBytes_ != 0; ++i) {
            Push(bytes[i]);
        }
        // Whole words, little-endian, so the result does not depend on the host.
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word = 0;
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(&word, bytes + i, sizeof word);
            } else {
                for (unsigned k = 0; k < 8; ++k) {
                    word |= std::uint64_t{bytes[i + k]} << (8 * k);
                }
            }
            Mix(word);
        }
        for (; i < n; ++i) {
            Push(bytes[i]);
        }
    }

    std::uint64_t Value() const {
        ContentHash copy = *this;
        if (copy.tailBytes_ != 0) {
            copy.Mix(copy.tail_ ^ (std::uint64_t{copy.tailBytes_} << 56));
        }
        return copy.hash_;
    }

  private:
    // Both steps are invertible for a given word, so a stream that differs in any one word
    // always ends in a different value; the shift carries high bits back down, so that
    // differences in two words cannot cancel in the top bits alone.
    void Mix(std::uint64_t word) {
        hash_ = (hash_ ^ word) * 0x100000001B3ull;
        hash_ ^= hash_ >> 29;
    }
    void Push(std::uint8_t byte) {
        tail_ |= std::uint64_t{byte} << (8 * tailBytes_);
        if (++tailBytes_ == 8) {
            Mix(tail_);
            tail_ = 0;
            tailBytes_ = 0;
        }
    }

    std::uint64_t hash_ = 0xCBF29CE484222325ull;
    std::uint64_t tail_ = 0;
    unsigned tailBytes_ = 0;
};

}  // namespace tolvex
