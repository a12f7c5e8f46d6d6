#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/flash_front_end.h"
#include "link/d2xx_library.h"
#include "tests/support/text_lines.h"

namespace tolvex::cli {
namespace {

using testing::Lines;

class FrontEndTest : public ::testing::Test {
  protected:
    FlashFrontEnd Make(bool terminal, bool verbose) {
        FrontEndConfig config;
        config.terminal = terminal;
        config.width = 120;
        config.verbose = verbose;
        config.stopRequested = [this] { return stop; };
        config.clock = [this] { return now; };
        config.hints.driverNotFound = "HINT-DRIVER";
        config.hints.noDevice = "HINT-NO-DEVICE";
        config.hints.deviceNotOpened = "HINT-NOT-OPENED";
        config.hints.portNoPermission = "HINT-PERMISSION {port} {group} {group}";
        config.hints.portBusy = "HINT-BUSY {port}";
        config.hints.portGone = "HINT-GONE {port}";
        config.json = json;
        config.progressEvery = progressEvery;
        config.recordUnit = recordUnit;
        return FlashFrontEnd(out, err, config);
    }

    // What the update sequence does to its front end from erase to the end of verify, for
    // a file of 300 blocks.
    void RunThroughVerify(FlashFrontEnd& fe) {
        fe.OnStage(UpdateStage::Erase);
        fe.SetStatusText("Erasing...");
        fe.SetStatusVisible(true);
        fe.SetEstimateText("1 minute to complete the upgrade");
        fe.SetEstimateVisible(true);
        fe.OnStage(UpdateStage::Transmit);
        fe.SetStatusText("Transmitting...");
        for (std::uint32_t done = 1; done <= 301; ++done) {
            now += 5;
            fe.OnTransferProgress({done, 300, std::uint64_t{done} * 250u, 0});
            if (done == 100) {
                fe.SetEstimateText("2 seconds to complete the upgrade");
            }
        }
        fe.SetEstimateVisible(false);
        fe.OnStage(UpdateStage::Verify);
        fe.SetStatusText("Verifying...");
        fe.SetStatusVisible(false);
    }

