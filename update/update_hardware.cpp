#include "update/update_hardware.h"

#include <functional>
#include <memory>
#include <optional>

#include "bootloader/bootloader.h"
#include "updatefile/update_file.h"

namespace tolvex {

namespace {

constexpr std::uint32_t kCheckpointEvery = 100;

// Which of the two labels the front end is showing, so that a failure hides exactly those
// and every exit leaves both hidden.
class Labels {
  public:
    explicit Labels(UpdateFrontEnd& frontEnd) : frontEnd_(frontEnd) {}
    ~Labels() { HideAll(); }
    Labels(const Labels&) = delete;
    Labels& operator=(const Labels&) = delete;

    void ShowStatus() {
        frontEnd_.SetStatusVisible(true);
        status_ = true;
    }
    void ShowEstimate() {
        frontEnd_.SetEstimateVisible(true);
        estimate_ = true;
    }
    void HideStatus() {
        if (status_) {
            frontEnd_.SetStatusVisible(false);
            status_ = false;
        }
    }
    void HideEstimate() {
        if (estimate_) {
            frontEnd_.SetEstimateVisible(false);
            estimate_ = false;
        }
    }
    void HideAll() {
        HideStatus();
        HideEstimate();
    }

  private:
    UpdateFrontEnd& frontEnd_;
    bool status_ = false;
    bool estimate_ = false;
};

// Blocks the payload needs: everything after the header, the last one possibly short.
std::uint32_t PayloadBlocks(std::uint32_t fileSize) {
    if (fileSize <= kUpdateHeaderSize) {
        return 0;
    }
    const std::uint32_t payload = fileSize - static_cast<std::uint32_t>(kUpdateHeaderSize);
    return payload / kBlockSize + (payload % kBlockSize != 0 ? 1u : 0u);
}

// Shows the box of a failure and returns its result; the one way a stage fails.
using Fail = std::function<UpdateResult(UpdateResult)>;

// The stages of one update, in order. Each returns how the update ends (a failure, whose box
// it has shown through `fail`, or a stop) or nothing when the update goes on. What they share
// is held here by reference; the owners (the opener, the file, the link) stay in
// UpdateHardware, declared in the order they are acquired.
struct Stages {
    UpdateFrontEnd& frontEnd;
    const UpdateOptions& options;
    Labels& labels;
    ProgressDisplay& progress;
    const Fail& fail;

