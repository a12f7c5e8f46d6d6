// SHA-256 through OpenSSL's libcrypto (Linux and other POSIX systems).
#include <openssl/evp.h>

#include "updatefile/sha256.h"

namespace tolvex {

struct Sha256::Context {
    EVP_MD_CTX* digest = nullptr;
};

Sha256::Context* Sha256::Begin() {
    auto* context = new Context{EVP_MD_CTX_new()};
    if (context->digest == nullptr ||
        EVP_DigestInit_ex(context->digest, EVP_sha256(), nullptr) != 1) {
        Free(context);
        return nullptr;
    }
    return context;
}

bool Sha256::Update(Context& context, const std::uint8_t* bytes, std::size_t n) {
    return EVP_DigestUpdate(context.digest, bytes, n) == 1;
}

bool Sha256::End(Context& context, Sha256Digest& out) {
    unsigned length = 0;
    return EVP_DigestFinal_ex(context.digest, out.data(), &length) == 1 && length == out.size();
}

void Sha256::Free(Context* context) {
    if (context != nullptr) {
        EVP_MD_CTX_free(context->digest);
        delete context;
    }
}

}  // namespace tolvex
