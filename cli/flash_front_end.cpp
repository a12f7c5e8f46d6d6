#include "cli/flash_front_end.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "bootloader/bootloader.h"
#include "cli/exit_codes.h"
#include "cli/printable.h"
#include "link/d2xx_library.h"
#include "updatefile/hex_text.h"

namespace tolvex::cli {

namespace {

constexpr std::string_view kInterruptedText =
    "Update interrupted: the link is closed and the file released, but the hardware is left "
    "erased and partly written. Run the update again to complete it.";
constexpr std::string_view kEarlyInterruptText =
    "Update interrupted before the erase: the link is closed, the file released, and the "
    "hardware is unchanged.";
constexpr std::string_view kEraseInterruptText =
    "Update interrupted during the erase: the link is closed and the file released, but the "
    "hardware may be left partly erased. Run the update again to complete it.";
constexpr std::string_view kLateInterruptText =
    "The interrupt came after the transfer; the update was completed.";

// What a stopped update leaves, by the last stage that began: where it stopped.
std::string_view StoppedText(UpdateStage stage) {
    if (stage == UpdateStage::Erase) {
        return kEraseInterruptText;
    }
    if (stage == UpdateStage::Transmit) {
        return kInterruptedText;
    }
    return kEarlyInterruptText;
}

std::string_view OpenFailureText(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::None:
            return "for an unknown reason";
        case OpenFailure::NoDevice:
            return "no FTDI device listed";
        case OpenFailure::NotFound:
            return "no listed device is the one asked for";
        case OpenFailure::OpenRefused:
            return "the device did not open";
        case OpenFailure::Busy:
            return "the device is held by another program";
        case OpenFailure::NoPermission:
            return "no permission to open the device";
        case OpenFailure::SetupFailed:
            return "the line could not be set up";
    }
    return "for an unknown reason";
}

// The status of a failed latency call: the driver's code, or for a serial port the system's
// words for its errno.
std::string LatencyStatusText(const LatencyReport& report, bool serialPorts) {
    return serialPorts ? std::generic_category().message(static_cast<int>(report.status))
                       : "status " + std::to_string(report.status);
}

std::string LatencyText(const LatencyReport& report, bool serialPorts) {
    using Outcome = LatencyReport::Outcome;
    const std::string stock = std::to_string(report.stockMs) + " ms";
    switch (report.outcome) {
        case Outcome::LeftAlone:
            return "latency timer left as it is (--stock-latency)";
        case Outcome::NotOffered:
            return serialPorts ? "latency timer left as it is: the port has no latency_timer "
                                 "(not an FTDI port of the ftdi_sio driver)"
                               : "latency timer left as it is: the driver has no "
                                 "FT_GetLatencyTimer and FT_SetLatencyTimer";
        case Outcome::ReadFailed:
            if (report.status == 0) {
                return "latency timer left as it is: the driver reported 0 ms";
            }
            return std::string("latency timer left as it is: ") +
                   (serialPorts ? "reading latency_timer failed ("
                                : "FT_GetLatencyTimer failed (") +
                   LatencyStatusText(report, serialPorts) + ")";
        case Outcome::AlreadyLowest:
            return "latency timer already " + stock;
        case Outcome::Refused:
            return "latency timer left at " + stock + ": the driver refused every lower value (" +
                   LatencyStatusText(report, serialPorts) + ")";
        case Outcome::Lowered:
            return "latency timer " + stock + " -> " + std::to_string(report.usedMs) +
                   " ms, restored on close";
    }
    return "latency timer: unknown";
}

// "/dev/ttyUSB0 (FT232R USB UART, serial number A1B2C3)"
std::string PortText(const DeviceInfo& device) {
    std::string text = device.port;
    std::string about = device.description;
    if (!device.serialNumber.empty()) {
        about += (about.empty() ? "" : ", ") + std::string("serial number ") + device.serialNumber;
    }
    return about.empty() ? text : text + " (" + about + ")";
}

// A hint with its "{port}" and "{group}" filled in.
std::string FillHint(std::string hint, const std::string& port, const std::string& group) {
    for (const auto& [mark, value] :
         {std::pair<std::string_view, const std::string&>{"{port}", port},
          std::pair<std::string_view, const std::string&>{"{group}", group}}) {
        for (std::size_t at = hint.find(mark); at != std::string::npos;
             at = hint.find(mark, at + value.size())) {
            hint.replace(at, mark.size(), value);
        }
    }
    return hint;
}

}  // namespace

