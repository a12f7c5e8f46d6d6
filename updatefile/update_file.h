// The ".tvu" update file: a 16-byte header ("TolvexFile" + six-character model code), the
// payload sent to the hardware verbatim, and a 4-byte trailer that is the payload's end.
// Calls block the calling thread on local file I/O only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "updatefile/content_hash.h"
#include "updatefile/os_file.h"

namespace tolvex {

inline constexpr std::size_t kUpdateHeaderSize = 16;
inline constexpr std::string_view kUpdateMagic = "TolvexFile";
inline constexpr std::array<std::uint8_t, 4> kUpdateTrailer = {0x5A, 0xA5, 0x5A, 0xA5};
inline constexpr std::string_view kStandardHeader = "TolvexFile999999";
inline constexpr std::string_view kProHeader = "TolvexFile999PRO";
// The smallest update file: a header, then a payload that is just the trailer.
inline constexpr std::size_t kMinimumUpdateFileSize = kUpdateHeaderSize + kUpdateTrailer.size();

using UpdateHeader = std::array<std::uint8_t, kUpdateHeaderSize>;

// Why a file was rejected. To the user a rejection at the checks or at the hardware match is
// "File not readable!", and a file that changed while it was being sent fails the transfer;
// the reason itself only serves diagnostics and tests.
enum class FileRejection {
    None,
    CannotOpen,           // the file does not open for reading (for the trailer check, or
                          // again for the rest), or its size cannot be had
    CannotSeek,           // shorter than the trailer
    ShortTrailer,         // the trailer could not be read whole
    BadTrailer,           // the last four bytes are not the trailer
    ShortHeader,          // shorter than the header
    BadMagic,             // the header does not begin with the magic
    TooLarge,             // the size does not fit 32 bits
    TooShort,             // under 20 bytes: the trailer would overlap the header
    ChangedWhileChecked,  // reading the payload through did not give the size and trailer
    OtherModel,           // the header does not belong to the hardware that answered
    ReadFailed,           // reading the payload failed after the checks
    CutAfterCheck,        // the file ended before its checked size when its blocks were read
    ChangedAfterCheck,    // the blocks read are not the payload that passed the checks
};

// What went wrong, in a few words, for diagnostics ("the file does not begin with ...").
std::string_view FileRejectionText(FileRejection why);

// Result of matching the header against the identifier's first four characters.
enum class HardwareMatch {
    Matches,
    HeaderMismatch,   // a known model whose header is not this file's: "File not readable!"
    UnknownHardware,  // neither "m:9." nor "M:9."
};

class UpdateFile {
  public:
    UpdateFile() = default;
    UpdateFile(UpdateFile&&) noexcept = default;
    UpdateFile& operator=(UpdateFile&&) noexcept = default;
    UpdateFile(const UpdateFile&) = delete;
    UpdateFile& operator=(const UpdateFile&) = delete;

    // The acceptance checks, in this order: the trailer (CheckTrailer), then, opened again
    // sharing read access only so that nobody writes it while it is sent, the header read
    // whole, the magic, and the size, which must fit 32 bits and leave room for the trailer
    // after the header. Then the payload is read through once: it must end with the trailer at
    // that size, and its hash is kept, so that what is sent later can be compared with what
    // passed. On success the file is open, positioned at the payload; on rejection it is
    // closed and `why` (if given) says which check failed.
    bool Open(const std::string& path, FileRejection* why = nullptr);

    bool IsOpen() const { return file_.IsOpen(); }
    const UpdateHeader& Header() const { return header_; }
    std::string_view ModelCode() const;
    std::uint32_t Size() const { return size_; }

    // Reads up to `max` bytes at the current position into `buffer`, never past the size
    // that was checked. Returns false on a read failure, or when the file ends before that
    // size (someone cut it); `count` 0 means the checked end was reached.
    bool NextBlock(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& count);

    // What went wrong reading blocks since Open (ReadFailed or CutAfterCheck), or None.
    FileRejection StreamFault() const { return streamFault_; }

    // Once the blocks are read: true when they were exactly the payload that passed the
    // checks (the whole length, the same content, the trailer last). Otherwise `why` says how
    // they differed. Stays answerable after Close.
    bool StreamedAsChecked(FileRejection* why = nullptr) const;

    void Close() { file_.Close(); }

  private:
    // The last four bytes seen so far, header included, so that a payload shorter than the
    // trailer is judged like the trailer check judges the file.
    using Tail = std::array<std::uint8_t, kUpdateTrailer.size()>;
    static void ShiftIn(Tail& tail, const std::uint8_t* bytes, std::uint32_t n);

    OsFile file_;
    UpdateHeader header_{};
    std::uint32_t size_ = 0;
    std::uint64_t checkedHash_ = 0;
    // What NextBlock has read so far.
    std::uint32_t streamed_ = 0;
    ContentHash streamHash_;
    Tail streamTail_{};
    FileRejection streamFault_ = FileRejection::None;
};

// The first of the acceptance checks alone: the file opens, and its last four bytes are the
// trailer.
bool CheckTrailer(const std::string& path, FileRejection* why = nullptr);

HardwareMatch MatchHardware(const UpdateHeader& header, std::string_view hardwareId);

}  // namespace tolvex
