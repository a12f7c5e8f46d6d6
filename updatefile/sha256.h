// SHA-256 of a byte stream, computed by a well-kept implementation: Nettle (sha256_nettle.cpp)
// or Windows' CNG (sha256_win32.cpp), chosen by CMake. It names the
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

    // Adds the next piece of the stream; pieces of any size give the same digest.
    void Add(const std::uint8_t* bytes, std::size_t n);
    // The digest of everything added. False when the platform failed at any step (it could
    // not allocate, say); the hasher is spent either way.
    bool Finish(Sha256Digest& out);

  private:
    // The platform's hash context and the four calls on it, defined by its implementation file.
    struct Context;
    static Context* Begin();  // nullptr when the platform refuses
    static bool Update(Context& context, const std::uint8_t* bytes, std::size_t n);
    static bool End(Context& context, Sha256Digest& out);
    static void Free(Context* context);

    std::unique_ptr<Context, void (*)(Context*)> context_;
    bool ok_;
};

}  // namespace tolvex