    std::ostringstream out;
    std::ostringstream err;
    bool stop = false;
    std::uint32_t now = 1000;
    bool json = false;
    std::chrono::milliseconds progressEvery{0};
    std::function<std::string(const UnitRecord&)> recordUnit;
};

TEST_F(FrontEndTest, WithoutTerminalLogsEveryStatusAndEstimateInOrder) {
    FlashFrontEnd fe = Make(false, false);
    RunThroughVerify(fe);
    EXPECT_EQ(fe.Finish(UpdateResult::Ok), kExitOk);
    EXPECT_EQ(Lines(out.str()), (std::vector<std::string>{
                                    "Erasing...",
                                    "1 minute to complete the upgrade",
                                    "Transmitting...",
                                    "2 seconds to complete the upgrade",
                                    "Verifying...",
                                    "Hardware updated correctly!",
                                }));
    EXPECT_EQ(err.str(), "");
}

TEST_F(FrontEndTest, WithoutTerminalAFailureIsItsMessageOnStderrAlone) {
    FlashFrontEnd fe = Make(false, false);
    fe.OnStage(UpdateStage::Erase);
    fe.SetStatusText("Erasing...");
    fe.SetStatusVisible(true);
    fe.SetStatusVisible(false);
    fe.ShowError(UpdateResult::EraseFailed, "Error on erasing the hardware!");
    EXPECT_EQ(fe.Finish(UpdateResult::EraseFailed), kExitEraseFailed);
    EXPECT_EQ(out.str(), "Erasing...\n");
    EXPECT_EQ(err.str(), "Error on erasing the hardware!\n");
}

TEST_F(FrontEndTest, AFailureWithoutABoxStillPrintsItsMessage) {
    FlashFrontEnd fe = Make(false, false);
    EXPECT_EQ(fe.Finish(UpdateResult::ConnectFailed), kExitConnectFailed);
    EXPECT_EQ(err.str(), "Unable to connect to the hardware!\n");
}

TEST_F(FrontEndTest, OnATerminalRedrawsOneLineAndEndsWithTheOutcome) {
    FlashFrontEnd fe = Make(true, false);
    RunThroughVerify(fe);
    EXPECT_EQ(fe.Finish(UpdateResult::Ok), kExitOk);
    const std::string text = out.str();
    // Exactly two lines: the progress line, drawn in place, and the outcome.
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[1], "Hardware updated correctly!");
    // The last drawing of the progress line is the finished transfer under "Verifying...".
    const std::string lastDrawing = lines[0].substr(lines[0].rfind('\r') + 1);
    EXPECT_EQ(lastDrawing.substr(0, lastDrawing.find_last_not_of(' ') + 1),
              "Verifying...    [########################] 100%  300/300 blocks");
    // A fast transfer is not drawn for every block: about one drawing per percent.
    const auto drawings = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'));
    EXPECT_GE(drawings, 100u);
    EXPECT_LT(drawings, 120u);
}

TEST_F(FrontEndTest, OnATerminalTheLineIsFinishedBeforeTheErrorMessage) {
    FlashFrontEnd fe = Make(true, false);
    fe.OnStage(UpdateStage::Erase);
    fe.SetStatusText("Erasing...");
    fe.SetStatusVisible(true);
    fe.SetStatusVisible(false);
    fe.ShowError(UpdateResult::EraseFailed, "Error on erasing the hardware!");
    EXPECT_EQ(fe.Finish(UpdateResult::EraseFailed), kExitEraseFailed);
    ASSERT_FALSE(out.str().empty());
    EXPECT_EQ(out.str().back(), '\n');
    EXPECT_EQ(err.str(), "Error on erasing the hardware!\n");
}

// A stop says what it left behind, by the stage the update had reached, and exits with the
// code of what asked for it.
TEST_F(FrontEndTest, AStopSaysWhatItLeftAndExitsWithItsCausesCode) {
    const struct {
        std::optional<UpdateStage> stage;  // the last stage begun; none: stopped at once
        StopCause cause;
        int code;
        const char* says;
    } rows[] = {
        {std::nullopt, StopCause::Interrupt, 130, "interrupted before the erase"},
        {UpdateStage::Identify, StopCause::HangUp, 129, "hardware is unchanged"},
        {UpdateStage::Erase, StopCause::Terminate, 143, "may be left partly erased"},
        {UpdateStage::Transmit, StopCause::Interrupt, 130, "erased and partly written"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.says);
        out.str("");
        err.str("");
        stop = false;
        std::vector<UpdateStage> told;
        FrontEndConfig config;
        config.stopRequested = [this] { return stop; };
        config.stopCause = [&row] { return row.cause; };
        config.stageChanged = [&told](UpdateStage stage) { told.push_back(stage); };
        config.clock = [this] { return now; };
        FlashFrontEnd fe(out, err, config);
        if (row.stage) {
            fe.OnStage(*row.stage);
            EXPECT_EQ(told, std::vector<UpdateStage>{*row.stage});
        }
        EXPECT_FALSE(fe.StopRequested());
        stop = true;
        EXPECT_TRUE(fe.StopRequested());
        EXPECT_EQ(fe.Finish(UpdateResult::Stopped), row.code);
        const std::vector<std::string> lines = Lines(err.str());
        ASSERT_EQ(lines.size(), 1u) << err.str();
        EXPECT_NE(lines[0].find(row.says), std::string::npos) << lines[0];
        EXPECT_EQ(out.str().find("Hardware updated correctly!"), std::string::npos);
    }
}

TEST_F(FrontEndTest, AnInterruptAfterTheTransferStillReportsTheCompletedUpdate) {
    FlashFrontEnd fe = Make(false, false);
    stop = true;
    EXPECT_EQ(fe.Finish(UpdateResult::Ok), kExitOk);
    EXPECT_EQ(Lines(out.str()).back(), "Hardware updated correctly!");
    EXPECT_NE(err.str().find("completed"), std::string::npos);
}

// The unit's record (--log) holds what the update told the front end, and is written once the
// update has returned but before the unit is shown as done, whatever the mode.
TEST_F(FrontEndTest, TheRecordIsWrittenBeforeTheOutcomeIsShown) {
    const struct {
        const char* name;
        bool terminal;
        bool json;
    } modes[] = {{"log", false, false}, {"terminal", true, false}, {"json", false, true}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        out.str("");
        err.str("");
        json = mode.json;
        std::optional<UnitRecord> written;
        std::string shownBefore;
        recordUnit = [&](const UnitRecord& record) {
            written = record;
            shownBefore = out.str() + err.str();
            return std::string();
        };
        now = 1000;
        FlashFrontEnd fe = Make(mode.terminal, false);
        fe.OnStage(UpdateStage::BindDriver);
        now += 3;
        fe.OnStage(UpdateStage::CheckFile);
        FileCheck check;
        check.size = 75016;
        check.sha256.fill(0x5A);
        fe.OnFileChecked(check);
        now += 12;
        fe.OnStage(UpdateStage::Connect);
        DeviceInfo device;
        device.location = 0x2211;
        device.serialNumber = "TVX02211";
        device.description = "Tolvex USB";
        fe.OnDeviceOpened(device);
        LatencyReport latency;
        latency.outcome = LatencyReport::Outcome::Lowered;
        latency.stockMs = 16;
        latency.usedMs = 1;
        fe.OnLatencyTimer(latency);
        now += 40;
        fe.OnStage(UpdateStage::Identify);
        fe.OnHardwareId("M:9.0231");
        now += 5;
        RunThroughVerify(fe);  // erase, 301 transmit calls 5 ms apart, verify
        now += 20;
        fe.OnStage(UpdateStage::Close);
        now += 2;
        EXPECT_EQ(fe.Finish(UpdateResult::Ok), kExitOk);

        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(shownBefore.find("Hardware updated correctly!"), std::string::npos);
        EXPECT_NE(out.str().find("Hardware updated correctly!"), std::string::npos);
        EXPECT_EQ(written->device.serialNumber, "TVX02211");
        EXPECT_EQ(written->device.location, 0x2211u);
        EXPECT_EQ(written->hardwareId, "M:9.0231");
        ASSERT_TRUE(written->check.has_value());
        EXPECT_EQ(written->check->size, 75016u);
        EXPECT_EQ(written->check->sha256, check.sha256);
        ASSERT_TRUE(written->latency.has_value());
        EXPECT_EQ(written->latency->usedMs, 1);
        EXPECT_EQ(written->result, UpdateResult::Ok);
        EXPECT_EQ(written->code, kExitOk);
        EXPECT_EQ(written->message, "Hardware updated correctly!");
        std::vector<std::pair<UpdateStage, std::uint32_t>> stages;
        for (const StageTime& stage : written->stages) {
            stages.emplace_back(stage.stage, stage.ms);
        }
        EXPECT_EQ(stages, (std::vector<std::pair<UpdateStage, std::uint32_t>>{
                              {UpdateStage::BindDriver, 3},
                              {UpdateStage::CheckFile, 12},
                              {UpdateStage::Connect, 40},
                              {UpdateStage::Identify, 5},
                              {UpdateStage::Erase, 0},
                              {UpdateStage::Transmit, 301 * 5},
                              {UpdateStage::Verify, 20},
                              {UpdateStage::Close, 2},
                          }));
        EXPECT_EQ(written->ms, 3u + 12 + 40 + 5 + 301 * 5 + 20 + 2);
        EXPECT_EQ(written->transfer.blocksDone, 301u);
        EXPECT_EQ(written->transfer.payloadBytes, 301u * 250);
    }
}

// A stop's record says what the stop left and carries its cause's exit code; a failure's, the
// failure's message.
TEST_F(FrontEndTest, TheRecordOfAFailureOrAStopSaysWhatTheUserWasTold) {
    std::optional<UnitRecord> written;
    recordUnit = [&](const UnitRecord& record) {
        written = record;
        return std::string();
    };
    {
        FlashFrontEnd fe = Make(false, false);
        fe.OnStage(UpdateStage::Erase);
        fe.ShowError(UpdateResult::EraseFailed, "Error on erasing the hardware!");
        EXPECT_EQ(fe.Finish(UpdateResult::EraseFailed), kExitEraseFailed);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->result, UpdateResult::EraseFailed);
        EXPECT_EQ(written->code, kExitEraseFailed);
        EXPECT_EQ(written->message, "Error on erasing the hardware!");
        EXPECT_FALSE(written->hardwareId.has_value());
        EXPECT_FALSE(written->latency.has_value());
    }
    {
        FrontEndConfig config;
        config.clock = [this] { return now; };
        config.stopRequested = [] { return true; };
        config.stopCause = [] { return StopCause::Terminate; };
        config.recordUnit = recordUnit;
        FlashFrontEnd fe(out, err, config);
        fe.OnStage(UpdateStage::Transmit);
        EXPECT_EQ(fe.Finish(UpdateResult::Stopped), kExitTerminated);
        EXPECT_EQ(written->result, UpdateResult::Stopped);
        EXPECT_EQ(written->code, kExitTerminated);
        EXPECT_NE(written->message.find("erased and partly written"), std::string::npos);
    }
}

