// The command line's run over the real update sequence and the in-process simulator: what a
// Ctrl-C does, and the terminal display of a whole run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "sim/simulator.h"
#include "tests/support/temp_folder.h"
#include "updatefile/hex_text.h"
#include "updatefile/sha256.h"

namespace tolvex::cli {
namespace {

class RunWithSimulatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // 60 blocks of payload: "TolvexFile999999", 14996 bytes, then the trailer.
        std::string payload(14996, '\0');
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(i * 7u);
        }
        path = temp.Write("sample.tvu", {"TolvexFile999999", payload, "\x5A\xA5\x5A\xA5"});
        Install("");
    }

    static void Install(const std::string& keys) {
        sim::Scenario scenario;
        std::string error;
        ASSERT_TRUE(sim::ParseScenario("timescale=0;" + keys, scenario, error)) << error;
        sim::InstallSimulator(scenario, sim::Recording::On);
    }

    // The update file's SHA-256, hashed here from the bytes written.
    std::string FileSha256() const {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        Sha256 hash;
        hash.Add(bytes.data(), bytes.size());
        Sha256Digest digest{};
        EXPECT_TRUE(hash.Finish(digest));
        return HexText(digest);
    }

    int Run(const std::vector<std::string>& args) {
        CliSystem system;
        system.out = &out;
        system.err = &err;
        system.stdoutIsTerminal = terminal;
        system.terminalWidth = 100;
        system.installInterruptHandler = [this] { ++handlerInstalls; };
        system.interruptRequested = [this] { return ++stopPolls > stopAfterPolls; };
        system.access.bind = [this](D2xxBinding& binding) {
            const D2xxBindResult result = sim::BindInProcess(binding);
            if (withoutOptionalNames) {
                binding.entryPoints.FT_GetLatencyTimer = nullptr;
                binding.entryPoints.FT_SetLatencyTimer = nullptr;
            }
            return result;
        };
        return RunCli(args, system);
    }

    testing::TempFolder temp;
    std::string path;
    std::ostringstream out;
    std::ostringstream err;
    bool terminal = false;
    int handlerInstalls = 0;
    int stopPolls = 0;
    int stopAfterPolls = 1 << 30;
    bool withoutOptionalNames = false;
};

// The latency calls in the simulator's trace, in order, from the function's name on.
std::vector<std::string> LatencyTrace() {
    std::vector<std::string> calls;
    for (const std::string& line : sim::Inspect().calls) {
        if (line.find("LatencyTimer(") != std::string::npos) {
            calls.push_back(line.substr(line.find("FT_")));
        }
    }
    return calls;
}

