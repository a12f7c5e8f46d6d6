// The whole update against the in-process simulator at time scale 0 (no real waiting).
#include "update/update_hardware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "bootloader/bootloader.h"
#include "link/device_access.h"
#include "sim/simulator.h"
#include "tests/support/temp_folder.h"
#include "update/tests/sim_update_fixture.h"

namespace tolvex {
namespace {

using Calls = std::vector<std::string>;
using testing::Bytes;
using testing::MakePayload;
using testing::OpenDescriptors;
using testing::RecordingFrontEnd;
using testing::Sum;
using testing::UpdateHardwareTest;

// --- Success ---------------------------------------------------------------------------------

struct SuccessCase {
    const char* name;
    const char* keys;
    std::string_view header;
    std::size_t payloadSize;
    std::uint32_t retries;
};

void PrintTo(const SuccessCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateSuccessTest : public UpdateHardwareTest,
                          public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(UpdateSuccessTest, FlashEqualsPayload) {
    const SuccessCase& c = GetParam();
    Install(c.keys);
    const Bytes payload = MakePayload(c.payloadSize, 7);
    const std::string path = WriteFile(c.header, payload);
    const auto descriptorsBefore = OpenDescriptors();

    EXPECT_EQ(Run(path), UpdateResult::Ok);

    const sim::Snapshot snap = sim::Inspect();
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(snap.flash, payload);  // byte for byte
    EXPECT_EQ(snap.eraseCount, 1u);
    EXPECT_EQ(snap.verifyCount, 1u);
    EXPECT_EQ(snap.opens, 1u);
    EXPECT_EQ(snap.binds, 1u);
    ExpectReleased(snap);
    if (descriptorsBefore) {
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    }
    const std::uint32_t blocks =
        static_cast<std::uint32_t>((c.payloadSize + kBlockSize - 1) / kBlockSize);
    ASSERT_FALSE(frontEnd.progress.empty());
    EXPECT_EQ(frontEnd.progress.back().totalBlocks, blocks);
    EXPECT_EQ(frontEnd.progress.back().payloadBytes, c.payloadSize);
    const auto acked = std::count_if(snap.frames.begin(), snap.frames.end(),
                                     [](const sim::ReceivedFrame& f) { return f.acked; });
    EXPECT_EQ(static_cast<std::uint32_t>(acked), blocks);
    EXPECT_EQ(snap.frames.size(), blocks + frontEnd.progress.back().retries);
    EXPECT_EQ(frontEnd.progress.back().retries, c.retries);
    // Every frame the device received, first attempts and retries, is counted once.
    EXPECT_EQ(frontEnd.progress.back().framesSent, snap.frames.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSuccessTest,
    ::testing::Values(SuccessCase{"Standard", "model=standard", kStandardHeader, 60000, 0},
                      SuccessCase{"Pro", "model=pro", kProHeader, 60123, 0},
                      SuccessCase{"GenerationB", "generation=B", kStandardHeader, 30001, 0},
                      SuccessCase{"OneRetriedBlock", "nak_block=3;nak_times=2", kStandardHeader,
                                  2000, 2},
                      SuccessCase{"SmallestFile", "", kStandardHeader, 4, 0},
                      SuccessCase{"PendingWrites", "pending=all", kStandardHeader, 1000, 0}),
    [](const ::testing::TestParamInfo<SuccessCase>& param) { return param.param.name; });

TEST_F(UpdateHardwareTest, LabelSequenceOnSuccess) {
    Install("");
    // 240 blocks of payload in a 60016-byte file: total blocks 240, 241 transmit calls, so
    // checkpoints at 100 (one hundred left) and 200 (none left).
    const std::string path = WriteFile(kStandardHeader, MakePayload(60000));
    ASSERT_EQ(Run(path), UpdateResult::Ok);
    EXPECT_EQ(frontEnd.calls, (Calls{
                                  "status=Erasing...",
                                  "status:show",
                                  "estimate=1 minute to complete the upgrade",
                                  "estimate:show",
                                  "status=Transmitting...",
                                  "estimate=30 seconds to complete the upgrade",
                                  "estimate=1 second to complete the upgrade",
                                  "estimate:hide",
                                  "status=Verifying...",
                                  "status:hide",
                              }));
    EXPECT_EQ(clock.reads, 3);  // start and two checkpoints, never per block
    EXPECT_EQ(frontEnd.hardwareId.substr(0, 4), "m:9.");
    EXPECT_EQ(
        frontEnd.stages,
        (std::vector<UpdateStage>{UpdateStage::BindDriver, UpdateStage::CheckFile,
                                  UpdateStage::Connect, UpdateStage::Identify, UpdateStage::Erase,
                                  UpdateStage::Transmit, UpdateStage::Verify, UpdateStage::Close}));
}

TEST_F(UpdateHardwareTest, TheLastStageHeardIsTheOneThatFailed) {
    const struct {
        const char* keys;
        UpdateStage stage;
    } cases[] = {
        {"devices=0", UpdateStage::Connect},
        {"identify_short=3", UpdateStage::Identify},
        {"erase=nak", UpdateStage::Erase},
        {"nak_block=0;nak_times=always", UpdateStage::Transmit},
        {"verify=nak", UpdateStage::Verify},
        {"fail=close", UpdateStage::Close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Install(c.keys);
        frontEnd = RecordingFrontEnd{};
        EXPECT_NE(Run(WriteFile(kStandardHeader, MakePayload(600))), UpdateResult::Ok);
        ASSERT_FALSE(frontEnd.stages.empty());
        EXPECT_EQ(frontEnd.stages.back(), c.stage);
    }
}

TEST_F(UpdateHardwareTest, AChosenDeviceIsTheOneUpdatedAndAnUnknownOneIsNeverOpened) {
    const std::string path = WriteFile(kStandardHeader, MakePayload(600));
    DeviceSelector selector;
    std::string error;

    // The second device of two carries no bootloader: it opens, but does not answer.
    Install("devices=2");
    ASSERT_TRUE(ParseDeviceSelector("#1", selector, error));
    EXPECT_EQ(Run(path, D2xxBindResult::Ok, selector), UpdateResult::ConnectFailed);
    sim::Snapshot snap = sim::Inspect();
    ASSERT_EQ(snap.handles.size(), 1u);
    EXPECT_EQ(snap.handles[0].locationId, sim::LocationIdOf(1));
    EXPECT_EQ(snap.identifyCount, 0u);
    ASSERT_EQ(frontEnd.opened.size(), 1u);
    EXPECT_EQ(frontEnd.opened[0].location, sim::LocationIdOf(1));
    ExpectReleased(snap);

    frontEnd = RecordingFrontEnd{};
    Install("devices=2");
    ASSERT_TRUE(ParseDeviceSelector("0x9999", selector, error));
    EXPECT_EQ(Run(path, D2xxBindResult::Ok, selector), UpdateResult::ConnectFailed);
    snap = sim::Inspect();
    EXPECT_EQ(snap.opens, 0u);
    EXPECT_EQ(frontEnd.openReport.failure, OpenFailure::NotFound);
    EXPECT_TRUE(frontEnd.opened.empty());
    EXPECT_EQ(frontEnd.errors, std::vector<UpdateResult>{UpdateResult::ConnectFailed});
    ExpectReleased(snap);

    frontEnd = RecordingFrontEnd{};
    Install("devices=2");
    ASSERT_TRUE(ParseDeviceSelector("0x2111", selector, error));
    EXPECT_EQ(Run(path, D2xxBindResult::Ok, selector), UpdateResult::Ok);
    EXPECT_EQ(sim::Inspect().flash, MakePayload(600));
}

TEST_F(UpdateHardwareTest, PayloadOfExactlyOneBlock) {
    Install("");
    const Bytes payload = MakePayload(kBlockSize);
    ASSERT_EQ(Run(WriteFile(kStandardHeader, payload)), UpdateResult::Ok);
    const sim::Snapshot snap = sim::Inspect();
    ASSERT_EQ(snap.frames.size(), 1u);  // the second call reads nothing and sends nothing
    EXPECT_EQ(snap.frames[0].bytes.size(), kBlockSize + 5);
    ASSERT_EQ(frontEnd.progress.size(), 2u);
    EXPECT_EQ(frontEnd.progress.back().blocksDone, 2u);
    EXPECT_EQ(frontEnd.progress.back().totalBlocks, 1u);
    EXPECT_EQ(snap.flash, payload);
}

// The first ACK-ended erase switches the tag for the rest of the process: a later update on
// hardware that ends its erase with 'N' still tags with the sum's high byte.
TEST_F(UpdateHardwareTest, TagStaysOnSumAfterAnAckEndedErase) {
    Install("generation=B");
    const Bytes payload = MakePayload(3000, 3);
    const std::string path = WriteFile(kStandardHeader, payload);
    ASSERT_EQ(Run(path), UpdateResult::Ok);
    EXPECT_FALSE(TagWithBlockIndex);

    Install("generation=A;tag=any");
    ASSERT_EQ(Run(path), UpdateResult::Ok);
    const sim::Snapshot snap = sim::Inspect();
    ASSERT_EQ(snap.frames.size(), 12u);
    bool differsFromIndex = false;
    for (std::size_t i = 0; i < snap.frames.size(); ++i) {
        const Bytes& frame = snap.frames[i].bytes;
        const std::size_t n = frame.at(2);
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < n; ++k) {
            sum += frame.at(3 + k);
        }
        EXPECT_EQ(frame.back(), static_cast<std::uint8_t>(sum >> 8)) << "frame " << i;
        differsFromIndex = differsFromIndex || frame.back() != static_cast<std::uint8_t>(i);
    }
    EXPECT_TRUE(differsFromIndex);  // the payload tells the two tags apart
    EXPECT_EQ(snap.flash, payload);
}

TEST_F(UpdateHardwareTest, GenerationAKeepsTheIndexTag) {
    Install("generation=A;tag=index");
    ASSERT_EQ(Run(WriteFile(kStandardHeader, MakePayload(1000))), UpdateResult::Ok);
    EXPECT_TRUE(TagWithBlockIndex);
}

TEST_F(UpdateHardwareTest, StopRequestEndsAfterTheCurrentBlockWithoutABox) {
    Install("");
    frontEnd.stopAfterBlocks = 2;
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(5000))), UpdateResult::Stopped);
    const sim::Snapshot snap = sim::Inspect();
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(snap.frames.size(), 2u);
    EXPECT_EQ(snap.verifyCount, 0u);
    ExpectReleased(snap);
}

TEST_F(UpdateHardwareTest, StopRequestBeforeTheEraseLeavesTheHardwareUntouched) {
    Install("");
    frontEnd.stopFromTheStart = true;
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(5000))), UpdateResult::Stopped);
    const sim::Snapshot snap = sim::Inspect();
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(snap.identifyCount, 1u);  // identified and matched first
    EXPECT_EQ(snap.eraseCount, 0u);
    EXPECT_TRUE(snap.frames.empty());
    EXPECT_FALSE(frontEnd.statusVisible);
    EXPECT_FALSE(frontEnd.estimateVisible);
    ExpectReleased(snap);
}

