// update-bench: how fast an update moves the payload with the FTDI chip's latency timer as it
// comes (stock) and lowered (tuned), against the line's limit; what CPU time an update takes;
// and whether its memory stays flat with the payload's size. A benchmark, not a test: it runs
// at real time and takes about half a minute.
//
//   update-bench [--payload N] [--runs R]
//
// 1. In this process, against the simulator at time scale 1 without recording: the same file
//    (N payload bytes, default 60000) updated with the timer left alone and lowered, R times
//    each (default 3), alternating; the best run of each counts, since a busy machine only
//    ever makes a run slower (the update waits for the simulator's replies, and each wait
//    wakes late when other processes hold the CPUs). For each, the transfer's throughput
//    (payload bytes from "Transmitting..." to "Verifying..."), its time per block, and the
//    update's CPU time over its wall time.
// 2. The ratio of the two, and the line's limit: 250 payload bytes per 256 byte times at
//    500000 baud (255 out, the acknowledgement back) plus the device's programming time.
// 3. tolvex-flash as a process of its own over the simulator's driver library: the CPU share of
//    one tuned update at real time, and the peak resident set of an update of a 16 MiB payload
//    against a 64 KiB one (time scale 0, no trace or flash file).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bootloader/bootloader.h"
#include "link/device_access.h"
#include "sim/bench/process_usage.h"
#include "sim/simulator.h"
#include "update/update_hardware.h"

namespace {

using namespace tolvex;
using Clock = std::chrono::steady_clock;

constexpr double kBaud = 500000;
constexpr double kByteMs = 10.0 / kBaud * 1000.0;
constexpr double kBytesPerBlock = 256;  // 255 frame bytes out, one acknowledgement back

// Times the transfer stage of one update; shows nothing.
class TimingFrontEnd final : public UpdateFrontEnd {
  public:
    void SetStatusText(std::string_view) override {}
    void SetStatusVisible(bool) override {}
    void SetEstimateText(std::string_view) override {}
    void SetEstimateVisible(bool) override {}
    void ShowError(UpdateResult, std::string_view message) override {
        std::fprintf(stderr, "update-bench: %.*s\n", static_cast<int>(message.size()),
                     message.data());
    }
    void OnStage(UpdateStage stage) override {
        if (stage == UpdateStage::Transmit) {
            transferStart = Clock::now();
        } else if (stage == UpdateStage::Verify) {
            transferEnd = Clock::now();
        }
    }
    void OnLatencyTimer(const LatencyReport& report) override { latency = report; }
    void OnTransferProgress(const TransferProgress& progress) override { last = progress; }