FlashFrontEnd::FlashFrontEnd(std::ostream& out, std::ostream& err, FrontEndConfig config)
    : config_(std::move(config)) {
    if (!config_.clock) {
        config_.clock = MonotonicMilliseconds;
    }
    startStamp_ = Now();
    // The one place the output mode is chosen.
    if (config_.json) {
        output_ = MakeJsonOutput(
            out, [this] { return static_cast<double>(Now() - startStamp_) / 1000.0; },
            config_.progressEvery);
    } else if (config_.terminal) {
        output_ = MakeTerminalOutput(out, err, config_.width);
    } else {
        output_ = MakeLogOutput(out, err);
    }
    // Until the device is open, what the user named is all that is known of it.
    switch (config_.device.kind) {
        case DeviceSelector::Kind::Location:
            view_.device.location = config_.device.number;
            break;
        case DeviceSelector::Kind::Serial:
            view_.device.serialNumber = config_.device.text;
            break;
        case DeviceSelector::Kind::Port:
            view_.device.port = config_.device.text;
            break;
        case DeviceSelector::Kind::First:
        case DeviceSelector::Kind::Index:
            break;
    }
}

std::uint32_t FlashFrontEnd::Now() const {
    return config_.clock();
}

void FlashFrontEnd::OnStage(UpdateStage stage) {
    view_.stage = stage;
    stageStamps_.emplace_back(stage, Now());
    if (config_.stageChanged) {
        config_.stageChanged(stage);
    }
    output_->Stage(view_);
    switch (stage) {
        case UpdateStage::Transmit:
            transferStarted_ = true;
            transferStamp_ = Now();
            break;
        case UpdateStage::Verify:
            TransferSummary();
            break;
        default:
            break;
    }
}

void FlashFrontEnd::SetStatusText(std::string_view text) {
    view_.line.status = std::string(text);
    output_->LabelText(RunLabel::Status, text, view_);
}

void FlashFrontEnd::SetStatusVisible(bool visible) {
    view_.line.statusVisible = visible;
    if (visible) {
        output_->LabelShown(view_);
    }
}

void FlashFrontEnd::SetEstimateText(std::string_view text) {
    view_.line.estimate = std::string(text);
    output_->LabelText(RunLabel::Estimate, text, view_);
}

void FlashFrontEnd::SetEstimateVisible(bool visible) {
    view_.line.estimateVisible = visible;
    if (visible) {
        output_->LabelShown(view_);
    }
}

void FlashFrontEnd::ShowError(UpdateResult /*result*/, std::string_view message) {
    errorShown_ = true;
    output_->Error(message, view_);
}

void FlashFrontEnd::OnDeviceAccess(AccessResult result, const AccessReport& report) {
    if (result != AccessResult::Ok) {
        OnDriverFailed(report.detail);
    } else if (report.layer == AccessLayer::SerialPorts) {
        OnSerialAccess(report);
    } else {
        OnDriverBound(report.detail);
    }
}

void FlashFrontEnd::OnDriverBound(const std::string& loadedPath) {
    Diagnostic("driver loaded from " + (loadedPath.empty() ? "(path unknown)" : loadedPath));
}

void FlashFrontEnd::OnDriverFailed(const std::string& loaderText) {
    Diagnostic("driver: " + (loaderText.empty() ? std::string("(no detail)") : loaderText));
}