    std::optional<UpdateResult> ReachDevices(std::unique_ptr<DeviceOpener>& access) const;
    std::optional<UpdateResult> OpenFile(const std::string& path, UpdateFile& file) const;
    std::optional<UpdateResult> Connect(DeviceOpener& access, std::unique_ptr<ByteLink>& link,
                                        std::string& hardwareId) const;
    std::optional<UpdateResult> Match(const UpdateFile& file, const std::string& hardwareId) const;
    std::optional<UpdateResult> Erase(std::unique_ptr<ByteLink>& link,
                                      std::uint32_t fileSize) const;
    std::optional<UpdateResult> Transfer(UpdateFile& file, std::unique_ptr<ByteLink>& link,
                                         std::uint32_t fileSize, std::uint32_t& runningSum) const;
    std::optional<UpdateResult> Verify(std::unique_ptr<ByteLink>& link,
                                       std::uint32_t runningSum) const;
    std::optional<UpdateResult> Close(std::unique_ptr<ByteLink>& link) const;
};

}  // namespace

std::string_view UpdateStageName(UpdateStage stage) {
    switch (stage) {
        case UpdateStage::BindDriver:
            return "driver";
        case UpdateStage::CheckFile:
            return "file";
        case UpdateStage::Connect:
            return "connect";
        case UpdateStage::Identify:
            return "identify";
        case UpdateStage::Erase:
            return "erase";
        case UpdateStage::Transmit:
            return "transmit";
        case UpdateStage::Verify:
            return "verify";
        case UpdateStage::Close:
            return "close";
    }
    return "";
}

std::optional<UpdateResult> Stages::ReachDevices(std::unique_ptr<DeviceOpener>& access) const {
    // The caller's access layer: FTDI's driver loaded and bound, or the serial ports.
    frontEnd.OnStage(UpdateStage::BindDriver);
    const AccessResult reached =
        options.access ? options.access(options.device, access) : AccessResult::DriverNotFound;
    if (reached != AccessResult::Ok || !access) {
        access.reset();
        return fail(reached == AccessResult::DriverInterface ? UpdateResult::DriverInterface
                                                             : UpdateResult::DriverNotFound);
    }
    return std::nullopt;
}

std::optional<UpdateResult> Stages::OpenFile(const std::string& path, UpdateFile& file) const {
    // The file's own checks come before any contact with the hardware. A file checked before
    // (by the parent of several devices' updates) is only opened, to be sent as it was checked.
    frontEnd.OnStage(UpdateStage::CheckFile);
    FileRejection rejection = FileRejection::None;
    const bool opened = options.checkedFile ? file.Open(path, *options.checkedFile, &rejection)
                                            : file.Open(path, &rejection);
    if (!opened) {
        frontEnd.OnFileRejected(rejection);
        return fail(UpdateResult::FileNotReadable);
    }
    frontEnd.OnFileChecked(file.Check());
    return std::nullopt;
}

std::optional<UpdateResult> Stages::Connect(DeviceOpener& access, std::unique_ptr<ByteLink>& link,
                                            std::string& hardwareId) const {
    // Connect, clear the queues, identify.
    frontEnd.OnStage(UpdateStage::Connect);
    OpenReport opened;
    link = access.Open(options.device, options.latencyTimer, opened);
    if (!link) {
        frontEnd.OnConnectFailed(opened);
        return fail(UpdateResult::ConnectFailed);
    }
    frontEnd.OnDeviceOpened(opened.device);
    frontEnd.OnLatencyTimer(opened.latency);
    PurgeLink(*link);
    frontEnd.OnStage(UpdateStage::Identify);
    if (!ReadHardwareId(*link, hardwareId)) {
        return fail(UpdateResult::ConnectFailed);
    }
    frontEnd.OnHardwareId(hardwareId);
    if (hardwareId.empty()) {
        return fail(UpdateResult::ConnectFailed);
    }
    return std::nullopt;
}

std::optional<UpdateResult> Stages::Match(const UpdateFile& file,
                                          const std::string& hardwareId) const {
    // The file must belong to this hardware before anything is erased.
    switch (MatchHardware(file.Header(), hardwareId)) {
        case HardwareMatch::Matches:
            break;
        case HardwareMatch::HeaderMismatch:
            frontEnd.OnFileRejected(FileRejection::OtherModel);
            return fail(UpdateResult::FileNotReadable);
        case HardwareMatch::UnknownHardware:
            return fail(UpdateResult::UnknownHardware);
    }

    // Last chance to stop with the hardware untouched: from the erase on it is not.
    if (frontEnd.StopRequested()) {
        return UpdateResult::Stopped;
    }
    return std::nullopt;
}

std::optional<UpdateResult> Stages::Erase(std::unique_ptr<ByteLink>& link,
                                          std::uint32_t fileSize) const {
    BlockSize = kBlockSize;

    // Erase, with both labels up.
    frontEnd.OnStage(UpdateStage::Erase);
    progress.ShowStatus(kStatusErasing);
    labels.ShowStatus();
    progress.InitialEstimate(fileSize);
    labels.ShowEstimate();
    switch (EraseHardware(*link, [this] { return frontEnd.StopRequested(); })) {
        case EraseResult::Done:
            break;
        case EraseResult::Stopped:
            // Given up at a keep-alive: the hardware may be partly erased, which the front
            // end can tell from the stage it last heard.
            labels.HideAll();
            return UpdateResult::Stopped;
        case EraseResult::Failed:
            return fail(UpdateResult::EraseFailed);
    }
    return std::nullopt;
}

std::optional<UpdateResult> Stages::Transfer(UpdateFile& file, std::unique_ptr<ByteLink>& link,
                                             std::uint32_t fileSize,
                                             std::uint32_t& runningSum) const {
    // The estimate counts blocks over the whole file, header included.
    const std::uint32_t totalBlocks = fileSize / kBlockSize;

    frontEnd.OnStage(UpdateStage::Transmit);
    progress.ShowStatus(kStatusTransmitting);
    if (!SetLinkTimeouts(*link, kBlockReadMs, kBlockWriteMs)) {
        return fail(UpdateResult::TransmitFailed);
    }

    // Stream the payload; the clock is read only at the start and every 100 calls.
    TransferProgress transfer;
    transfer.totalBlocks = PayloadBlocks(fileSize);
    std::uint32_t blockIndex = 0;
    std::uint32_t blocksDone = 0;
    // Replies not yet read, carried from block to block and to the end of the transfer, so
    // that a late one is never taken for the answer to a later command.
    OwedReplies owed;
    int result = kTransmitFailed;
    progress.StartClock();
    do {
        TransmitInfo info;
        result = TransmitBlock(file, *link, runningSum, blockIndex, &info, &owed);
        ++blocksDone;
        ++blockIndex;
        if (blocksDone % kCheckpointEvery == 0) {
            progress.Checkpoint(totalBlocks, blocksDone);
        }

        transfer.blocksDone = blocksDone;
        if (result != kTransmitFailed) {
            transfer.payloadBytes += info.payloadBytes;
        }
        if (info.attempts > 1) {
            transfer.retries += info.attempts - 1;
        }
        transfer.framesSent += info.attempts;
        transfer.lateReplies += info.lateReplies;
        transfer.storedTwice = info.storedTwice;
        frontEnd.OnTransferProgress(transfer);

        if (result == kTransmitMore && frontEnd.StopRequested()) {
            labels.HideAll();
            return UpdateResult::Stopped;
        }
    } while (result == kTransmitMore);

    labels.HideEstimate();
    file.Close();
    if (result == kTransmitFailed) {
        if (file.StreamFault() != FileRejection::None) {
            frontEnd.OnFileRejected(file.StreamFault());
        }
        return fail(UpdateResult::TransmitFailed);
    }
    // What went out must be exactly what passed the checks: a file changed while it was
    // being sent fails here, before a verify could approve it.
    FileRejection rejection = FileRejection::None;
    if (!file.StreamedAsChecked(&rejection)) {
        frontEnd.OnFileRejected(rejection);
        return fail(UpdateResult::TransmitFailed);
    }
    // Only a device whose every reply has been read can be known to hold each block once.
    if (const OwedOutcome outcome = AwaitOwedReplies(*link, owed);
        outcome != OwedOutcome::Accounted) {
        transfer.storedTwice = outcome == OwedOutcome::StoredTwice;
        transfer.unaccounted = owed.Earlier() + owed.Current();
        frontEnd.OnTransferProgress(transfer);
        return fail(UpdateResult::TransmitFailed);
    }
    return std::nullopt;
}

std::optional<UpdateResult> Stages::Verify(std::unique_ptr<ByteLink>& link,
                                           std::uint32_t runningSum) const {
    frontEnd.OnStage(UpdateStage::Verify);
    progress.ShowStatus(kStatusVerifying);
    if (!VerifyHardware(*link, runningSum)) {
        return fail(UpdateResult::VerifyFailed);
    }
    return std::nullopt;
}

std::optional<UpdateResult> Stages::Close(std::unique_ptr<ByteLink>& link) const {
    // A failed close still leaves the link closed.
    frontEnd.OnStage(UpdateStage::Close);
    if (!link->Close()) {
        return fail(UpdateResult::CloseFailed);
    }
    return std::nullopt;
}

UpdateResult UpdateHardware(const std::string& path, UpdateFrontEnd& frontEnd,
                            const UpdateOptions& options) {
    // Declared in acquisition order, so leaving the scope on any path closes the link, then
    // the file, then releases the library. The labels go first of all.
    std::unique_ptr<DeviceOpener> access;
    UpdateFile file;
    std::unique_ptr<ByteLink> link;
    Labels labels(frontEnd);
    ProgressDisplay progress(frontEnd, options.clock);

    // Hide what is visible, then the box; the scope releases the rest once it is dismissed.
    const Fail fail = [&](UpdateResult result) {
        labels.HideAll();
        if (link) {
            if (const LinkFault fault = link->Fault(); fault.kind != LinkFault::Kind::None) {
                frontEnd.OnLinkFault(fault);
            }
        }
        frontEnd.ShowError(result, UpdateMessage(result));
        return result;
    };

    const Stages stages{frontEnd, options, labels, progress, fail};
    std::string hardwareId;
    std::uint32_t runningSum = 0;
    if (const auto end = stages.ReachDevices(access)) {
        return *end;
    }
    if (const auto end = stages.OpenFile(path, file)) {
        return *end;
    }
    if (const auto end = stages.Connect(*access, link, hardwareId)) {
        return *end;
    }
    if (const auto end = stages.Match(file, hardwareId)) {
        return *end;
    }
    if (const auto end = stages.Erase(link, file.Size())) {
        return *end;
    }
    if (const auto end = stages.Transfer(file, link, file.Size(), runningSum)) {
        return *end;
    }
    if (const auto end = stages.Verify(link, runningSum)) {
        return *end;
    }
    if (const auto end = stages.Close(link)) {
        return *end;
    }

    // Leaving the scope releases the library.
    labels.HideStatus();
    return UpdateResult::Ok;
}

}  // namespace tolvex