// --- Late replies: the timing edges ------------------------------------------------------------

constexpr auto kOkResult = UpdateResult::Ok;
constexpr auto kTransmit = UpdateResult::TransmitFailed;

// A device whose erase never ends holds the update for as long as it sends keep-alives; a
// stop request ends it at the next one, with everything released and no box.
TEST_F(UpdateHardwareTest, StopRequestEndsAnEraseThatNeverEnds) {
    Install("erase_ms=4000000;keepalive_ms=400");  // 10000 keep-alives, over an hour
    frontEnd.stopAtPoll = 4;  // the look before the erase, then the third keep-alive
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(1000))), UpdateResult::Stopped);
    const sim::Snapshot snap = sim::Inspect();
    EXPECT_EQ(frontEnd.polls, 4);
    EXPECT_EQ(snap.eraseCount, 1u);
    EXPECT_TRUE(snap.frames.empty());
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(frontEnd.stages.back(), UpdateStage::Erase);
    ExpectReleased(snap);
}

// --- The file changes while it is being sent ---------------------------------------------------

// What another program does to the update file after block 3 has gone out.
enum class Change { CutShort, Append, RewriteAhead, RewriteSent };

struct ChangeCase {
    const char* name;
    Change change;
    UpdateResult result;
    FileRejection reason;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateFileChangeTest : public UpdateHardwareTest,
                             public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(UpdateFileChangeTest, OnlyTheBytesThatPassedTheChecksAreVerified) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps writers out while the file is open (windows_e2e_share_read)";
#else
    const ChangeCase& c = GetParam();
    Install("");
    // Large enough that the cut and the rewrite ahead fall well past what the stream has read
    // ahead of the blocks by then.
    const Bytes payload = MakePayload(60000, 9);
    const std::string path = WriteFile(kStandardHeader, payload);
    frontEnd.onProgress = [&](const TransferProgress& progress) {
        if (progress.blocksDone != 3) {
            return;
        }
        const auto at = [](std::size_t payloadOffset) {
            return static_cast<std::streamoff>(kUpdateHeaderSize + payloadOffset);
        };
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        switch (c.change) {
            case Change::CutShort:
                file.close();
                std::filesystem::resize_file(path, kUpdateHeaderSize + 45000);
                break;
            case Change::Append:
                file.seekp(0, std::ios::end);
                file << "appended after the checks";
                break;
            case Change::RewriteAhead:
                file.seekp(at(50000));
                file << "same length, other bytes";
                break;
            case Change::RewriteSent:
                file.seekp(at(100));
                file << "same length, other bytes";
                break;
        }
        ASSERT_TRUE(c.change == Change::CutShort || file.good());
    };