// A record that cannot be written is said on the unit's own lines and in its JSON result; the
// exit code stays the update's, which is what the hardware got.
TEST_F(FrontEndTest, ARecordNotWrittenIsSaidBesideTheOutcome) {
    const std::string lost = "the record was not written to u.log: No space left on device";
    recordUnit = [&](const UnitRecord&) { return lost; };
    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "json" : "log");
        out.str("");
        err.str("");
        json = asJson;
        FlashFrontEnd fe = Make(false, false);
        RunThroughVerify(fe);
        EXPECT_EQ(fe.Finish(UpdateResult::Ok), kExitOk);
        if (!asJson) {
            EXPECT_EQ(Lines(err.str()), std::vector<std::string>{"tolvex-flash: " + lost});
            EXPECT_EQ(Lines(out.str()).back(), "Hardware updated correctly!");
            continue;
        }
        const std::vector<std::string> lines = Lines(out.str());
        ASSERT_GE(lines.size(), 2u);
        const auto note = nlohmann::json::parse(lines[lines.size() - 2]);
        EXPECT_EQ(note.at("event"), "message");
        EXPECT_EQ(note.at("text"), "tolvex-flash: " + lost);
        const auto result = nlohmann::json::parse(lines.back());
        EXPECT_EQ(result.at("event"), "result");
        EXPECT_EQ(result.at("result"), "ok");
        EXPECT_EQ(result.at("code"), 0);
        EXPECT_EQ(result.value("log_error", ""), lost);
    }
}

