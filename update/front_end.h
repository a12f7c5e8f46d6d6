// What the update sequence needs of the front end that runs it (the window, the command
// line, or a test's recorder). Every call is made on the update worker thread; the front
// end must make label changes and boxes take effect on its UI thread, and must not return
// from ShowError until the user has dismissed the box.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/access_report.h"
#include "link/device.h"
#include "link/latency_timer.h"
#include "update/results.h"
#include "updatefile/update_file.h"

namespace tolvex {

// The stages of one update, in the order they begin. A front end learns the stage from
// UpdateFrontEnd::OnStage, never from the status texts.
enum class UpdateStage {
    BindDriver,  // loading the driver library and resolving its entry points
    CheckFile,   // the update file's trailer and header
    Connect,     // opening the device and clearing its queues
    Identify,    // reading the hardware identifier and matching the file to it
    Erase,
    Transmit,
    Verify,
    Close,  // closing the device after a successful verify
};

// A short lower-case name for logs and machine-readable output ("erase", "transmit", ...).
std::string_view UpdateStageName(UpdateStage stage);

// Progress of the transfer after each TransmitBlock call.
struct TransferProgress {
    std::uint32_t blocksDone = 0;    // transmit calls so far
    std::uint32_t totalBlocks = 0;   // payload blocks the file will need (for a bar)
    std::uint64_t payloadBytes = 0;  // acknowledged payload bytes so far
    std::uint32_t retries = 0;       // frames re-sent so far in this transfer
    std::uint32_t lateReplies = 0;   // replies so far that came after their read gave up
    bool storedTwice = false;        // a late ACK showed the hardware stored a block twice
    std::uint32_t unaccounted = 0;   // replies that never came once the last block was through:
                                     // the hardware may hold a block more than once
    std::uint32_t framesSent = 0;    // frames put on the line so far: first attempts and retries
};

class UpdateFrontEnd {
  public:
    virtual ~UpdateFrontEnd() = default;

    // The status label (`Sending`), always drawn centred.
    virtual void SetStatusText(std::string_view text) = 0;
    virtual void SetStatusVisible(bool visible) = 0;
    // The estimate label (`ToTheEnd`).
    virtual void SetEstimateText(std::string_view text) = 0;
    virtual void SetEstimateVisible(bool visible) = 0;
    // The modal error box: caption "!!! ERROR !!!", error icon, one OK button. Blocks the
    // worker until it is dismissed.
    virtual void ShowError(UpdateResult result, std::string_view message) = 0;

    // Optional: stage changes, diagnostics and fine-grained progress. Defaults do nothing.
    // Called as each stage begins, before anything of it reaches the labels or the hardware.
    virtual void OnStage(UpdateStage /*stage*/) {}
    // The device did not open: which step failed and why, as far as the access layer knows.
    virtual void OnConnectFailed(const OpenReport& /*report*/) {}
    // The device the update opened, as its access layer lists it (location, serial number).
    virtual void OnDeviceOpened(const DeviceInfo& /*device*/) {}
    // Once connected: what became of the chip's latency timer.
    virtual void OnLatencyTimer(const LatencyReport& /*report*/) {}
    // The file passed its checks, or (checked before the update) opened as it was checked:
    // its size, header, payload sum and the SHA-256 of its bytes.
    virtual void OnFileChecked(const FileCheck& /*check*/) {}
    // Why the file was refused: at its checks, at the match with the hardware, or because it
    // changed while it was being sent. The error box follows.
    virtual void OnFileRejected(FileRejection /*why*/) {}
    virtual void OnHardwareId(std::string_view /*hardwareId*/) {}
    // A failure that ends the update came with a transfer fault the link could name (a port
    // that went away, say); called just before the error box.
    virtual void OnLinkFault(const LinkFault& /*fault*/) {}
    virtual void OnTransferProgress(const TransferProgress& /*progress*/) {}

    // Polled once before the erase, after each keep-alive of the erase, and between blocks.
    // When it returns true the update ends there: before the erase with the hardware
    // untouched, during the erase with the hardware perhaps partly erased, during the
    // transfer after the current block (the hardware is then erased and partly written).
    // The verify is not interrupted. Everything is released and the update returns Stopped
    // without an error box.
    virtual bool StopRequested() { return false; }
};

}  // namespace tolvex