    EXPECT_EQ(Run(path), c.result);

    const sim::Snapshot snap = sim::Inspect();
    if (c.result == UpdateResult::Ok) {
        EXPECT_EQ(snap.flash, payload);  // what was checked, not what the file holds now
        EXPECT_TRUE(frontEnd.rejections.empty());
    } else {
        EXPECT_EQ(snap.verifyCount, 0u);  // failed before the verify could approve it
        EXPECT_EQ(frontEnd.errors, std::vector<UpdateResult>{c.result});
        EXPECT_EQ(frontEnd.rejections, std::vector<FileRejection>{c.reason});
    }
    ExpectReleased(snap);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFileChangeTest,
    ::testing::Values(
        ChangeCase{"CutShort", Change::CutShort, kTransmit, FileRejection::CutAfterCheck},
        ChangeCase{"RewrittenAhead", Change::RewriteAhead, kTransmit,
                   FileRejection::ChangedAfterCheck},
        // Bytes past the checked size were never part of the update, and bytes already sent
        // were sent as checked: the device holds exactly the payload that passed.
        ChangeCase{"Appended", Change::Append, kOkResult, FileRejection::None},
        ChangeCase{"RewrittenBehind", Change::RewriteSent, kOkResult, FileRejection::None}),
    [](const ::testing::TestParamInfo<ChangeCase>& param) { return param.param.name; });

