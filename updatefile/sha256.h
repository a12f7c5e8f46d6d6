// SHA-256 of a byte stream, computed by the platform's own implementation: OpenSSL's libcrypto
// (sha256_openssl.cpp) or Windows' CNG (sha256_win32.cpp), chosen by CMake. It names the
// update file a run sent (--info, the JSON result) and tells a file that changed after its
// check from the one that passed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolvex {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Adds the next piece of the stream; pieces of any size give the same digest.
    void Add(const std::uint8_t* bytes, std::size_t n);
    // The digest of everything added. False when the platform failed at any step (it could
    // not allocate, say); the hasher is spent either way.
    bool Finish(Sha256Digest& out);

  private:
    struct State;  // the platform's hash context, defined by its implementation file
    std::unique_ptr<State> state_;
};

}  // namespace tolvex