// The JSON progress: every whole percent for a person or a script; a worker's only as often as
// its parent reads it, yet in order, from the first block to the last.
TEST_F(FrontEndTest, JsonProgressIsSaidPerPercentOrAtMostAsOftenAsAsked) {
    json = true;
    const struct {
        const char* name;
        int every;                // progressEvery, ms
        std::size_t least, most;  // how many progress lines for 300 blocks 5 ms apart
    } rows[] = {
        {"every percent", 0, 100, 101},
        // 1.5 s of blocks: one line per 50 ms at most, the first and the last.
        {"a worker's", 50, 20, 32},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        out.str("");
        progressEvery = std::chrono::milliseconds(row.every);
        FlashFrontEnd fe = Make(false, false);
        RunThroughVerify(fe);
        fe.Finish(UpdateResult::Ok);
        std::vector<nlohmann::json> progress;
        for (const std::string& line : Lines(out.str())) {
            const auto event = nlohmann::json::parse(line);
            if (event.at("event") == "progress") {
                progress.push_back(event);
            }
        }
        ASSERT_GE(progress.size(), row.least);
        EXPECT_LE(progress.size(), row.most);
        EXPECT_EQ(progress.front().at("blocks"), 1);
        EXPECT_EQ(progress.back().at("blocks"), 300) << "the last block is always said";
        for (std::size_t i = 1; i < progress.size(); ++i) {
            EXPECT_GT(progress[i].at("blocks"), progress[i - 1].at("blocks"));
            if (row.every > 0 && i + 1 < progress.size()) {
                EXPECT_GE(progress[i].at("seconds").get<double>() -
                              progress[i - 1].at("seconds").get<double>(),
                          row.every / 1000.0 - 1e-9);
            }
        }
    }
}