// --- A file checked before the update ----------------------------------------------------------

// Several devices' updates take the parent's check of the file instead of checking it again:
// the file is opened to be sent, and what is sent must still be what was checked.
TEST_F(UpdateHardwareTest, AFileCheckedBeforeIsSentAsCheckedOrNotAtAll) {
    const Bytes payload = MakePayload(3000, 4);
    const std::string path = WriteFile(kStandardHeader, payload);
    FileCheck checked;
    ASSERT_TRUE(CheckUpdateFile(path, checked));
    checkedFile = checked;

    Install("");
    EXPECT_EQ(Run(path), UpdateResult::Ok);
    EXPECT_EQ(sim::Inspect().flash, payload);
    ASSERT_EQ(frontEnd.checked.size(), 1u);
    EXPECT_EQ(frontEnd.checked[0].sha256, checked.sha256);

    // The payload rewritten in place since the check: sent, then refused before the verify.
    {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(kUpdateHeaderSize + 1000));
        file << "not what was checked";
    }
    frontEnd = RecordingFrontEnd{};
    Install("");
    EXPECT_EQ(Run(path), UpdateResult::TransmitFailed);
    EXPECT_EQ(frontEnd.rejections, std::vector<FileRejection>{FileRejection::ChangedAfterCheck});
    EXPECT_EQ(sim::Inspect().verifyCount, 0u);
    ExpectReleased(sim::Inspect());

    // Another file in its place: refused before any device is opened.
    const std::string other = WriteFile(kProHeader, payload);
    frontEnd = RecordingFrontEnd{};
    Install("");
    EXPECT_EQ(Run(other), UpdateResult::FileNotReadable);
    EXPECT_EQ(frontEnd.rejections, std::vector<FileRejection>{FileRejection::NotAsChecked});
    EXPECT_EQ(sim::Inspect().opens, 0u);
    EXPECT_TRUE(frontEnd.checked.empty());
    ExpectReleased(sim::Inspect());
}