// -v says which latency the update ran with, or why it kept the one it found; the timer is
// back at its old value afterwards either way.
TEST_F(RunWithSimulatorTest, VerboseSaysWhatBecameOfTheLatencyTimer) {
    const struct {
        const char* name;
        const char* keys;
        bool stockOption;
        bool withoutNames;
        const char* line;
        std::vector<std::string> calls;
    } cases[] = {
        {"lowered",
         "",
         false,
         false,
         "latency timer 16 ms -> 1 ms, restored on close",
         {"FT_GetLatencyTimer(h=0x5101) -> 0 latency=16",
          "FT_SetLatencyTimer(h=0x5101, latency=1) -> 0",
          "FT_SetLatencyTimer(h=0x5101, latency=16) -> 0"}},
        {"chip takes 2 ms at least",
         "latency_min=2",
         false,
         false,
         "latency timer 16 ms -> 2 ms, restored on close",
         {"FT_GetLatencyTimer(h=0x5101) -> 0 latency=16",
          "FT_SetLatencyTimer(h=0x5101, latency=1) -> 6 (below the chip's 2 ms)",
          "FT_SetLatencyTimer(h=0x5101, latency=2) -> 0",
          "FT_SetLatencyTimer(h=0x5101, latency=16) -> 0"}},
        {"sets fail",
         "fail=setlatency",
         false,
         false,
         "latency timer left at 16 ms: the driver refused every lower value (status 4)",
         {"FT_GetLatencyTimer(h=0x5101) -> 0 latency=16",
          "FT_SetLatencyTimer(h=0x5101, latency=1) -> 4 (scripted failure)",
          "FT_SetLatencyTimer(h=0x5101, latency=2) -> 4 (scripted failure)"}},
        {"read fails",
         "fail=getlatency",
         false,
         false,
         "latency timer left as it is: FT_GetLatencyTimer failed (status 4)",
         {"FT_GetLatencyTimer(h=0x5101) -> 4 (scripted failure)"}},
        {"stock", "", true, false, "latency timer left as it is (--stock-latency)", {}},
        {"driver without the names",
         "",
         false,
         true,
         "latency timer left as it is: the driver has no FT_GetLatencyTimer and "
         "FT_SetLatencyTimer",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install(c.keys);
        withoutOptionalNames = c.withoutNames;
        err.str("");
        std::vector<std::string> args = {"-v", path};
        if (c.stockOption) {
            args.insert(args.begin(), "--stock-latency");
        }
        EXPECT_EQ(Run(args), kExitOk) << err.str();
        EXPECT_NE(err.str().find(std::string("tolvex-flash: ") + c.line + "\n"), std::string::npos)
            << err.str();
        EXPECT_EQ(LatencyTrace(), c.calls);
        EXPECT_EQ(sim::Inspect().latencyMs, 16u);
    }
}

TEST_F(RunWithSimulatorTest, CtrlCDuringTheTransferStopsAfterTheBlockAndReleasesEverything) {
    // One look before the erase, three at the erase's keep-alives (1500 ms, one every 400),
    // then one after each block: the 14th look, after block 10, stops it.
    stopAfterPolls = 13;
    EXPECT_EQ(Run({path}), kExitInterrupted);
    EXPECT_EQ(handlerInstalls, 1);

    const sim::Snapshot seen = sim::Inspect();
    EXPECT_EQ(seen.eraseCount, 1u);
    EXPECT_EQ(seen.flash.size(), 10u * 250u);  // erased and partly written
    EXPECT_EQ(seen.verifyCount, 0u);
    ASSERT_EQ(seen.handles.size(), 1u);
    EXPECT_EQ(seen.handles[0].closes, 1u);
    EXPECT_EQ(seen.releases, seen.binds);

    EXPECT_NE(err.str().find("interrupted"), std::string::npos);
    EXPECT_NE(err.str().find("partly written"), std::string::npos);
    EXPECT_EQ(out.str().find("Hardware updated correctly!"), std::string::npos);
    // The file was released: a second run with it goes through.
    out.str("");
    err.str("");
    stopAfterPolls = 1 << 30;
    stopPolls = 0;
    EXPECT_EQ(Run({path}), kExitOk) << err.str();
}

TEST_F(RunWithSimulatorTest, CtrlCBeforeTheEraseLeavesTheHardwareUnchanged) {
    stopAfterPolls = 0;  // pressed while connecting: seen before anything is erased
    EXPECT_EQ(Run({path}), kExitInterrupted);
    const sim::Snapshot seen = sim::Inspect();
    EXPECT_EQ(seen.eraseCount, 0u);
    EXPECT_TRUE(seen.flash.empty());
    EXPECT_EQ(seen.handles.at(0).closes, 1u);
    EXPECT_NE(err.str().find("hardware is unchanged"), std::string::npos) << err.str();
}

TEST_F(RunWithSimulatorTest, CtrlCDuringTheEraseStopsAtTheNextKeepAlive) {
    stopAfterPolls = 1;  // the check before the erase passed; the next is at a keep-alive
    EXPECT_EQ(Run({path}), kExitInterrupted);
    const sim::Snapshot seen = sim::Inspect();
    EXPECT_EQ(seen.eraseCount, 1u);
    EXPECT_TRUE(seen.frames.empty());
    EXPECT_EQ(seen.handles.at(0).closes, 1u);
    EXPECT_NE(err.str().find("may be left partly erased"), std::string::npos) << err.str();
}

TEST_F(RunWithSimulatorTest, OnATerminalAWholeRunIsOneProgressLineAndTheOutcome) {
    terminal = true;
    EXPECT_EQ(Run({path}), kExitOk);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u) << out.str();
    EXPECT_NE(lines[0].find("Erasing..."), std::string::npos);
    EXPECT_NE(lines[0].find("Transmitting..."), std::string::npos);
    const std::string last = lines[0].substr(lines[0].rfind('\r') + 1);
    EXPECT_EQ(last.rfind("Verifying...    [########################] 100%  60/60 blocks", 0), 0u)
        << last;
    EXPECT_EQ(lines[1], "Hardware updated correctly!");
    EXPECT_EQ(err.str(), "");
}