void FlashFrontEnd::OnSerialAccess(const AccessReport& report) {
    serialPorts_ = true;
    if (report.detail.empty()) {
        Diagnostic("using " + (report.device ? report.device->port : std::string("the port")) +
                   " through the kernel's serial driver (--port)");
        return;
    }
    Diagnostic(std::string(D2xxLibraryName()) + " did not load (" + report.detail +
               "); using the kernel's serial driver instead");
    if (report.device) {
        Diagnostic("using the first FTDI serial port: " + PortText(*report.device));
    }
}

void FlashFrontEnd::OnDeviceOpened(const DeviceInfo& device) {
    view_.device = device;
}

void FlashFrontEnd::OnConnectFailed(const OpenReport& report) {
    if (report.failure == OpenFailure::NotFound) {
        // Said whether verbose or not: a mistyped id is the likeliest cause, and the fix is
        // the user's.
        const std::string text = std::string(kProgramPrefix) + "no listed device is " +
                                 config_.device.Describe() +
                                 "; 'tolvex-flash --list' shows the devices";
        output_->Note(text, view_);
    }
    std::string text = "connecting failed: " + std::string(OpenFailureText(report.failure));
    if (!report.step.empty()) {
        text += " (" + report.step + ")";
    }
    if (!report.detail.empty()) {
        text += ": " + report.detail;
    }
    Diagnostic(text);
    const bool notOpened = report.failure == OpenFailure::OpenRefused ||
                           report.failure == OpenFailure::Busy ||
                           report.failure == OpenFailure::NoPermission;
    const std::string& port = report.device.port;
    if (serialPorts_ && report.failure == OpenFailure::NoPermission &&
        !config_.hints.portNoPermission.empty()) {
        // Serial ports belong to "dialout" on Debian and most others.
        Diagnostic(FillHint(config_.hints.portNoPermission, port,
                            report.group.empty() ? std::string("dialout") : report.group));
    } else if (serialPorts_ && report.failure == OpenFailure::Busy &&
               !config_.hints.portBusy.empty()) {
        Diagnostic(FillHint(config_.hints.portBusy, port, report.group));
    } else if (serialPorts_) {
        // The D2XX hints below are about a driver that is not in use.
    } else if (report.failure == OpenFailure::NoDevice && !config_.hints.noDevice.empty()) {
        Diagnostic(config_.hints.noDevice);
    } else if (notOpened && !config_.hints.deviceNotOpened.empty()) {
        Diagnostic(config_.hints.deviceNotOpened);
    }
}

void FlashFrontEnd::OnLatencyTimer(const LatencyReport& report) {
    latency_ = report;
    Diagnostic(LatencyText(report, serialPorts_));
}

void FlashFrontEnd::OnFileRejected(FileRejection why) {
    Diagnostic(FileRejectionText(why));
}

void FlashFrontEnd::OnFileChecked(const FileCheck& check) {
    fileCheck_ = check;
    view_.sha256 = HexText(check.sha256);
}

void FlashFrontEnd::OnHardwareId(std::string_view hardwareId) {
    hardwareId_ = std::string(hardwareId);
    Diagnostic("hardware identifier \"" + Printable(hardwareId) + "\"");
}

void FlashFrontEnd::OnLinkFault(const LinkFault& fault) {
    const std::string device = fault.device.empty() ? std::string("the device") : fault.device;
    if (fault.kind == LinkFault::Kind::DeviceGone) {
        Diagnostic("the link failed: " + device + " went away (" + fault.detail + ")");
        if (!config_.hints.portGone.empty()) {
            Diagnostic(FillHint(config_.hints.portGone, device, ""));
        }
    } else {
        Diagnostic("the link failed: " + device + ": " + fault.detail);
    }
}

