#include "updatefile/update_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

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
        case FileRejection::ChangedWhileChecked:
            return "the file changed while it was being checked";
        case FileRejection::OtherModel:
            return "the file's model code does not belong to the hardware that answered "
                   "(999999 is for \"m:9.\", 999PRO for \"M:9.\")";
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

bool CheckTrailer(const std::string& path, FileRejection* why) {
    // Opened without restricting others; this handle closes again on return.
    OsFile file;
    if (!file.Open(path, OsFile::Share::Any)) {
        return Reject(FileRejection::CannotOpen, why);
    }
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
    if (why != nullptr) {
        *why = FileRejection::None;
    }
    return true;
}

bool UpdateFile::Open(const std::string& path, FileRejection* why) {
    Close();
    header_ = {};
    size_ = 0;
    checkedHash_ = 0;
    streamed_ = 0;
    streamHash_ = ContentHash{};
    streamTail_ = {};
    streamFault_ = FileRejection::None;

    if (!CheckTrailer(path, why)) {
        return false;
    }

    // Reopened so that nobody can write the file while its payload streams out.
    OsFile file;
    if (!file.Open(path, OsFile::Share::ReadOnly)) {
        return Reject(FileRejection::CannotOpen, why);
    }
    UpdateHeader header{};
    std::uint32_t count = 0;
    if (!file.Read(header.data(), static_cast<std::uint32_t>(header.size()), count) ||
        count != header.size()) {
        return Reject(FileRejection::ShortHeader, why);
    }
    if (!std::equal(kUpdateMagic.begin(), kUpdateMagic.end(), header.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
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

    // Read the payload through once. The trailer check ran on another handle, so only what
    // this handle reads counts: it must be the size just taken and end with the trailer. Its
    // hash is what the bytes sent are compared with at the end of the transfer.
    if (size < kHeaderBytes) {
        return Reject(FileRejection::ChangedWhileChecked, why);
    }
    const std::uint32_t payloadSize = static_cast<std::uint32_t>(size) - kHeaderBytes;
    std::vector<std::uint8_t> chunk(std::min(payloadSize, kCheckChunk));
    ContentHash hash;
    Tail tail{};
    ShiftIn(tail, header.data(), static_cast<std::uint32_t>(header.size()));
    for (std::uint32_t done = 0; done < payloadSize;) {
        const std::uint32_t want = std::min(payloadSize - done, kCheckChunk);
        if (!file.Read(chunk.data(), want, count) || count != want) {
            return Reject(FileRejection::ChangedWhileChecked, why);
        }
        hash.Add(chunk.data(), count);
        ShiftIn(tail, chunk.data(), count);
        done += count;
    }
    if (tail != kUpdateTrailer || !file.Seek(kHeaderBytes)) {
        return Reject(FileRejection::ChangedWhileChecked, why);
    }

    file_ = std::move(file);
    header_ = header;
    size_ = static_cast<std::uint32_t>(size);
    checkedHash_ = hash.Value();
    streamTail_ = {};
    ShiftIn(streamTail_, header.data(), static_cast<std::uint32_t>(header.size()));
    if (why != nullptr) {
        *why = FileRejection::None;
    }
    return true;
}

void UpdateFile::ShiftIn(Tail& tail, const std::uint8_t* bytes, std::uint32_t n) {
    for (std::uint32_t i = n > tail.size() ? n - static_cast<std::uint32_t>(tail.size()) : 0; i < n;
         ++i) {
        std::copy(tail.begin() + 1, tail.end(), tail.begin());
        tail.back() = bytes[i];
    }
}

std::string_view UpdateFile::ModelCode() const {
    return std::string_view(reinterpret_cast<const char*>(header_.data()) + kUpdateMagic.size(),
                            kUpdateHeaderSize - kUpdateMagic.size());
}

bool UpdateFile::NextBlock(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& count) {
    count = 0;
    if (!file_.IsOpen() || streamFault_ != FileRejection::None) {
        return false;
    }
    // Bytes beyond the checked size were never checked: they are not part of this update.
    const std::uint32_t want = std::min(max, size_ - kHeaderBytes - streamed_);
    if (want == 0) {
        return true;
    }
    if (!file_.Read(buffer, want, count)) {
        streamFault_ = FileRejection::ReadFailed;
        return false;
    }
    streamHash_.Add(buffer, count);
    ShiftIn(streamTail_, buffer, count);
    streamed_ += count;
    if (count != want) {
        // The file ends before the size that was checked: someone cut it meanwhile.
        streamFault_ = FileRejection::CutAfterCheck;
        return false;
    }
    return true;
}

bool UpdateFile::StreamedAsChecked(FileRejection* why) const {
    FileRejection result = streamFault_;
    if (result == FileRejection::None && streamed_ != size_ - kHeaderBytes) {
        result = FileRejection::CutAfterCheck;
    }
    if (result == FileRejection::None &&
        (streamHash_.Value() != checkedHash_ || streamTail_ != kUpdateTrailer)) {
        result = FileRejection::ChangedAfterCheck;
    }
    if (why != nullptr) {
        *why = result;
    }
    return result == FileRejection::None;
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
