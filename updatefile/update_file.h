// The ".tvu" update file: a 16-byte header ("TolvexFile" + six-character model code), the
// payload sent to the hardware verbatim, and a 4-byte trailer that is the payload's end.
// Calls block the calling thread on local file I/O only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updatefile/os_file.h"
#include "updatefile/sha256.h"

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
    CannotOpen,           // the file does not open for reading
    CannotSeek,           // shorter than the trailer
    ShortTrailer,         // the last four bytes could not be read
    BadTrailer,           // they are not the trailer
    ShortHeader,          // shorter than the header
    BadMagic,             // the header does not begin with the magic
    TooLarge,             // the size does not fit 32 bits
    TooShort,             // under 20 bytes: the trailer would overlap the header
    ChangedWhileChecked,  // reading the payload through did not give the size and trailer
    CannotHash,           // the platform could not compute the file's SHA-256
    OtherModel,           // the header does not belong to the hardware that answered
    NotAsChecked,         // opened again to be sent, its size or header is not what was checked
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

// The unsigned sum of `n` bytes, wrapping at 32 bits: a block's share of the payload sum,
// whose low 16 bits the verify sends.
std::uint32_t PayloadSum(const std::uint8_t* bytes, std::size_t n);

// What the checks found in an update file. The file is read through once, by CheckUpdateFile
// or UpdateFile::Open(path); everything that uses it afterwards (the update, --info, another
// process that sends it) takes this instead of checking it again.
struct FileCheck {
    std::uint32_t size = 0;        // the whole file, header and trailer included
    UpdateHeader header{};         // its first 16 bytes
    std::uint32_t payloadSum = 0;  // PayloadSum of everything after the header
    Sha256Digest sha256{};         // of the file's bytes as they were checked

    std::string_view ModelCode() const;
    std::uint32_t PayloadSize() const;
};

// A check as one line of text ("SIZE:SUM:HEADER:SHA256", numbers in decimal, header and
// digest in hex), to hand it to another process; and back. Parsing refuses anything a check
// could not have found (a size under 20 bytes, a header without the magic).
std::string FileCheckText(const FileCheck& check);
bool ParseFileCheckText(std::string_view text, FileCheck& out);

// The acceptance checks, in one pass over one handle opened sharing read access only: the
// file opens, its last four bytes are the trailer, its first sixteen the header with the
// magic, its size fits 32 bits and leaves room for the trailer after the header; then the
// payload is read through, summed and hashed, and must end with the trailer at that size.
// On rejection `why` (if given) says which check failed.
bool CheckUpdateFile(const std::string& path, FileCheck& out, FileRejection* why = nullptr);

class UpdateFile {
  public:
    UpdateFile() = default;
    UpdateFile(UpdateFile&&) noexcept = default;
    UpdateFile& operator=(UpdateFile&&) noexcept = default;
    UpdateFile(const UpdateFile&) = delete;
    UpdateFile& operator=(const UpdateFile&) = delete;

    // Checks the file as CheckUpdateFile does and keeps it open, positioned at the payload,
    // so that what is sent later can be compared with what passed. On rejection the file is
    // closed and `why` (if given) says which check failed.
    bool Open(const std::string& path, FileRejection* why = nullptr);
    // Opens a file checked before, by this process or another, to send it: no second pass
    // over it. Its size and header must still be the ones checked (NotAsChecked otherwise);
    // the blocks read are compared with the checked digest by StreamedAsChecked.
    bool Open(const std::string& path, const FileCheck& checked, FileRejection* why = nullptr);

    bool IsOpen() const { return file_.IsOpen(); }
    const FileCheck& Check() const { return check_; }
    const UpdateHeader& Header() const { return check_.header; }
    std::string_view ModelCode() const { return check_.ModelCode(); }
    std::uint32_t Size() const { return check_.size; }

    // Reads up to `max` bytes at the current position into `buffer`, never past the size
    // that was checked. Returns false on a read failure, or when the file ends before that
    // size (someone cut it); `count` 0 means the checked end was reached.
    bool NextBlock(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& count);

    // What went wrong reading blocks since Open (ReadFailed or CutAfterCheck), or None.
    FileRejection StreamFault() const { return streamFault_; }

    // Once the blocks are read: true when they were exactly the payload that passed the
    // checks (the whole length, the same SHA-256 with the header, the trailer last).
    // Otherwise `why` says how they differed. Answers once; stays answerable after Close.
    bool StreamedAsChecked(FileRejection* why = nullptr);

    void Close() { file_.Close(); }

  private:
    // Ready to stream `file`, positioned at the payload, as `checked` found it.
    void StartStream(OsFile file, const FileCheck& checked);
    void Reset();

    OsFile file_;
    FileCheck check_;
    // What NextBlock has read so far.
    std::uint32_t streamed_ = 0;
    Sha256 streamHash_;
    // The last four bytes seen so far, header included, so that a payload shorter than the
    // trailer is judged like the trailer check judges the file.
    std::array<std::uint8_t, kUpdateTrailer.size()> streamTail_{};
    FileRejection streamFault_ = FileRejection::None;
    std::optional<FileRejection> streamVerdict_;
    // The payload is read ahead of the blocks, a few kilobytes at a time, so that a block
    // costs no call to the system: ahead_[aheadAt_, aheadEnd_) are the next bytes, and
    // fileEnded_ says a read came back short (the file ends before its checked size).
    std::vector<std::uint8_t> ahead_;
    std::uint32_t aheadAt_ = 0;
    std::uint32_t aheadEnd_ = 0;
    bool fileEnded_ = false;
};

// The trailer check alone: the file's last four bytes are the trailer.
bool CheckTrailer(const std::string& path, FileRejection* why = nullptr);

HardwareMatch MatchHardware(const UpdateHeader& header, std::string_view hardwareId);

}  // namespace tolvex
