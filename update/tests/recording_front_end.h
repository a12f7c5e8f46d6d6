// A front end that records every call, for checking what the update shows and in which order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/front_end.h"

namespace tolvex::test {

class RecordingFrontEnd : public UpdateFrontEnd {
  public:
    // "status=TEXT", "status:show", "status:hide", "estimate=TEXT", "estimate:show",
    // "estimate:hide", "error=TEXT".
    std::vector<std::string> calls;
    std::vector<UpdateResult> errors;
    std::vector<UpdateStage> stages;
    std::string hardwareId;
    std::vector<TransferProgress> progress;
    int driverBound = 0;
    int driverFailed = 0;
    int connectFailed = 0;
    OpenReport openReport;                   // the last failed opening
    std::vector<AccessReport> serialAccess;  // serial layers reached, in order
    std::vector<LinkFault> linkFaults;       // OnLinkFault, in order
    std::vector<LatencyReport> latency;      // OnLatencyTimer, in order
    std::vector<DeviceInfo> opened;          // OnDeviceOpened, in order
    // StopRequested answers true once this many blocks were reported (0: never).
    std::uint32_t stopAfterBlocks = 0;
    bool stopFromTheStart = false;  // a stop asked for before the update began
    // StopRequested answers true from its nth call on (0: never), wherever the update asks.
    int stopAtPoll = 0;
    int polls = 0;
    std::vector<FileRejection> rejections;
    std::vector<FileCheck> checked;  // OnFileChecked, in order
    // Runs after each block is reported, on the update's thread.
    std::function<void(const TransferProgress&)> onProgress;
    // What the labels show right now, and whether the boxes came with them hidden.
    bool statusVisible = false;
    bool estimateVisible = false;
    bool labelVisibleAtError = false;

    void SetStatusText(std::string_view text) override {
        calls.push_back("status=" + std::string(text));
    }
    void SetStatusVisible(bool visible) override {
        statusVisible = visible;
        calls.push_back(visible ? "status:show" : "status:hide");
    }
    void SetEstimateText(std::string_view text) override {
        calls.push_back("estimate=" + std::string(text));
    }
    void SetEstimateVisible(bool visible) override {
        estimateVisible = visible;
        calls.push_back(visible ? "estimate:show" : "estimate:hide");
    }
    void ShowError(UpdateResult result, std::string_view message) override {
        labelVisibleAtError = labelVisibleAtError || statusVisible || estimateVisible;
        errors.push_back(result);
        calls.push_back("error=" + std::string(message));
    }
    void OnStage(UpdateStage stage) override { stages.push_back(stage); }
    void OnConnectFailed(const OpenReport& report) override {
        ++connectFailed;
        openReport = report;
    }
    void OnDeviceOpened(const DeviceInfo& device) override { opened.push_back(device); }
    void OnLatencyTimer(const LatencyReport& report) override { latency.push_back(report); }
    void OnLinkFault(const LinkFault& fault) override {
        linkFaults.push_back(fault);
        calls.push_back("fault:" + fault.device);
    }
    void OnHardwareId(std::string_view id) override { hardwareId = std::string(id); }
    void OnFileRejected(FileRejection why) override { rejections.push_back(why); }
    void OnFileChecked(const FileCheck& check) override { checked.push_back(check); }
    void OnTransferProgress(const TransferProgress& p) override {
        progress.push_back(p);
        if (onProgress) {
            onProgress(p);
        }
    }
    // What the access the test gave the update reports (a MakeDeviceAccess reporter).
    void OnDeviceAccess(AccessResult result, const AccessReport& report) {
        if (result != AccessResult::Ok) {
            ++driverFailed;
        } else if (report.layer == AccessLayer::SerialPorts) {
            serialAccess.push_back(report);
        } else {
            ++driverBound;
        }
    }

    bool StopRequested() override {
        ++polls;
        return stopFromTheStart || (stopAtPoll != 0 && polls >= stopAtPoll) ||
               (stopAfterBlocks != 0 && !progress.empty() &&
                progress.back().blocksDone >= stopAfterBlocks);
    }

    // Only the estimate texts, in order.
    std::vector<std::string> EstimateTexts() const {
        std::vector<std::string> texts;
        for (const auto& call : calls) {
            if (call.rfind("estimate=", 0) == 0) {
                texts.push_back(call.substr(9));
            }
        }
        return texts;
    }
};

}  // namespace tolvex::test
