#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "link/serial_port.h"

namespace tolvex::cli {
namespace {

struct ParseRow {
    std::vector<std::string> args;
    bool ok;
    CliMode mode;
    std::string file;
    bool verbose;
    bool stockLatency = false;
};

TEST(ParseArguments, AcceptsTheDocumentedForms) {
    const ParseRow rows[] = {
        {{"a.tvu"}, true, CliMode::Update, "a.tvu", false},
        {{"-v", "a.tvu"}, true, CliMode::Update, "a.tvu", true},
        {{"a.tvu", "--verbose"}, true, CliMode::Update, "a.tvu", true},
        {{"--info", "a.tvu"}, true, CliMode::Info, "a.tvu", false},
        {{"a.tvu", "--info", "-v"}, true, CliMode::Info, "a.tvu", true},
        {{"--help"}, true, CliMode::Help, "", false},
        {{"-h"}, true, CliMode::Help, "", false},
        {{"--version"}, true, CliMode::Version, "", false},
        // --help wins even over arguments that would be errors on their own.
        {{"--bogus", "--help"}, true, CliMode::Help, "", false},
        {{"a.tvu", "b.tvu", "--version"}, true, CliMode::Version, "", false},
        // After "--" everything is a file, even a name that looks like an option.
        {{"--", "--help"}, true, CliMode::Update, "--help", false},
        {{"-v", "--", "-odd.tvu"}, true, CliMode::Update, "-odd.tvu", true},
        // A lone "-" is a file name, not an option.
        {{"-"}, true, CliMode::Update, "-", false},
        {{"--stock-latency", "a.tvu"}, true, CliMode::Update, "a.tvu", false, true},
        {{"a.tvu", "-v", "--stock-latency"}, true, CliMode::Update, "a.tvu", true, true},
    };
    for (const ParseRow& row : rows) {
        const ParsedArguments parsed = ParseArguments(row.args);
        SCOPED_TRACE(::testing::PrintToString(row.args));
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.options.mode, row.mode);
        EXPECT_EQ(parsed.options.file, row.file);
        EXPECT_EQ(parsed.options.verbose, row.verbose);
        EXPECT_EQ(parsed.options.stockLatency, row.stockLatency);
    }
}

TEST(ParseArguments, RejectsUsageErrorsWithAReason) {
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"-v"},
        {"--info"},
        {"--bogus", "a.tvu"},
        {"a.tvu", "-x"},
        {"a.tvu", "b.tvu"},
        {"--", "a.tvu", "b.tvu"},
    };
    for (const auto& args : rows) {
        const ParsedArguments parsed = ParseArguments(args);
        EXPECT_FALSE(parsed.ok) << ::testing::PrintToString(args);
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(ParseArguments, PortNamesTheSerialPortWhereTheSystemHasSerialPorts) {
    const struct {
        std::vector<std::string> args;
        std::string port;  // empty: a usage error
    } rows[] = {
        {{"--port", "/dev/ttyUSB1", "a.tvu"}, "/dev/ttyUSB1"},
        {{"a.tvu", "--port=/dev/ttyUSB2", "-v"}, "/dev/ttyUSB2"},
        // The word after --port is its path, whatever it looks like.
        {{"--port", "-odd", "a.tvu"}, "-odd"},
        {{"a.tvu", "--port"}, ""},
        {{"--port=", "a.tvu"}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const ParsedArguments parsed = ParseArguments(row.args);
        if (row.port.empty() || !SerialPortLayerAvailable()) {
            EXPECT_FALSE(parsed.ok);
            EXPECT_NE(parsed.error.find("--port"), std::string::npos) << parsed.error;
            continue;
        }
        ASSERT_TRUE(parsed.ok) << parsed.error;
        ASSERT_TRUE(parsed.options.port.has_value());
        EXPECT_EQ(parsed.options.port->kind, DeviceSelector::Kind::Port);
        EXPECT_EQ(parsed.options.port->text, row.port);
        EXPECT_EQ(parsed.options.file, "a.tvu");
    }
}

TEST(ParseArguments, ListDeviceAllAndJson) {
    using Kind = DeviceSelector::Kind;
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string error;  // part of the reason; empty: accepted
        CliMode mode = CliMode::Update;
        std::vector<Kind> devices = {};
        bool all = false;
        bool json = false;
    } rows[] = {
        {"list", {"--list"}, "", CliMode::List},
        {"list json", {"--json", "--list", "-v"}, "", CliMode::List, {}, false, true},
        {"one device", {"--device", "#2", "a.tvu"}, "", CliMode::Update, {Kind::Index}},
        {"each form",
         {"--device=0x2111", "a.tvu", "--device", "TVX1", "--device", "#0"},
         "",
         CliMode::Update,
         {Kind::Location, Kind::Serial, Kind::Index}},
        {"all json", {"--all", "--json", "a.tvu"}, "", CliMode::Update, {}, true, true},
        {"list with a file", {"--list", "a.tvu"}, "--list takes no FILE"},
        {"list with a device", {"--list", "--device", "#0"}, "--list lists every device"},
        {"all and device", {"--all", "--device", "#0", "a.tvu"}, "either --all or --device"},
        {"no id", {"a.tvu", "--device"}, "--device needs a device id"},
        {"empty id", {"--device=", "a.tvu"}, "--device needs a device id"},
        {"bad index", {"--device", "#x", "a.tvu"}, "'#x' is not a device index"},
        {"bad location", {"--device", "0xZZ", "a.tvu"}, "'0xZZ' is not a location id"},
        {"info with a device", {"--info", "--all", "a.tvu"}, "--info reads only the file"},
        {"all without a file", {"--all"}, "no FILE given"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ParsedArguments parsed = ParseArguments(row.args);
        if (!row.error.empty()) {
            EXPECT_FALSE(parsed.ok);
            EXPECT_NE(parsed.error.find(row.error), std::string::npos) << parsed.error;
            continue;
        }
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.options.mode, row.mode);
        std::vector<Kind> kinds;
        for (const DeviceSelector& selector : parsed.options.devices) {
            kinds.push_back(selector.kind);
        }
        EXPECT_EQ(kinds, row.devices);
        EXPECT_EQ(parsed.options.all, row.all);
        EXPECT_EQ(parsed.options.json, row.json);
        EXPECT_EQ(parsed.options.ManyDevices(), row.all || row.devices.size() > 1);
    }
}

// --log LOG for any update run; a run that updates nothing has nothing to record.
TEST(ParseArguments, LogTakesThePathOfTheRecordsForUpdatesOnly) {
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> log;  // none: refused
    } rows[] = {
        {{"--log", "units.log", "a.tvu"}, "units.log"},
        {{"a.tvu", "--log=/var/log/line 3.log"}, "/var/log/line 3.log"},
        {{"--all", "--json", "--log", "-odd.log", "a.tvu"}, "-odd.log"},
        {{"--device", "#0", "--device", "#1", "--log", "u.log", "a.tvu"}, "u.log"},
        {{"--log", "a.tvu"}, std::nullopt},  // the log, but no FILE
        {{"a.tvu", "--log"}, std::nullopt},
        {{"a.tvu", "--log="}, std::nullopt},
        {{"--list", "--log", "u.log"}, std::nullopt},
        {{"--info", "--log", "u.log", "a.tvu"}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const ParsedArguments parsed = ParseArguments(row.args);
        EXPECT_EQ(parsed.ok, row.log.has_value()) << parsed.error;
        if (row.log) {
            EXPECT_EQ(parsed.options.log, row.log);
            EXPECT_EQ(parsed.options.file, "a.tvu");
        }
    }
}

// A worker takes the parent's check of the file; nothing else may carry one.
TEST(ParseArguments, ACheckedFileIsOneDevicesUpdateWithAWellFormedCheck) {
    FileCheck check;
    check.size = 20;
    std::copy(kStandardHeader.begin(), kStandardHeader.end(), check.header.begin());
    const std::string text = FileCheckText(check);
    const struct {
        std::vector<std::string> args;
        bool ok;
    } rows[] = {
        {{"--checked-file", text, "a.tvu"}, true},
        {{"--device", "0x2111", "--checked-file=" + text, "a.tvu"}, true},
        {{"--checked-file", "20:0:00:00", "a.tvu"}, false},
        {{"--checked-file", "a.tvu"}, false},
        {{"--all", "--checked-file", text, "a.tvu"}, false},
        {{"--info", "--checked-file", text, "a.tvu"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const ParsedArguments parsed = ParseArguments(row.args);
        EXPECT_EQ(parsed.ok, row.ok) << parsed.error;
        if (row.ok) {
            ASSERT_TRUE(parsed.options.checkedFile.has_value());
            EXPECT_EQ(parsed.options.checkedFile->header, check.header);
        } else {
            EXPECT_NE(parsed.error.find("--checked-file"), std::string::npos) << parsed.error;
        }
    }
}

// A worker (whose parent keeps the computer awake and gathers its lines) is one device's update.
TEST(ParseArguments, AWorkerIsOneDevicesUpdate) {
    const struct {
        std::vector<std::string> args;
        bool ok;
    } rows[] = {
        {{"--worker", "a.tvu"}, true},
        {{"--device", "0x2111", "--worker", "a.tvu"}, true},
        {{"--all", "--worker", "a.tvu"}, false},
        {{"--station", "a.tvu", "--worker"}, false},
        {{"--device", "#0", "--device", "#1", "--worker", "a.tvu"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const ParsedArguments parsed = ParseArguments(row.args);
        EXPECT_EQ(parsed.ok, row.ok) << parsed.error;
        if (row.ok) {
            EXPECT_TRUE(parsed.options.worker);
        } else {
            EXPECT_NE(parsed.error.find("--worker"), std::string::npos) << parsed.error;
        }
    }
}

class RunCliTest : public ::testing::Test {
  protected:
    int Run(const std::vector<std::string>& args) {
        CliSystem system;
        system.out = &out;
        system.err = &err;
        return RunCli(args, system);
    }
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(RunCliTest, UsageErrorExitsTwoWithShortUsageOnStderr) {
    EXPECT_EQ(Run({"--bogus", "a.tvu"}), kExitUsage);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("unknown option '--bogus'"), std::string::npos);
    EXPECT_NE(err.str().find("Usage: tolvex-flash"), std::string::npos);

    err.str("");
    EXPECT_EQ(Run({}), kExitUsage);
    EXPECT_NE(err.str().find("no FILE given"), std::string::npos);
}

// With --json every outcome is a JSON object on standard output, a usage error too, wherever
// --json stands; the text still goes to standard error.
TEST_F(RunCliTest, WithJsonAUsageErrorIsAJsonResultToo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "--bogus", "a.tvu"},
          std::vector<std::string>{"--bogus", "a.tvu", "--json"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        out.str("");
        err.str("");
        EXPECT_EQ(Run(args), kExitUsage);
        EXPECT_NE(err.str().find("unknown option '--bogus'"), std::string::npos);
        EXPECT_NE(err.str().find("Usage: tolvex-flash"), std::string::npos);
        const std::string text = out.str();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;  // one object
        const nlohmann::json result = nlohmann::json::parse(text);
        EXPECT_EQ(result.at("event"), "result");
        EXPECT_EQ(result.at("result"), "usage_error");
        EXPECT_EQ(result.at("code"), kExitUsage);
        EXPECT_EQ(result.at("message"), "unknown option '--bogus'");
        EXPECT_TRUE(result.at("stage").is_null());
        EXPECT_TRUE(result.at("device").at("location").is_null());
    }

    // "--json" as another option's value asks for nothing.
    out.str("");
    EXPECT_EQ(Run({"--device", "--json"}), kExitUsage);
    EXPECT_EQ(out.str(), "");
}

TEST_F(RunCliTest, HelpListsEveryExitCodeAndTheDriverSearch) {
    EXPECT_EQ(Run({"--help"}), kExitOk);
    const std::string help = out.str();
    for (const char* line :
         {"Usage: tolvex-flash", "  10  FTD2XX.DLL not found", "  18  Error on closing USB!",
          "   2  usage error", " 129  ", " 130  ", " 143  ", "operating system's loader"}) {
        EXPECT_NE(help.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(err.str(), "");
}

TEST_F(RunCliTest, VersionIsTheProgramNameAndProjectVersion) {
    EXPECT_EQ(Run({"--version"}), kExitOk);
    EXPECT_EQ(out.str(), "tolvex-flash " TOLVEX_TEST_VERSION "\n");
}

// --info on files written by the test itself.
class InfoTest : public RunCliTest {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = ::testing::TempDir() + "tolvex_cli_info_" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Trailer() { return std::string("\x5A\xA5\x5A\xA5", 4); }
};

TEST_F(InfoTest, ReportsModelPayloadSumSha256AndEstimate) {
    // The smallest accepted file: its payload is the trailer alone, which sums to 0x1FE.
    const std::string path = Write("minimal.tvu", "TolvexFile999999" + Trailer());
    EXPECT_EQ(Run({"--info", path}), kExitOk);
    EXPECT_EQ(out.str(), "File: " + path +
                             "\n"
                             "Model code: 999999 (standard hardware, identifier \"m:9.\")\n"
                             "Payload size: 4 bytes\n"
                             "Payload sum: 0x01FE\n"
                             // sha256sum of the file's 20 bytes
                             "SHA-256: "
                             "1c4d89ae454118d5eba207e421f837b038b470a998fca992726e245293983cd6\n"
                             "Estimate: 1 minute to complete the upgrade\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(InfoTest, SumsEveryPayloadByteAndKeepsTheLow16Bits) {
    // 300 bytes of 0xFF: 76500 = 0x12AD4, plus the trailer's 0x1FE = 0x12CD2.
    const std::string path =
        Write("pro.tvu", "TolvexFile999PRO" + std::string(300, '\xFF') + Trailer());
    EXPECT_EQ(Run({"--info", path}), kExitOk);
    EXPECT_NE(out.str().find("Model code: 999PRO (pro hardware"), std::string::npos);
    EXPECT_NE(out.str().find("Payload size: 304 bytes\n"), std::string::npos);
    EXPECT_NE(out.str().find("Payload sum: 0x2CD2\n"), std::string::npos);
}

TEST_F(InfoTest, RejectedFilesAreNotReadable) {
    struct Row {
        const char* name;
        std::string bytes;
        const char* verboseReason;
    };
    const Row rows[] = {
        {"bad_magic.tvu", "TolvexFilz999999" + Trailer(), "\"TolvexFile\""},
        {"no_trailer.tvu", "TolvexFile999999\x5A\xA5\x5A\xA4", "trailer"},
        {"tiny.tvu", "ab", "shorter than its 4-byte trailer"},
        {"short_header.tvu", "TolvexFil" + Trailer(), "16-byte header"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        out.str("");
        err.str("");
        EXPECT_EQ(Run({"--info", Write(row.name, row.bytes)}), kExitFileNotReadable);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "File not readable!\n");

        err.str("");
        EXPECT_EQ(Run({"-v", "--info", Write(row.name, row.bytes)}), kExitFileNotReadable);
        EXPECT_NE(err.str().find(row.verboseReason), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("\nFile not readable!\n"), std::string::npos);
    }
}

TEST_F(InfoTest, MissingFileIsNotReadable) {
    EXPECT_EQ(Run({"--info", ::testing::TempDir() + "tolvex_cli_no_such_file.tvu"}),
              kExitFileNotReadable);
    EXPECT_EQ(err.str(), "File not readable!\n");
}

TEST_F(InfoTest, AModelCodeNoHardwareTakesIsShownButNotReadable) {
    // Passes the file's own checks; every update with it would fail once the hardware answers.
    const std::string path = Write("unknown_model.tvu", "TolvexFileABCDEF" + Trailer());
    EXPECT_EQ(Run({"--info", path}), kExitFileNotReadable);
    EXPECT_NE(out.str().find("Model code: ABCDEF (no hardware takes it)\n"), std::string::npos);
    EXPECT_EQ(err.str(), "File not readable!\n");
}

}  // namespace
}  // namespace tolvex::cli