// --- Failures --------------------------------------------------------------------------------

enum class FileKind { Good, Missing, BadTrailer, BadMagic, ProHeader, UnknownModel };

struct FailureCase {
    const char* name;
    const char* keys;
    FileKind file;
    D2xxBindResult bind;
    bool failTransferTimeouts;
    UpdateResult result;
    const char* message;
    bool erased;    // the hardware heard "XE"
    bool labelsUp;  // the labels had been shown before the failure
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateFailureTest : public UpdateHardwareTest,
                          public ::testing::WithParamInterface<FailureCase> {
  protected:
    std::string MakeFile(FileKind kind) {
        const Bytes payload = MakePayload(2000);
        switch (kind) {
            case FileKind::Good:
                return WriteFile(kStandardHeader, payload);
            case FileKind::Missing:
                return (std::filesystem::path(::testing::TempDir()) / "tolvex_no_such_file.tvu")
                    .string();
            case FileKind::BadTrailer: {
                Bytes bad = payload;
                bad.back() = 0;
                return WriteFile(kStandardHeader, bad);
            }
            case FileKind::BadMagic:
                return WriteFile("TolvexFilf999999", payload);
            case FileKind::ProHeader:
                return WriteFile(kProHeader, payload);
            case FileKind::UnknownModel:
                return WriteFile("TolvexFile123456", payload);
        }
        return {};
    }
};

TEST_P(UpdateFailureTest, OneBoxThenEverythingReleased) {
    const FailureCase& c = GetParam();
    Install(c.keys);
    failTransferTimeouts = c.failTransferTimeouts;
    const std::string path = MakeFile(c.file);
    const auto descriptorsBefore = OpenDescriptors();

    EXPECT_EQ(Run(path, c.bind), c.result);

    const sim::Snapshot snap = sim::Inspect();
    EXPECT_EQ(frontEnd.errors, std::vector<UpdateResult>{c.result});
    ASSERT_FALSE(frontEnd.calls.empty());
    EXPECT_EQ(frontEnd.calls.back(), std::string("error=") + c.message);  // the box comes last
    EXPECT_FALSE(frontEnd.labelVisibleAtError);
    EXPECT_EQ(snap.eraseCount, c.erased ? 1u : 0u);
    if (!c.erased) {
        EXPECT_TRUE(snap.flash.empty());
    }
    const bool labelsShown = std::find(frontEnd.calls.begin(), frontEnd.calls.end(),
                                       "status:show") != frontEnd.calls.end();
    EXPECT_EQ(labelsShown, c.labelsUp);
    ExpectReleased(snap);
    if (descriptorsBefore) {
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    }
}

constexpr auto kOk = D2xxBindResult::Ok;

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailureTest,
    ::testing::Values(
        FailureCase{"DriverNotFound", "", FileKind::Good, D2xxBindResult::NotFound, false,
                    UpdateResult::DriverNotFound, "FTD2XX.DLL not found", false, false},
        FailureCase{"DriverMissingName", "", FileKind::Good, D2xxBindResult::MissingEntryPoint,
                    false, UpdateResult::DriverInterface, "Error interfacing FTD2XX.DLL", false,
                    false},
        FailureCase{"FileMissing", "", FileKind::Missing, kOk, false, UpdateResult::FileNotReadable,
                    "File not readable!", false, false},
        FailureCase{"BadTrailer", "", FileKind::BadTrailer, kOk, false,
                    UpdateResult::FileNotReadable, "File not readable!", false, false},
        FailureCase{"BadMagicEvenWithoutDevice", "devices=0", FileKind::BadMagic, kOk, false,
                    UpdateResult::FileNotReadable, "File not readable!", false, false},
        FailureCase{"NoDevice", "devices=0", FileKind::Good, kOk, false,
                    UpdateResult::ConnectFailed, "Unable to connect to the hardware!", false,
                    false},
        FailureCase{"OpenFails", "fail=open", FileKind::Good, kOk, false,
                    UpdateResult::ConnectFailed, "Unable to connect to the hardware!", false,
                    false},
        FailureCase{"SetupFails", "fail=setupcomm", FileKind::Good, kOk, false,
                    UpdateResult::ConnectFailed, "Unable to connect to the hardware!", false,
                    false},
        FailureCase{"IdentifyTimeoutsFail", "fail=timeouts", FileKind::Good, kOk, false,
                    UpdateResult::ConnectFailed, "Unable to connect to the hardware!", false,
                    false},
        FailureCase{"EmptyIdentifier", "identify_short=3", FileKind::Good, kOk, false,
                    UpdateResult::ConnectFailed, "Unable to connect to the hardware!", false,
                    false},
        FailureCase{"UnknownHardware", "id=X:9.0231", FileKind::Good, kOk, false,
                    UpdateResult::UnknownHardware, "Unknown hardware!", false, false},
        FailureCase{"ProHardwareStandardFile", "model=pro", FileKind::Good, kOk, false,
                    UpdateResult::FileNotReadable, "File not readable!", false, false},
        FailureCase{"StandardHardwareProFile", "model=standard", FileKind::ProHeader, kOk, false,
                    UpdateResult::FileNotReadable, "File not readable!", false, false},
        FailureCase{"UnknownModelCode", "", FileKind::UnknownModel, kOk, false,
                    UpdateResult::FileNotReadable, "File not readable!", false, false},
        FailureCase{"EraseNak", "erase=nak", FileKind::Good, kOk, false, UpdateResult::EraseFailed,
                    "Error on erasing the hardware!", true, true},
        FailureCase{"EraseSilent", "erase=silent", FileKind::Good, kOk, false,
                    UpdateResult::EraseFailed, "Error on erasing the hardware!", true, true},
        FailureCase{"TransferTimeoutsFail", "", FileKind::Good, kOk, true,
                    UpdateResult::TransmitFailed, "Error on transmitting data to hardware!", true,
                    true},
        FailureCase{"FirstBlockNeverAcked", "nak_block=0;nak_times=always", FileKind::Good, kOk,
                    false, UpdateResult::TransmitFailed, "Error on transmitting data to hardware!",
                    true, true},
        FailureCase{"DeviceVanishes", "vanish_block=4", FileKind::Good, kOk, false,
                    UpdateResult::TransmitFailed, "Error on transmitting data to hardware!", true,
                    true},
        FailureCase{"VerifyNak", "verify=nak", FileKind::Good, kOk, false,
                    UpdateResult::VerifyFailed, "Error on verifying the hardware!", true, true},
        FailureCase{"VerifySilent", "verify=silent", FileKind::Good, kOk, false,
                    UpdateResult::VerifyFailed, "Error on verifying the hardware!", true, true},
        FailureCase{"CloseFails", "fail=close", FileKind::Good, kOk, false,
                    UpdateResult::CloseFailed, "Error on closing USB!", true, true}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

TEST_F(UpdateHardwareTest, LabelSequenceOnEraseFailure) {
    Install("erase=nak");
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(1000))), UpdateResult::EraseFailed);
    EXPECT_EQ(frontEnd.calls, (Calls{
                                  "status=Erasing...",
                                  "status:show",
                                  "estimate=1 minute to complete the upgrade",
                                  "estimate:show",
                                  "status:hide",
                                  "estimate:hide",
                                  "error=Error on erasing the hardware!",
                              }));
}