void FlashFrontEnd::OnTransferProgress(const TransferProgress& progress) {
    const TransferProgress& last = view_.transfer;
    if (progress.retries > last.retries && progress.blocksDone > 0) {
        Diagnostic("block " + std::to_string(progress.blocksDone - 1) + " needed " +
                   std::to_string(progress.retries - last.retries) + " more attempt(s); " +
                   std::to_string(progress.retries) + " retries so far");
    }
    if (progress.lateReplies > last.lateReplies && progress.blocksDone > 0) {
        Diagnostic("block " + std::to_string(progress.blocksDone - 1) + ": " +
                   std::to_string(progress.lateReplies - last.lateReplies) +
                   " reply byte(s) came after their read had given up");
    }
    if (progress.storedTwice) {
        Diagnostic("a late acknowledgement shows that the hardware stored a block twice");
    }
    if (progress.unaccounted > last.unaccounted) {
        Diagnostic(std::to_string(progress.unaccounted) +
                   " reply byte(s) never came: the hardware may hold a block more than once, "
                   "which the verify's sum cannot always show");
    }
    view_.transfer = progress;
    view_.line.blocksDone = progress.blocksDone;
    view_.line.totalBlocks = progress.totalBlocks;
    output_->Progress(view_);
}

bool FlashFrontEnd::StopRequested() {
    return config_.stopRequested && config_.stopRequested();
}

void FlashFrontEnd::Diagnostic(std::string_view text) {
    if (config_.verbose) {
        output_->Diagnostic(text, view_);
    }
}

int FlashFrontEnd::Finish(UpdateResult result) {
    output_->UpdateReturned(view_);
    if (transferStarted_) {
        TransferSummary();
    }
    if (result == UpdateResult::DriverNotFound && !config_.hints.driverNotFound.empty()) {
        Diagnostic(config_.hints.driverNotFound);
    } else if (result == UpdateResult::DriverInterface) {
        Diagnostic("the library loaded, but it does not export every function the update needs");
    }
    Diagnostic("elapsed " + ElapsedText(Now() - startStamp_));

    const int code =
        ExitCodeFor(result, config_.stopCause ? config_.stopCause() : StopCause::Interrupt);
    if (result == UpdateResult::Ok && StopRequested()) {
        output_->Note(kLateInterruptText, view_);
    }
    const std::string_view message =
        result == UpdateResult::Stopped ? StoppedText(view_.stage) : UpdateMessage(result);
    // The record is on the disk before the unit is shown as done. A record that could not be
    // written is said beside the outcome; the exit code stays the update's.
    if (config_.recordUnit) {
        view_.logError = config_.recordUnit(Record(result, code, message));
        if (!view_.logError.empty()) {
            output_->Note(std::string(kProgramPrefix) + view_.logError, view_);
        }
    }
    output_->Outcome(result, code, message, errorShown_, view_);
    return code;
}

UnitRecord FlashFrontEnd::Record(UpdateResult result, int code, std::string_view message) const {
    UnitRecord record;
    record.device = view_.device;
    record.hardwareId = hardwareId_;
    record.check = fileCheck_;
    record.result = result;
    record.code = code;
    record.message = std::string(message);
    const std::uint32_t now = Now();
    for (std::size_t i = 0; i < stageStamps_.size(); ++i) {
        const std::uint32_t end = i + 1 < stageStamps_.size() ? stageStamps_[i + 1].second : now;
        record.stages.push_back({stageStamps_[i].first, end - stageStamps_[i].second});
    }
    record.ms = now - startStamp_;
    record.transfer = view_.transfer;
    record.latency = latency_;
    return record;
}

void FlashFrontEnd::TransferSummary() {
    if (!transferStarted_ || transferSummarised_) {
        return;
    }
    transferSummarised_ = true;
    const std::uint32_t ms = Now() - transferStamp_;
    // Every acknowledged frame but the last carries a whole block.
    const TransferProgress& last = view_.transfer;
    const std::uint64_t frames = (last.payloadBytes + kBlockSize - 1) / kBlockSize;
    std::string text = "sent " + std::to_string(last.payloadBytes) +
                       " acknowledged payload bytes in " + std::to_string(frames) + " blocks (" +
                       std::to_string(last.blocksDone) + " transmit calls), " +
                       std::to_string(last.retries) + " retries, in " + ElapsedText(ms);
    if (ms > 0) {
        text += " (" + std::to_string(last.payloadBytes * 1000u / ms) + " bytes/s)";
    }
    Diagnostic(text);
}

}  // namespace tolvex::cli