    Clock::time_point transferStart;
    Clock::time_point transferEnd;
    TransferProgress last;
    LatencyReport latency;
};

struct Run {
    bool ok = false;
    double bytesPerSecond = 0;
    double msPerBlock = 0;
    double cpuShare = 0;
    LatencyReport latency;
};

Run TimedUpdate(const std::string& path, LatencyTimerUse use, const sim::Scenario& scenario) {
    sim::InstallSimulator(scenario, sim::Recording::Off);
    UpdateOptions options;
    options.access =
        MakeDeviceAccess({[](D2xxBinding& binding) { return sim::BindInProcess(binding); }});
    options.latencyTimer = use;
    TimingFrontEnd frontEnd;
    const double cpuBefore = bench::OwnCpuSeconds();
    const auto wallBefore = Clock::now();
    Run run;
    run.ok = UpdateHardware(path, frontEnd, options) == UpdateResult::Ok;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    run.cpuShare = (bench::OwnCpuSeconds() - cpuBefore) / wall;
    const double seconds =
        std::chrono::duration<double>(frontEnd.transferEnd - frontEnd.transferStart).count();
    run.bytesPerSecond = static_cast<double>(frontEnd.last.payloadBytes) / seconds;
    run.msPerBlock = seconds * 1000.0 / frontEnd.last.blocksDone;
    run.latency = frontEnd.latency;
    return run;
}

int Usage() {
    std::fprintf(stderr, "usage: update-bench [--payload N] [--runs R]   (N >= 4, R >= 1)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t payload = 60000;
    std::uint32_t runs = 3;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view option = argv[i];
        const bool ok = i + 1 < argc &&
                        ((option == "--payload" && bench::ParseCount(argv[i + 1], payload, 4)) ||
                         (option == "--runs" && bench::ParseCount(argv[i + 1], runs, 1)));
        if (!ok) {
            return Usage();
        }
    }
    const std::string flash = TOLVEX_BENCH_FLASH;
    const std::string sample = TOLVEX_BENCH_SAMPLE;
    const std::string driverDir = TOLVEX_BENCH_DRIVER_DIR;

    const auto dir = bench::FreshFolder("tolvex-update-bench");
    const auto sampleFile = [&](std::uint32_t bytes) {
        const std::string path = (dir / (std::to_string(bytes) + ".tvu")).string();
        const bench::ChildUsage made =
            bench::RunChild({sample, "--payload", std::to_string(bytes), path}, {});
        return made.ran && made.exitCode == 0 ? path : std::string();
    };
    const std::string timed = sampleFile(payload);
    const std::string small = sampleFile(64u * 1024u);
    const std::string large = sampleFile(16u * 1024u * 1024u);
    if (timed.empty() || small.empty() || large.empty()) {
        std::fprintf(stderr, "update-bench: could not write the sample files with %s\n",
                     sample.c_str());
        return 1;
    }

    // 1. The same transfer with the stock and the lowered timer, at real time.
    sim::Scenario scenario;  // the default device: 16 ms timer, real time
    std::printf(
        "Transfer of %u payload bytes (%u blocks) at real time, simulator in-process, "
        "best of %u runs:\n",
        payload, (payload + kBlockSize - 1) / kBlockSize, runs);
    Run stock;
    Run tuned;
    for (std::uint32_t i = 0; i < runs; ++i) {
        for (const LatencyTimerUse use : {LatencyTimerUse::LeaveAlone, LatencyTimerUse::Lower}) {
            const Run run = TimedUpdate(timed, use, scenario);
            if (!run.ok) {
                std::fprintf(stderr, "update-bench: an update failed\n");
                return 1;
            }
            Run& best = use == LatencyTimerUse::Lower ? tuned : stock;
            if (run.bytesPerSecond > best.bytesPerSecond) {
                best = run;
            }
        }
    }
    const auto show = [](const char* name, const Run& run, unsigned latencyMs) {
        std::printf("  %-6s %3u ms timer: %8.0f bytes/s, %6.2f ms per block, CPU %.2f %% of wall\n",
                    name, latencyMs, run.bytesPerSecond, run.msPerBlock, run.cpuShare * 100.0);
    };
    show("stock", stock, scenario.latencyMs);
    show("tuned", tuned, tuned.latency.usedMs);

    // 2. Against each other and against the line.
    const double blockMs = kBytesPerBlock * kByteMs + scenario.programMs;
    const double limit = kBlockSize / blockMs * 1000.0;
    const double ratio = tuned.bytesPerSecond / stock.bytesPerSecond;
    const double ofLimit = tuned.bytesPerSecond / limit;
    std::printf(
        "  line's limit: %u bytes per (256 x %.3f ms + %u ms programming = %.2f ms) = "
        "%.0f bytes/s\n",
        kBlockSize, kByteMs, scenario.programMs, blockMs, limit);
    std::printf("  tuned / stock: %.2f x            (target >= 2.5 x: %s)\n", ratio,
                bench::Verdict(ratio >= 2.5));
    std::printf("  tuned / limit: %.1f %%            (target >= 80 %%: %s)\n", ofLimit * 100.0,
                bench::Verdict(ofLimit >= 0.8));
    const double cpu = std::max(stock.cpuShare, tuned.cpuShare);
    std::printf("  CPU of an update: at most %.2f %% of wall (target <= 2 %%: %s)\n", cpu * 100.0,
                bench::Verdict(cpu <= 0.02));

    // 3. The program itself, with the simulator as its driver library.
    const std::pair<std::string, std::string> library{"LD_LIBRARY_PATH", driverDir};
    std::printf("\ntolvex-flash with the simulator's driver library (%s):\n", driverDir.c_str());
    const bench::ChildUsage realTime =
        bench::RunChild({flash, timed}, {library, {"TOLVEX_SIM", "timescale=1"}});
    const bench::ChildUsage smallRun =
        bench::RunChild({flash, small}, {library, {"TOLVEX_SIM", "timescale=0"}});
    const bench::ChildUsage largeRun =
        bench::RunChild({flash, large}, {library, {"TOLVEX_SIM", "timescale=0"}});
    if (realTime.exitCode != 0 || smallRun.exitCode != 0 || largeRun.exitCode != 0) {
        std::fprintf(stderr, "update-bench: tolvex-flash failed (%d, %d, %d)\n", realTime.exitCode,
                     smallRun.exitCode, largeRun.exitCode);
        return 1;
    }
    const double childCpu = realTime.cpuSeconds / realTime.wallSeconds;
    std::printf(
        "  one tuned update at real time: %.1f s, CPU %.3f s = %.2f %% of wall "
        "(target <= 2 %%: %s)\n",
        realTime.wallSeconds, realTime.cpuSeconds, childCpu * 100.0,
        bench::Verdict(childCpu <= 0.02));
    const long difference = largeRun.peakRssKiB - smallRun.peakRssKiB;
    std::printf(
        "  peak RSS: 64 KiB payload %ld KiB, 16 MiB payload %ld KiB, difference %ld KiB "
        "(target <= 1024 KiB: %s)\n",
        smallRun.peakRssKiB, largeRun.peakRssKiB, difference, bench::Verdict(difference <= 1024));

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