// --json: every line a JSON object a parser reads back; the stages in order, the status texts,
// throttled progress, and the result last with the device that was opened.
TEST_F(RunWithSimulatorTest, JsonLinesReadBackWithAJsonParser) {
    Install("devices=2");
    EXPECT_EQ(Run({"--json", "--device", "TVX02111", path}), kExitOk) << err.str();
    std::vector<nlohmann::json> events;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        events.push_back(nlohmann::json::parse(line));
    }
    ASSERT_FALSE(events.empty());
    std::vector<std::string> stages;
    std::vector<std::string> texts;
    int progress = 0;
    for (const nlohmann::json& event : events) {
        const std::string kind = event.at("event");
        if (kind == "stage") {
            stages.push_back(event.at("stage"));
        } else if (kind == "status") {
            texts.push_back(event.at("text"));
        } else if (kind == "progress") {
            ++progress;
            EXPECT_EQ(event.at("total_blocks"), 60);
        }
        EXPECT_EQ(event.at("device").at("serial"), "TVX02111");
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"driver", "file", "connect", "identify", "erase",
                                                "transmit", "verify", "close"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"Erasing...", "Transmitting...", "Verifying..."}));
    EXPECT_EQ(progress, 60);  // 60 blocks, each a whole percent further
    const nlohmann::json& result = events.back();
    EXPECT_EQ(result.at("event"), "result");
    EXPECT_EQ(result.at("result"), "ok");
    EXPECT_EQ(result.at("code"), 0);
    EXPECT_EQ(result.at("message"), "Hardware updated correctly!");
    EXPECT_EQ(result.at("bytes"), 60 * 250);  // everything after the header
    EXPECT_EQ(result.at("device").at("location"), "0x2111");
    EXPECT_EQ(result.at("sha256"), FileSha256());
    EXPECT_EQ(err.str(), "");
}

// With --json, a run that ends before any update (no device to list, a file every device
// would refuse, an ID no device has) still ends in a JSON result on standard output.
TEST_F(RunWithSimulatorTest, WithJsonEveryEarlyEndIsAJsonResult) {
    const struct {
        const char* name;
        const char* keys;
        std::vector<std::string> args;
        int code;
        const char* result;
        const char* stage;    // nullptr: none
        const char* note;     // a message before the result; nullptr: none
        bool textToo = true;  // the text on standard error as well (a single update: only JSON)
    } rows[] = {
        {"list, no device",
         "devices=0",
         {"--json", "--list"},
         kExitConnectFailed,
         "connect_failed",
         "connect",
         "no FTDI device is listed"},
        {"all, no device",
         "devices=0",
         {"--all", "--json", "@FILE@"},
         kExitConnectFailed,
         "connect_failed",
         "connect",
         "no FTDI device is listed"},
        {"all, missing file",
         "devices=2",
         {"--json", "--all", "@FILE@.missing"},
         kExitFileNotReadable,
         "file_not_readable",
         "file",
         nullptr},
        {"all, bad file",
         "devices=2",
         {"--json", "--all", "@BAD@"},
         kExitFileNotReadable,
         "file_not_readable",
         "file",
         nullptr},
        {"unknown id",
         "devices=2",
         {"--json", "--device", "#0", "--device", "0x9999", "@FILE@"},
         kExitConnectFailed,
         "connect_failed",
         "connect",
         "no listed device is 0x9999"},
        {"same device twice",
         "devices=2",
         {"--json", "--device", "#0", "--device", "0x2111", "@FILE@"},
         kExitUsage,
         "usage_error",
         nullptr,
         nullptr},
        {"single, missing file",
         "devices=1",
         {"--json", "@FILE@.missing"},
         kExitFileNotReadable,
         "file_not_readable",
         "file",
         nullptr,
         false},
    };
    const std::string bad = temp.Write("bad.tvu", {"not an update file"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Install(row.keys);
        out.str("");
        err.str("");
        std::vector<std::string> args;
        for (std::string arg : row.args) {
            if (arg.rfind("@FILE@", 0) == 0) {
                arg = path + arg.substr(6);
            } else if (arg == "@BAD@") {
                arg = bad;
            }
            args.push_back(arg);
        }
        EXPECT_EQ(Run(args), row.code);
        EXPECT_EQ(!err.str().empty(), row.textToo) << err.str();
        std::vector<nlohmann::json> events;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) {
            events.push_back(nlohmann::json::parse(line));
        }
        ASSERT_FALSE(events.empty()) << "no JSON on standard output";
        const nlohmann::json& result = events.back();
        EXPECT_EQ(result.at("event"), "result");
        EXPECT_EQ(result.at("result"), row.result);
        EXPECT_EQ(result.at("code"), row.code);
        EXPECT_FALSE(result.at("message").get<std::string>().empty());
        if (row.stage != nullptr) {
            EXPECT_EQ(result.at("stage"), row.stage);
        } else {
            EXPECT_TRUE(result.at("stage").is_null());
        }
        if (row.note != nullptr) {
            ASSERT_GE(events.size(), 2u);
            EXPECT_EQ(events[events.size() - 2].at("event"), "message");
            EXPECT_NE(events[events.size() - 2].at("text").get<std::string>().find(row.note),
                      std::string::npos);
        }
        EXPECT_EQ(sim::Inspect().opens, 0u);
    }
}

