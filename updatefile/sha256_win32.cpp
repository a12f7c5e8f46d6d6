// SHA-256 through Windows' Cryptography API: Next Generation (bcrypt.dll).
#include <windows.h>

#include <bcrypt.h>

#include "updatefile/sha256.h"

namespace tolvex {
namespace {

// NTSTATUS: success and information codes are not negative.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

struct Sha256::Context {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Context* Sha256::Begin() {
    auto* context = new Context;
    // Windows 7 and later keep the hash object's memory themselves when given none.
    if (!Succeeded(BCryptOpenAlgorithmProvider(&context->algorithm, BCRYPT_SHA256_ALGORITHM,
                                               nullptr, 0)) ||
        !Succeeded(
            BCryptCreateHash(context->algorithm, &context->hash, nullptr, 0, nullptr, 0, 0))) {
        Free(context);
        return nullptr;
    }
    return context;
}

bool Sha256::Update(Context& context, const std::uint8_t* bytes, std::size_t n) {
    // BCryptHashData takes its length as a ULONG.
    while (n > 0) {
        const ULONG piece = n > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<ULONG>(n);
        if (!Succeeded(BCryptHashData(context.hash, const_cast<PUCHAR>(bytes), piece, 0))) {
            return false;
        }
        bytes += piece;
        n -= piece;
    }
    return true;
}

bool Sha256::End(Context& context, Sha256Digest& out) {
    return Succeeded(BCryptFinishHash(context.hash, out.data(), static_cast<ULONG>(out.size()), 0));
}

void Sha256::Free(Context* context) {
    if (context == nullptr) {
        return;
    }
    if (context->hash != nullptr) {
        BCryptDestroyHash(context->hash);
    }
    if (context->algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(context->algorithm, 0);
    }
    delete context;
}

}  // namespace tolvex