TEST_F(UpdateHardwareTest, NeverAcknowledgedFirstBlockIsSentThreeTimes) {
    Install("nak_block=0;nak_times=always");
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(1000))), UpdateResult::TransmitFailed);
    const sim::Snapshot snap = sim::Inspect();
    ASSERT_EQ(snap.frames.size(), 3u);
    EXPECT_EQ(snap.frames[0].bytes, snap.frames[2].bytes);
    EXPECT_EQ(snap.verifyCount, 0u);
    // The estimate label went before the status label and the box.
    const Calls tail(frontEnd.calls.end() - 3, frontEnd.calls.end());
    EXPECT_EQ(tail, (Calls{"estimate:hide", "status:hide",
                           "error=Error on transmitting data to hardware!"}));
}

TEST_F(UpdateHardwareTest, FailedCloseAfterVerifyIsReportedOnce) {
    Install("fail=close");
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(1000))), UpdateResult::CloseFailed);
    const sim::Snapshot snap = sim::Inspect();
    ASSERT_EQ(snap.handles.size(), 1u);
    EXPECT_EQ(snap.handles[0].closes, 1u);  // the failed close counts; no second attempt
    EXPECT_EQ(snap.deviceSum & 0xFFFFu, Sum(snap.flash) & 0xFFFFu);
}