TEST_F(RunWithSimulatorTest, JsonSaysWhatFailedAndAnUnknownDevice) {
    Install("erase=nak");
    EXPECT_EQ(Run({"--json", path}), kExitEraseFailed);
    std::vector<nlohmann::json> events;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        events.push_back(nlohmann::json::parse(line));
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].at("event"), "error");
    EXPECT_EQ(events.back().at("result"), "erase_failed");
    EXPECT_EQ(events.back().at("code"), kExitEraseFailed);
    EXPECT_EQ(events.back().at("stage"), "erase");
    EXPECT_EQ(events.back().at("sha256"), FileSha256());

    out.str("");
    EXPECT_EQ(Run({"--json", path + ".missing"}), kExitFileNotReadable);
    EXPECT_NE(out.str().find(R"("result":"file_not_readable")"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(R"("sha256":null)"), std::string::npos) << out.str();

    out.str("");
    Install("");
    EXPECT_EQ(Run({"--json", "--device", "0x9999", path}), kExitConnectFailed);
    EXPECT_NE(out.str().find(R"("event":"message")"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("no listed device is 0x9999"), std::string::npos);
    EXPECT_EQ(sim::Inspect().opens, 0u);
}

// --log: the whole single update in-process, its record read back by a JSON parser.
TEST_F(RunWithSimulatorTest, AnUpdateAppendsItsRecordToTheLog) {
    Install("devices=2;bootloaders=2");
    const std::string log = (temp.Path() / "units.log").string();
    EXPECT_EQ(Run({"--device", "TVX02211", "--log", log, path}), kExitOk) << err.str();
    const std::size_t frames = sim::Inspect(1).frames.size();
    Install("erase=nak");
    EXPECT_EQ(Run({"--log=" + log, path}), kExitEraseFailed) << err.str();

    std::ifstream in(log);
    std::vector<nlohmann::ordered_json> records;  // in the record's own order
    for (std::string line; std::getline(in, line);) {
        records.push_back(nlohmann::ordered_json::parse(line));
    }
    ASSERT_EQ(records.size(), 2u);
    const auto stageNames = [](const nlohmann::ordered_json& record) {
        std::vector<std::string> names;
        for (const auto& stage : record.at("stages").items()) {
            names.push_back(stage.key());
        }
        return names;
    };
    const nlohmann::ordered_json& updated = records[0];
    EXPECT_EQ(updated.at("schema"), 1);
    EXPECT_EQ(updated.at("device").at("location"), "0x2211");
    EXPECT_EQ(updated.at("device").at("serial"), "TVX02211");
    EXPECT_EQ(updated.at("device").at("description"), "Tolvex USB");
    EXPECT_EQ(updated.at("file").at("path"), path);
    EXPECT_EQ(updated.at("file").at("sha256"), FileSha256());
    EXPECT_EQ(updated.at("file").at("size"), 15016);
    EXPECT_EQ(updated.at("result"), "ok");
    EXPECT_EQ(updated.at("bytes"), 60 * 250);
    EXPECT_EQ(updated.at("attempts"), frames);
    EXPECT_EQ(stageNames(updated),
              (std::vector<std::string>{"driver", "file", "connect", "identify", "erase",
                                        "transmit", "verify", "close"}));
    const nlohmann::ordered_json& failed = records[1];
    EXPECT_EQ(failed.at("result"), "erase_failed");
    EXPECT_EQ(failed.at("code"), kExitEraseFailed);
    EXPECT_EQ(failed.at("message"), "Error on erasing the hardware!");
    EXPECT_EQ(failed.at("attempts"), 0);
    EXPECT_EQ(stageNames(failed),
              (std::vector<std::string>{"driver", "file", "connect", "identify", "erase"}));
}

// A log that cannot take records ends every kind of update run before the driver is even
// loaded, with a usage error that names it.
TEST_F(RunWithSimulatorTest, ALogThatCannotBeWrittenEndsTheRunBeforeAnythingIsOpened) {
    Install("devices=2;bootloaders=2");
    const std::string missing = (temp.Path() / "nowhere" / "units.log").string();
    const std::string folder = temp.Path().string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--log", missing, path},
          std::vector<std::string>{"--all", "--log", folder, path},
          std::vector<std::string>{"--device", "#0", "--device", "#1", "--log", missing, path},
          std::vector<std::string>{"--json", "--log", folder, path},
          std::vector<std::string>{"--all", "--log", path, path}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        out.str("");
        err.str("");
        EXPECT_EQ(Run(args), kExitUsage);
        EXPECT_NE(err.str().find("cannot write records to " + args[args.size() - 2] + ": "),
                  std::string::npos)
            << err.str();
        EXPECT_NE(err.str().find("Nothing was opened."), std::string::npos) << err.str();
        const sim::Snapshot seen = sim::Inspect();
        EXPECT_EQ(seen.binds, 0u);
        EXPECT_EQ(seen.opens, 0u);
        EXPECT_FALSE(std::filesystem::exists(missing));
        EXPECT_EQ(std::filesystem::file_size(path), 15016u);  // the update file untouched
    }
}

}  // namespace
}  // namespace tolvex::cli
