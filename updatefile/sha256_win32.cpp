// SHA-256 through Windows' Cryptography API: Next Generation (bcrypt.dll).
#include "updatefile/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <utility>

namespace tolvex {
namespace {

// NTSTATUS: success and information codes are not negative.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;

    State() {
        // Windows 7 and later keep the hash object's memory themselves when given none.
        ok = Succeeded(
                 BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
             Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    }
    ~State() {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::Add(const std::uint8_t* bytes, std::size_t n) {
    // BCryptHashData takes its length as a ULONG.
    while (state_ && state_->ok && n > 0) {
        const ULONG piece = n > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<ULONG>(n);
        state_->ok = Succeeded(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0));
        bytes += piece;
        n -= piece;
    }
}

bool Sha256::Finish(Sha256Digest& out) {
    const std::unique_ptr<State> state = std::exchange(state_, nullptr);
    return state && state->ok &&
           Succeeded(BCryptFinishHash(state->hash, out.data(), static_cast<ULONG>(out.size()), 0));
}

}  // namespace tolvex