TEST_F(FrontEndTest, VerboseReportsDriverIdRetriesAndThroughput) {
    FlashFrontEnd fe = Make(false, true);
    fe.OnDriverBound("/opt/ftdi/libftd2xx.so");
    fe.OnHardwareId(std::string("m:9.\x01\x7F", 6));
    fe.OnStage(UpdateStage::Transmit);
    fe.SetStatusText("Transmitting...");
    now += 1000;
    fe.OnTransferProgress({1, 4, 250, 0});
    fe.OnTransferProgress({2, 4, 500, 2});  // block 1 needed two more attempts
    fe.OnTransferProgress({3, 4, 750, 2});
    now += 1000;
    fe.OnStage(UpdateStage::Verify);
    fe.SetStatusText("Verifying...");
    now += 500;
    EXPECT_EQ(fe.Finish(UpdateResult::Ok), kExitOk);
    EXPECT_EQ(Lines(err.str()),
              (std::vector<std::string>{
                  "tolvex-flash: driver loaded from /opt/ftdi/libftd2xx.so",
                  "tolvex-flash: hardware identifier \"m:9.\\x01\\x7F\"",
                  "tolvex-flash: block 1 needed 2 more attempt(s); 2 retries so far",
                  "tolvex-flash: sent 750 acknowledged payload bytes in 3 blocks (3 transmit "
                  "calls), 2 retries, in 2.0 s (375 bytes/s)",
                  "tolvex-flash: elapsed 2.5 s",
              }));
}

TEST_F(FrontEndTest, VerboseExplainsConnectAndDriverFailures) {
    struct Row {
        OpenFailure failure;
        const char* hint;
    };
    for (const Row& row : {Row{OpenFailure::NoDevice, "HINT-NO-DEVICE"},
                           Row{OpenFailure::OpenRefused, "HINT-NOT-OPENED"},
                           Row{OpenFailure::Busy, "HINT-NOT-OPENED"}}) {
        err.str("");
        FlashFrontEnd fe = Make(false, true);
        OpenReport report;
        report.failure = row.failure;
        fe.OnConnectFailed(report);
        EXPECT_NE(err.str().find(row.hint), std::string::npos) << err.str();
    }

    err.str("");
    FlashFrontEnd fe = Make(false, true);
    fe.OnDriverFailed("libftd2xx.so: cannot open shared object file");
    fe.ShowError(UpdateResult::DriverNotFound, "FTD2XX.DLL not found");
    EXPECT_EQ(fe.Finish(UpdateResult::DriverNotFound), kExitDriverNotFound);
    const std::vector<std::string> lines = Lines(err.str());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "tolvex-flash: driver: libftd2xx.so: cannot open shared object file");
    EXPECT_EQ(lines[1], "FTD2XX.DLL not found");
    EXPECT_EQ(lines[2], "tolvex-flash: HINT-DRIVER");
}

