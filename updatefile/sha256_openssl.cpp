// SHA-256 through OpenSSL's libcrypto (Linux and other POSIX systems).
#include "updatefile/sha256.h"

#include <openssl/evp.h>

#include <utility>

namespace tolvex {

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;

    State() = default;
    ~State() { EVP_MD_CTX_free(context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::Add(const std::uint8_t* bytes, std::size_t n) {
    if (state_ && state_->ok && n > 0) {
        state_->ok = EVP_DigestUpdate(state_->context, bytes, n) == 1;
    }
}

bool Sha256::Finish(Sha256Digest& out) {
    const std::unique_ptr<State> state = std::exchange(state_, nullptr);
    unsigned length = 0;
    return state && state->ok && EVP_DigestFinal_ex(state->context, out.data(), &length) == 1 &&
           length == out.size();
}

}  // namespace tolvex