// The update reaches the devices only through the access its caller hands in: called once,
// first, with the device asked for; an access that cannot be had ends the update with the
// driver's message, whoever the caller is.
TEST_F(UpdateHardwareTest, TheDevicesAreReachedOnlyThroughTheCallersAccess) {
    Install("devices=2");
    const std::string path = WriteFile(kStandardHeader, MakePayload(600));
    DeviceSelector second;
    std::string error;
    ASSERT_TRUE(ParseDeviceSelector("#1", second, error));

    const struct {
        const char* name;
        AccessResult given;  // what the access says
        bool withOpener;     // whether it hands over an opener
        UpdateResult result;
        const char* message;
    } rows[] = {
        {"not found", AccessResult::DriverNotFound, false, UpdateResult::DriverNotFound,
         "FTD2XX.DLL not found"},
        {"interface", AccessResult::DriverInterface, false, UpdateResult::DriverInterface,
         "Error interfacing FTD2XX.DLL"},
        {"ok but no opener", AccessResult::Ok, false, UpdateResult::DriverNotFound,
         "FTD2XX.DLL not found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        frontEnd = RecordingFrontEnd{};
        std::vector<DeviceSelector::Kind> asked;
        UpdateOptions options;
        options.device = second;
        options.access = [&](const DeviceSelector& which, std::unique_ptr<DeviceOpener>& out) {
            asked.push_back(which.kind);
            EXPECT_EQ(frontEnd.stages, std::vector<UpdateStage>{UpdateStage::BindDriver});
            out.reset();
            return row.given;
        };
        EXPECT_EQ(UpdateHardware(path, frontEnd, options), row.result);
        EXPECT_EQ(asked, std::vector<DeviceSelector::Kind>{DeviceSelector::Kind::Index});
        EXPECT_EQ(frontEnd.calls, Calls{std::string("error=") + row.message});
        EXPECT_EQ(sim::Inspect().opens, 0u);
    }

    // No access at all: nothing reaches the devices.
    frontEnd = RecordingFrontEnd{};
    EXPECT_EQ(UpdateHardware(path, frontEnd, UpdateOptions{}), UpdateResult::DriverNotFound);
    EXPECT_EQ(frontEnd.calls, Calls{"error=FTD2XX.DLL not found"});
}

TEST(UpdateMessageTest, Texts) {
    EXPECT_EQ(UpdateMessage(UpdateResult::Ok), "Hardware updated correctly!");
    EXPECT_EQ(UpdateMessage(UpdateResult::Stopped), "");
}

}  // namespace
}  // namespace tolvex