TEST_F(FrontEndTest, VerboseNamesTheSerialPortInUseAndWhatToDoWhenItFails) {
    DeviceInfo port;
    port.port = "/dev/ttyUSB0";
    port.serialNumber = "A1B2";
    port.description = "FT232R USB UART";
    AccessReport fallback;
    fallback.layer = AccessLayer::SerialPorts;
    fallback.detail = "cannot open shared object file";
    fallback.device = port;
    AccessReport named;
    named.layer = AccessLayer::SerialPorts;
    named.device = port;
    const std::string driver = D2xxLibraryName();

    const auto failed = [&](OpenFailure failure, const std::string& group) {
        return [=](FlashFrontEnd& fe) {
            OpenReport report;
            report.failure = failure;
            report.step = "open";
            report.detail = "the system's words";
            report.group = group;
            report.device = port;
            fe.OnConnectFailed(report);
        };
    };
    LinkFault gone;
    gone.kind = LinkFault::Kind::DeviceGone;
    gone.device = "/dev/ttyUSB0";
    gone.detail = "Input/output error";
    LatencyReport noTimer;
    noTimer.outcome = LatencyReport::Outcome::NotOffered;

    const struct {
        const char* what;
        std::function<void(FlashFrontEnd&)> act;
        std::vector<std::string> lines;
    } rows[] = {
        {"the driver did not load",
         [&](FlashFrontEnd& fe) { fe.OnSerialAccess(fallback); },
         {"tolvex-flash: " + driver +
              " did not load (cannot open shared object file); using the kernel's serial "
              "driver instead",
          "tolvex-flash: using the first FTDI serial port: /dev/ttyUSB0 (FT232R USB UART, serial "
          "number A1B2)"}},
        {"no permission",
         failed(OpenFailure::NoPermission, "uucp"),
         {"tolvex-flash: connecting failed: no permission to open the device (open): the "
          "system's words",
          "tolvex-flash: HINT-PERMISSION /dev/ttyUSB0 uucp uucp"}},
        {"no permission, group unknown",
         failed(OpenFailure::NoPermission, ""),
         {"tolvex-flash: connecting failed: no permission to open the device (open): the "
          "system's words",
          "tolvex-flash: HINT-PERMISSION /dev/ttyUSB0 dialout dialout"}},
        {"busy",
         failed(OpenFailure::Busy, ""),
         {"tolvex-flash: connecting failed: the device is held by another program (open): the "
          "system's words",
          "tolvex-flash: HINT-BUSY /dev/ttyUSB0"}},
        {"gone",
         [&](FlashFrontEnd& fe) { fe.OnLinkFault(gone); },
         {"tolvex-flash: the link failed: /dev/ttyUSB0 went away (Input/output error)",
          "tolvex-flash: HINT-GONE /dev/ttyUSB0"}},
        {"no latency timer",
         [&](FlashFrontEnd& fe) { fe.OnLatencyTimer(noTimer); },
         {"tolvex-flash: latency timer left as it is: the port has no latency_timer (not an "
          "FTDI port of the ftdi_sio driver)"}},
    };
    for (const auto& row : rows) {
        err.str("");
        FlashFrontEnd fe = Make(false, true);
        fe.OnSerialAccess(named);
        err.str("");
        row.act(fe);
        EXPECT_EQ(Lines(err.str()), row.lines) << row.what;
    }

    err.str("");
    FlashFrontEnd fe = Make(false, true);
    fe.OnSerialAccess(named);
    EXPECT_EQ(Lines(err.str()), (std::vector<std::string>{
                                    "tolvex-flash: using /dev/ttyUSB0 through the kernel's serial "
                                    "driver (--port)"}));
}

TEST_F(FrontEndTest, VerboseSaysWhyTheFileWasRejectedAndWhenRepliesCameLate) {
    FlashFrontEnd fe = Make(false, true);
    fe.OnFileRejected(FileRejection::BadTrailer);
    fe.OnTransferProgress({1, 4, 250, 0, 0, false});
    fe.OnTransferProgress({2, 4, 500, 0, 2, false});
    fe.OnTransferProgress({3, 4, 750, 0, 2, true});
    EXPECT_EQ(Lines(err.str()),
              (std::vector<std::string>{
                  "tolvex-flash: " + std::string(FileRejectionText(FileRejection::BadTrailer)),
                  "tolvex-flash: block 1: 2 reply byte(s) came after their read had given up",
                  "tolvex-flash: a late acknowledgement shows that the hardware stored a block "
                  "twice",
              }));
}

TEST_F(FrontEndTest, QuietRunsPrintNoDiagnostics) {
    FlashFrontEnd fe = Make(false, false);
    fe.OnDriverBound("/x/libftd2xx.so");
    fe.OnConnectFailed(OpenReport{OpenFailure::OpenRefused, "FT_W32_CreateFile", "", {}, {}});
    fe.OnHardwareId("m:9.1234");
    fe.OnFileRejected(FileRejection::BadMagic);
    fe.OnTransferProgress({1, 1, 4, 3, 1, true});
    fe.Diagnostic("anything");
    EXPECT_EQ(err.str(), "");
}

TEST_F(FrontEndTest, OnATerminalDiagnosticsDoNotLeaveFragmentsOfTheProgressLine) {
    FlashFrontEnd fe = Make(true, true);
    fe.OnStage(UpdateStage::Transmit);
    fe.SetStatusText("Transmitting...");
    fe.SetStatusVisible(true);
    const std::size_t before = out.str().size();
    fe.OnHardwareId("m:9.1234");
    // The drawn line is blanked out ("\r" + spaces + "\r") and drawn again after the note.
    const std::string after = out.str().substr(before);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after.front(), '\r');
    EXPECT_NE(after.find(" \r"), std::string::npos);
    EXPECT_NE(after.find("Transmitting..."), std::string::npos);
}

}  // namespace
}  // namespace tolvex::cli
