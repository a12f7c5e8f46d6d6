// SHA-256 through Nettle (Linux and other POSIX systems). Nettle is small and needs no start:
// every worker of a many-device run or a station hashes what it sends, and OpenSSL's libcrypto
// cost each of those processes more to load and start than its whole hashing.
#include <nettle/sha2.h>

#include "updatefile/sha256.h"

namespace tolvex {

struct Sha256::Context {
    sha256_ctx digest{};
};

static_assert(SHA256_DIGEST_SIZE == kSha256Size);

Sha256::Context* Sha256::Begin() {
    auto* context = new Context;
    sha256_init(&context->digest);
    return context;
}

bool Sha256::Update(Context& context, const std::uint8_t* bytes, std::size_t n) {
    sha256_update(&context.digest, n, bytes);
    return true;
}

bool Sha256::End(Context& context, Sha256Digest& out) {
    sha256_digest(&context.digest, out.size(), out.data());
    return true;
}

void Sha256::Free(Context* context) {
    delete context;
}

}  // namespace tolvex
