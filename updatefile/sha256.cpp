#include "updatefile/sha256.h"

namespace tolvex {

Sha256::Sha256() : context_(Begin(), &Free), ok_(context_ != nullptr) {}

void Sha256::Add(const std::uint8_t* bytes, std::size_t n) {
    if (ok_ && n > 0) {
        ok_ = Update(*context_, bytes, n);
    }
}

bool Sha256::Finish(Sha256Digest& out) {
    const bool done = ok_ && End(*context_, out);
    ok_ = false;
    context_.reset();
    return done;
}

}  // namespace tolvex
