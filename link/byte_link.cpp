#include "link/byte_link.h"

namespace tolvex {

bool SetLinkTimeouts(ByteLink& link, std::uint32_t readTotalMs, std::uint32_t writeTotalMs) {
    return link.IsOpen() && link.SetTimeouts(readTotalMs, writeTotalMs);
}

bool LinkWrite(ByteLink& link, const std::uint8_t* bytes, std::uint32_t n) {
    return link.IsOpen() && link.Write(bytes, n);
}

LinkReadResult LinkRead(ByteLink& link, std::uint8_t* buffer, std::uint32_t n) {
    if (!link.IsOpen()) {
        return {};
    }
    const LinkReadResult result = link.Read(buffer, n);
    return result.count > n ? LinkReadResult{} : result;
}

void PurgeLink(ByteLink& link) {
    if (link.IsOpen()) {
        link.Purge();
    }
}

}  // namespace tolvex
