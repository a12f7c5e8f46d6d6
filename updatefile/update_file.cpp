#include "updatefile/update_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "updatefile/hex_text.h"

namespace tolvex {
namespace {

bool Reject(FileRejection reason, FileRejection* why) {
    if (why != nullptr) {
        *why = reason;
    }
    return false;
}

// Payload bytes read at a time while the checks read it through.
constexpr std::uint32_t kCheckChunk = 64 * 1024;
// How much of the payload a stream reads at a time: a few dozen blocks, so that reading costs
// a handful of calls to the system per update and memory stays the same for any file.
constexpr std::uint32_t kReadAhead = 16 * 1024;
constexpr auto kHeaderBytes = static_cast<std::uint32_t>(kUpdateHeaderSize);

bool HeaderEquals(const UpdateHeader& header, std::string_view expected) {
    return expected.size() == header.size() &&
           std::equal(header.begin(), header.end(), expected.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

}  // namespace

std::string_view FileRejectionText(FileRejection why) {
    switch (why) {
        case FileRejection::None:
            return "accepted";
        case FileRejection::CannotOpen:
            return "the file does not open for reading";
        case FileRejection::CannotSeek:
            return "the file is shorter than its 4-byte trailer";
        case FileRejection::ShortTrailer:
            return "the trailer could not be read";
        case FileRejection::BadTrailer:
            return "the file does not end with the trailer 5A A5 5A A5";
        case FileRejection::ShortHeader:
            return "the file is shorter than its 16-byte header";
        case FileRejection::BadMagic:
            return "the file does not begin with \"TolvexFile\"";
        case FileRejection::TooLarge:
            return "the file is larger than 4 GiB";
        case FileRejection::TooShort:
            return "the file is shorter than its 16-byte header and 4-byte trailer together";
        case FileRejection::ChangedWhileChecked:
            return "the file changed while it was being checked";
        case FileRejection::CannotHash:
            return "the file's SHA-256 could not be computed";
        case FileRejection::OtherModel:
            return "the file's model code does not belong to the hardware that answered "
                   "(999999 is for \"m:9.\", 999PRO for \"M:9.\")";
        case FileRejection::NotAsChecked:
            return "the file is not the one that was checked: its size or header differ";
        case FileRejection::ReadFailed:
            return "reading the payload failed";
        case FileRejection::CutAfterCheck:
            return "the file was cut short after it was checked";
        case FileRejection::ChangedAfterCheck:
            return "the file changed after it was checked: the payload read is not the one "
                   "that passed";
    }
    return "rejected";
}

namespace {

// The last four bytes of a stream seen so far, to compare with the trailer.
using Tail = std::array<std::uint8_t, kUpdateTrailer.size()>;

void KeepLast(Tail& tail, const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = n > tail.size() ? n - tail.size() : 0; i < n; ++i) {
        std::copy(tail.begin() + 1, tail.end(), tail.begin());
        tail.back() = bytes[i];
    }
}

// The trailer check on an open handle: its last four bytes are the trailer.
bool TrailerIsThere(OsFile& file, FileRejection* why) {
    if (!file.SeekFromEnd(kUpdateTrailer.size())) {
        return Reject(FileRejection::CannotSeek, why);
    }
    std::array<std::uint8_t, kUpdateTrailer.size()> trailer{};
    std::uint32_t count = 0;
    if (!file.Read(trailer.data(), static_cast<std::uint32_t>(trailer.size()), count) ||
        count != trailer.size()) {
        return Reject(FileRejection::ShortTrailer, why);
    }
    if (trailer != kUpdateTrailer) {
        return Reject(FileRejection::BadTrailer, why);
    }
    return true;
}

bool Accept(FileRejection* why) {
    if (why != nullptr) {
        *why = FileRejection::None;
    }
    return true;
}

bool HasMagic(const UpdateHeader& header) {
    return std::equal(kUpdateMagic.begin(), kUpdateMagic.end(), header.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The whole check on `file`, opened sharing read access only; leaves it positioned at the
// payload.
bool CheckOpenFile(OsFile& file, FileCheck& out, FileRejection* why) {
    if (!TrailerIsThere(file, why)) {
        return false;
    }
    UpdateHeader header{};
    std::uint32_t count = 0;
    if (!file.Seek(0) ||
        !file.Read(header.data(), static_cast<std::uint32_t>(header.size()), count) ||
        count != header.size()) {
        return Reject(FileRejection::ShortHeader, why);
    }
    if (!HasMagic(header)) {
        return Reject(FileRejection::BadMagic, why);
    }
    std::uint64_t size = 0;
    if (!file.Size(size)) {
        return Reject(FileRejection::CannotOpen, why);
    }
    // The size feeds 32-bit arithmetic downstream; cutting it would make a huge file look
    // small, so it is refused instead.
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return Reject(FileRejection::TooLarge, why);
    }
    // The trailer is the payload's end. In a file of 16 to 19 bytes the last four bytes lie
    // inside the header (a model code may end in trailer bytes): such a file has no payload
    // to send and is no update file, so it is refused here, before any hardware is asked.
    if (size < kMinimumUpdateFileSize) {
        return Reject(FileRejection::TooShort, why);
    }

    // Read the payload through once. Only what is read here counts (the trailer read at the
    // end may have been a moment earlier): it must be the size just taken and end with the
    // trailer. Its digest, with the header's, is what the bytes sent are compared with at
    // the end of the transfer.
    const std::uint32_t payloadSize = static_cast<std::uint32_t>(size) - kHeaderBytes;
    std::vector<std::uint8_t> chunk(std::min(payloadSize, kCheckChunk));
    Sha256 hash;
    hash.Add(header.data(), header.size());
    std::uint32_t sum = 0;
    Tail tail{};
    for (std::uint32_t done = 0; done < payloadSize;) {
        const std::uint32_t want = std::min(payloadSize - done, kCheckChunk);
        if (!file.Read(chunk.data(), want, count) || count != want) {
            return Reject(FileRejection::ChangedWhileChecked, why);
        }
        hash.Add(chunk.data(), count);
        sum += PayloadSum(chunk.data(), count);
        KeepLast(tail, chunk.data(), count);
        done += count;
    }
    if (tail != kUpdateTrailer || !file.Seek(kHeaderBytes)) {
        return Reject(FileRejection::ChangedWhileChecked, why);
    }
    FileCheck check;
    if (!hash.Finish(check.sha256)) {
        return Reject(FileRejection::CannotHash, why);
    }
    check.size = static_cast<std::uint32_t>(size);
    check.header = header;
    check.payloadSum = sum;
    out = check;
    return Accept(why);
}

}  // namespace

bool CheckTrailer(const std::string& path, FileRejection* why) {
    // Opened without restricting others; this handle closes again on return.
    OsFile file;
    if (!file.Open(path, OsFile::Share::Any)) {
        return Reject(FileRejection::CannotOpen, why);
    }
    return TrailerIsThere(file, why) && Accept(why);
}

std::uint32_t PayloadSum(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += bytes[i];
    }
    return sum;
}

std::string_view FileCheck::ModelCode() const {
    return std::string_view(reinterpret_cast<const char*>(header.data()) + kUpdateMagic.size(),
                            kUpdateHeaderSize - kUpdateMagic.size());
}

std::uint32_t FileCheck::PayloadSize() const {
    return size > kHeaderBytes ? size - kHeaderBytes : 0;
}

std::string FileCheckText(const FileCheck& check) {
    return std::to_string(check.size) + ":" + std::to_string(check.payloadSum) + ":" +
           HexText(check.header) + ":" + HexText(check.sha256);
}

bool ParseFileCheckText(std::string_view text, FileCheck& out) {
    std::array<std::string_view, 4> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t colon = text.find(':');
        const bool last = i + 1 == fields.size();
        if (last != (colon == std::string_view::npos)) {
            return false;
        }
        fields[i] = text.substr(0, colon);
        text.remove_prefix(last ? text.size() : colon + 1);
    }
    FileCheck check;
    const auto number = [](std::string_view digits, std::uint32_t& value) {
        const char* end = digits.data() + digits.size();
        const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
        return !digits.empty() && ec == std::errc{} && ptr == end;
    };
    if (!number(fields[0], check.size) || !number(fields[1], check.payloadSum) ||
        !ParseHexText(fields[2], check.header) || !ParseHexText(fields[3], check.sha256) ||
        check.size < kMinimumUpdateFileSize || !HasMagic(check.header)) {
        return false;
    }
    out = check;
    return true;
}

bool CheckUpdateFile(const std::string& path, FileCheck& out, FileRejection* why) {
    OsFile file;
    if (!file.Open(path, OsFile::Share::ReadOnly)) {
        return Reject(FileRejection::CannotOpen, why);
    }
    return CheckOpenFile(file, out, why);
}

void UpdateFile::Reset() {
    Close();
    check_ = FileCheck{};
    streamed_ = 0;
    streamHash_ = Sha256{};
    streamTail_ = {};
    streamFault_ = FileRejection::None;
    streamVerdict_.reset();
    ahead_.clear();
    aheadAt_ = 0;
    aheadEnd_ = 0;
    fileEnded_ = false;
}

void UpdateFile::StartStream(OsFile file, const FileCheck& checked) {
    file_ = std::move(file);
    check_ = checked;
    ahead_.resize(std::min(kReadAhead, checked.PayloadSize()));
    streamHash_.Add(checked.header.data(), checked.header.size());
    KeepLast(streamTail_, checked.header.data(), checked.header.size());
}

bool UpdateFile::Open(const std::string& path, FileRejection* why) {
    Reset();
    // Sharing read access only, so that nobody can write the file while its payload streams
    // out; the checks run on the same handle.
    OsFile file;
    if (!file.Open(path, OsFile::Share::ReadOnly)) {
        return Reject(FileRejection::CannotOpen, why);
    }
    FileCheck checked;
    if (!CheckOpenFile(file, checked, why)) {
        return false;
    }
    StartStream(std::move(file), checked);
    return true;
}

bool UpdateFile::Open(const std::string& path, const FileCheck& checked, FileRejection* why) {
    Reset();
    OsFile file;
    if (!file.Open(path, OsFile::Share::ReadOnly)) {
        return Reject(FileRejection::CannotOpen, why);
    }
    // A file replaced or rewritten since its check is refused here, before any hardware is
    // asked, when its size or header shows it; a payload changed in place shows only once it
    // has been read, when its digest is compared.
    std::uint64_t size = 0;
    UpdateHeader header{};
    std::uint32_t count = 0;
    if (!file.Size(size) || size != checked.size ||
        !file.Read(header.data(), static_cast<std::uint32_t>(header.size()), count) ||
        count != header.size() || header != checked.header) {
        return Reject(FileRejection::NotAsChecked, why);
    }
    StartStream(std::move(file), checked);
    return Accept(why);
}

bool UpdateFile::NextBlock(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& count) {
    count = 0;
    if (!file_.IsOpen() || streamFault_ != FileRejection::None) {
        return false;
    }
    // Bytes beyond the checked size were never checked: they are not part of this update.
    const std::uint32_t want = std::min(max, check_.size - kHeaderBytes - streamed_);
    if (want == 0) {
        return true;
    }
    while (count < want) {
        if (aheadAt_ == aheadEnd_) {
            if (fileEnded_) {
                break;
            }
            const std::uint32_t unread = check_.PayloadSize() - streamed_ - count;
            const auto chunk =
                static_cast<std::uint32_t>(std::min<std::size_t>(ahead_.size(), unread));
            std::uint32_t got = 0;
            if (!file_.Read(ahead_.data(), chunk, got)) {
                streamFault_ = FileRejection::ReadFailed;
                return false;
            }
            aheadAt_ = 0;
            aheadEnd_ = got;
            fileEnded_ = got < chunk;
            continue;
        }
        const std::uint32_t n = std::min(want - count, aheadEnd_ - aheadAt_);
        std::memcpy(buffer + count, ahead_.data() + aheadAt_, n);
        aheadAt_ += n;
        count += n;
    }
    streamHash_.Add(buffer, count);
    KeepLast(streamTail_, buffer, count);
    streamed_ += count;
    if (count != want) {
        // The file ends before the size that was checked: someone cut it meanwhile.
        streamFault_ = FileRejection::CutAfterCheck;
        return false;
    }
    return true;
}

bool UpdateFile::StreamedAsChecked(FileRejection* why) {
    if (!streamVerdict_) {
        FileRejection result = streamFault_;
        if (result == FileRejection::None && streamed_ != check_.PayloadSize()) {
            result = FileRejection::CutAfterCheck;
        }
        Sha256Digest streamed{};
        if (result == FileRejection::None &&
            (!streamHash_.Finish(streamed) || streamed != check_.sha256 ||
             streamTail_ != kUpdateTrailer)) {
            result = FileRejection::ChangedAfterCheck;
        }
        streamVerdict_ = result;
    }
    if (why != nullptr) {
        *why = *streamVerdict_;
    }
    return *streamVerdict_ == FileRejection::None;
}

HardwareMatch MatchHardware(const UpdateHeader& header, std::string_view hardwareId) {
    const std::string_view prefix = hardwareId.substr(0, 4);
    std::string_view expected;
    if (prefix == "m:9.") {
        expected = kStandardHeader;
    } else if (prefix == "M:9.") {
        expected = kProHeader;
    } else {
        return HardwareMatch::UnknownHardware;
    }
    return HeaderEquals(header, expected) ? HardwareMatch::Matches : HardwareMatch::HeaderMismatch;
}

}  // namespace tolvex
