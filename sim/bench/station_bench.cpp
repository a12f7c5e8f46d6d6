// station-bench: the production station at real time against the simulator. A benchmark, not a
// test: it takes about two and a half minutes.
//
//   station-bench [--places P] [--units N] [--payload BYTES] [--idle SECONDS] [--seed S]
//
// tolvex-flash --json --station runs as a process of its own over the simulator's driver
// library with P places (default 8) on the bus, at time scale 1; the benchmark plugs boards in
// and takes them out through the simulator's plugged file, each board a new one (plugged as
// "place:board", so with a serial number of its own), and reads the station's JSON lines:
//
// 1. Idle: nothing plugged in for SECONDS (default 20): the station's CPU time over that time.
// 2. N units (default 200), N/P per place: each place is given a new board a random 0-2 s
//    (uniform, drawn in advance from the seed) after its last one was taken out, and the board
//    is taken out as soon as the station says it passed.
//    - From plug to the first byte on the line: the plugged file written, to the worker's
//      "identify" stage on the station's output (the identify command, "XX", is the first byte
//      the update sends, right after it); median and worst.
//    - Units per hour against the bound for the same plug schedule: a station with no
//      detection delay and no start-up cost would start each update when its board is
//      plugged in, so each place would take the sum of its delays and of its updates' own
//      times (first byte to the result), and the session the longest of the places.
//    - The station's resident set after the first unit and after the last.
// 3. Eight at once (P boards plugged together): the CPU time of the station and of its
//    workers (which the station reaps) from the plug until the last has ended, over that time.
// Then SIGINT ends the station, which must exit 0 (every board passed).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/bench/process_usage.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

double Since(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return Seconds(end - start).count();
}

// The station as a child process, its standard output read line by line.
class StationProcess {
  public:
    bool Start(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& environment,
               const std::string& errorFile) {
        tolvex::bench::StartedChild started;
        if (!tolvex::bench::StartChild(argv, environment, errorFile, started)) {
            return false;
        }
        pid_ = started.pid;
        fd_ = started.output;
        return true;
    }

    // The next line within `timeout`; none when none came (or the station ended).
    std::optional<std::string> Line(std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        for (;;) {
            if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd polled{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[4096];
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // CPU seconds: the station's own, and its reaped workers'.
    bool Cpu(double& own, double& children) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            return false;
        }
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> field;
        for (std::string f; fields >> f;) {
            field.push_back(f);
        }
        // After the name: state is field 3; utime, stime, cutime, cstime are 14 to 17.
        if (field.size() < 15) {
            return false;
        }
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        own = (std::stod(field[11]) + std::stod(field[12])) / tick;
        children = (std::stod(field[13]) + std::stod(field[14])) / tick;
        // The station's own time to the nanosecond where the scheduler says it (its one
        // thread's time on a CPU): an idle station uses less than the ticks above can show.
        std::ifstream scheduled("/proc/" + std::to_string(pid_) + "/schedstat");
        if (double ns = 0; scheduled >> ns) {
            own = ns / 1e9;
        }
        return true;
    }

    long RssKiB() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stol(line.substr(6));
            }
        }
        return -1;
    }

    int Stop() {
        kill(pid_, SIGINT);
        // Whatever it still says is read and dropped, so it never blocks on a full pipe.
        while (Line(std::chrono::milliseconds(5000))) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        close(fd_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};

// A field of one of the station's JSON lines, as text: "event", "location", "stage", "result".
std::string Field(const std::string& line, std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\":\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + key.size();
    return line.substr(start, line.find('"', start) - start);
}

// The places' locations as the station names them: 0x2111 + 0x100 * place.
std::string LocationOf(std::uint32_t place) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", 0x2111u + 0x100u * place);
    return text;
}

class Bus {
  public:
    explicit Bus(std::filesystem::path file, std::uint32_t places)
        : file_(std::move(file)), boards_(places) {
        Write();
    }
    void Plug(std::uint32_t place, std::uint32_t board) {
        boards_[place] = board;
        Write();
    }
    void Pull(std::uint32_t place) {
        boards_[place].reset();
        Write();
    }

  private:
    // Whole, renamed over the old one: never read half written.
    void Write() const {
        std::string text;
        for (std::uint32_t place = 0; place < boards_.size(); ++place) {
            if (boards_[place]) {
                text += std::to_string(place) + ":" + std::to_string(*boards_[place]) + "\n";
            }
        }
        const std::filesystem::path next = file_.string() + ".next";
        std::ofstream(next, std::ios::binary | std::ios::trunc) << text;
        std::filesystem::rename(next, file_);
    }

    std::filesystem::path file_;
    std::vector<std::optional<std::uint32_t>> boards_;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: station-bench [--places P] [--units N] [--payload BYTES] "
                 "[--idle SECONDS] [--seed S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t places = 8;
    std::uint32_t units = 200;
    std::uint32_t payload = 60000;
    std::uint32_t idleSeconds = 20;
    std::uint32_t seed = 1;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view option = argv[i];
        const bool ok =
            i + 1 < argc &&
            ((option == "--places" && tolvex::bench::ParseCount(argv[i + 1], places, 1)) ||
             (option == "--units" && tolvex::bench::ParseCount(argv[i + 1], units, 1)) ||
             (option == "--payload" && tolvex::bench::ParseCount(argv[i + 1], payload, 4)) ||
             (option == "--idle" && tolvex::bench::ParseCount(argv[i + 1], idleSeconds, 1)) ||
             (option == "--seed" && tolvex::bench::ParseCount(argv[i + 1], seed, 0)));
        if (!ok || places > 16) {
            return Usage();
        }
    }
    const std::string flash = TOLVEX_BENCH_FLASH;
    const std::string sample = TOLVEX_BENCH_SAMPLE;
    const std::string driverDir = TOLVEX_BENCH_DRIVER_DIR;
    const auto dir = tolvex::bench::FreshFolder("tolvex-station-bench");
    const std::string file = (dir / "sample.tvu").string();
    const tolvex::bench::ChildUsage made =
        tolvex::bench::RunChild({sample, "--payload", std::to_string(payload), file}, {});
    if (!made.ran || made.exitCode != 0) {
        std::fprintf(stderr, "station-bench: could not write the sample file with %s\n",
                     sample.c_str());
        return 1;
    }

    Bus bus(dir / "plugged", places);
    StationProcess station;
    const std::string scenario = "devices=" + std::to_string(places) +
                                 ";bootloaders=" + std::to_string(places) +
                                 ";timescale=1;plugged=" + (dir / "plugged").string();
    if (!station.Start({flash, "--json", "--station", file},
                       {{"LD_LIBRARY_PATH", driverDir}, {"TOLVEX_SIM", scenario}},
                       (dir / "stderr.txt").string())) {
        std::fprintf(stderr, "station-bench: could not start %s\n", flash.c_str());
        return 1;
    }
    std::printf("tolvex-flash --station, %u places, %u-byte payload, real time (%s)\n", places,
                payload, driverDir.c_str());

    // 1. Idle.
    while (station.Line(std::chrono::milliseconds(1000))) {
    }
    double ownBefore = 0;
    double childrenBefore = 0;
    double ownAfter = 0;
    double childrenAfter = 0;
    auto idleStart = Clock::now();
    station.Cpu(ownBefore, childrenBefore);
    while (Since(idleStart) < idleSeconds) {
        station.Line(std::chrono::milliseconds(500));
    }
    station.Cpu(ownAfter, childrenAfter);
    const double idleShare = (ownAfter - ownBefore) / Since(idleStart);

    // 2. The units, each place its own schedule of delays drawn in advance.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> delay(0.0, 2.0);
    const std::uint32_t perPlace = units / places;
    std::vector<std::vector<double>> delays(places);
    for (auto& place : delays) {
        for (std::uint32_t i = 0; i < perPlace; ++i) {
            place.push_back(delay(random));
        }
    }
    struct Place {
        std::uint32_t done = 0;
        std::optional<Clock::time_point> nextPlug;
        std::optional<Clock::time_point> plugged;
        std::optional<Clock::time_point> firstByte;
        double bound = 0;       // the sum of delays and updates so far
        double lastPassAt = 0;  // since the run began
    };
    std::vector<Place> state(places);
    std::map<std::string, std::uint32_t> placeOf;
    for (std::uint32_t p = 0; p < places; ++p) {
        placeOf[LocationOf(p)] = p;
    }
    std::vector<double> firstByte;
    std::uint32_t board = 0;
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    long rssFirst = -1;
    long rssLast = -1;
    const auto runStart = Clock::now();
    for (std::uint32_t p = 0; p < places; ++p) {
        state[p].nextPlug =
            runStart + std::chrono::duration_cast<Clock::duration>(Seconds(delays[p][0]));
    }
    const std::uint32_t total = perPlace * places;
    while (passed + failed < total) {
        // Plug what is due; wait for the station's lines until the next plug is due.
        auto wake = Clock::now() + std::chrono::seconds(60);
        for (std::uint32_t p = 0; p < places; ++p) {
            Place& place = state[p];
            if (!place.nextPlug) {
                continue;
            }
            if (*place.nextPlug <= Clock::now()) {
                bus.Plug(p, ++board);
                place.plugged = Clock::now();
                place.firstByte.reset();
                place.nextPlug.reset();
            } else {
                wake = std::min(wake, *place.nextPlug);
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
        const std::optional<std::string> line =
            station.Line(std::max(left, std::chrono::milliseconds(0)));
        if (!line) {
            if (Clock::now() >= runStart + std::chrono::seconds(60) * perPlace) {
                std::fprintf(stderr, "station-bench: the station stopped answering\n");
                return 1;
            }
            continue;
        }
        const std::string event = Field(*line, "event");
        const auto found = placeOf.find(Field(*line, "location"));
        if (found == placeOf.end()) {
            continue;
        }
        Place& place = state[found->second];
        if (event == "stage" && Field(*line, "stage") == "identify" && place.plugged &&
            !place.firstByte) {
            place.firstByte = Clock::now();
            firstByte.push_back(Since(*place.plugged, *place.firstByte));
        } else if (event == "result" && place.plugged && place.firstByte) {
            const auto now = Clock::now();
            bus.Pull(found->second);
            (Field(*line, "result") == "ok" ? passed : failed) += 1;
            place.bound += delays[found->second][place.done] + Since(*place.firstByte, now);
            place.lastPassAt = Since(runStart, now);
            place.plugged.reset();
            if (++place.done < perPlace) {
                place.nextPlug = now + std::chrono::duration_cast<Clock::duration>(
                                           Seconds(delays[found->second][place.done]));
            }
            if (passed + failed == 1) {
                rssFirst = station.RssKiB();
            }
        }
    }
    rssLast = station.RssKiB();
    double actual = 0;
    double bound = 0;
    for (const Place& place : state) {
        actual = std::max(actual, place.lastPassAt);
        bound = std::max(bound, place.bound);
    }

    // 3. Every place at once.
    while (station.Line(std::chrono::milliseconds(1500))) {
    }
    station.Cpu(ownBefore, childrenBefore);
    const auto allStart = Clock::now();
    std::uint32_t ended = 0;
    for (std::uint32_t p = 0; p < places; ++p) {
        bus.Plug(p, ++board);
    }
    while (ended < places) {
        const std::optional<std::string> line = station.Line(std::chrono::seconds(60));
        if (!line) {
            std::fprintf(stderr, "station-bench: the station stopped answering\n");
            return 1;
        }
        if (Field(*line, "event") == "result") {
            ++ended;
            (Field(*line, "result") == "ok" ? passed : failed) += 1;
        }
    }
    // The workers end right after their result; the station reaps them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double allWall = Since(allStart);
    station.Cpu(ownAfter, childrenAfter);
    const double allOwn = ownAfter - ownBefore;
    const double allWorkers = childrenAfter - childrenBefore;
    const double allShare = (allOwn + allWorkers) / allWall;
    for (std::uint32_t p = 0; p < places; ++p) {
        bus.Pull(p);
    }
    const int code = station.Stop();

    const double median = Median(firstByte);
    const double worst =
        firstByte.empty() ? 0 : *std::max_element(firstByte.begin(), firstByte.end());
    const double perHour = total / actual * 3600.0;
    const double boundPerHour = total / bound * 3600.0;
    std::printf("  idle, nothing plugged in, %u s: CPU %.3f %% of one core (target < 0.5 %%: %s)\n",
                idleSeconds, idleShare * 100.0, tolvex::bench::Verdict(idleShare < 0.005));
    std::printf(
        "  %u units, %u per place, each plugged a random 0-2 s after the last was taken out:\n",
        total, perPlace);
    std::printf("    plug to first byte: median %.3f s, worst %.3f s (target <= 0.5 s: %s)\n",
                median, worst, tolvex::bench::Verdict(worst <= 0.5));
    std::printf(
        "    %.0f units/hour (%.1f s), the bound for the same schedule %.0f units/hour "
        "(%.1f s): %.1f %% (target >= 95 %%: %s)\n",
        perHour, actual, boundPerHour, bound, 100.0 * perHour / boundPerHour,
        tolvex::bench::Verdict(perHour >= 0.95 * boundPerHour));
    std::printf(
        "    station's resident set: %ld KiB after the first unit, %ld KiB after the last, "
        "%+ld KiB (target within 1024 KiB: %s)\n",
        rssFirst, rssLast, rssLast - rssFirst,
        tolvex::bench::Verdict(std::abs(rssLast - rssFirst) <= 1024));
    std::printf(
        "  %u boards at once: %.2f s; CPU of the station %.3f s = %.2f %% of one core, "
        "of its %u workers %.3f s; together %.2f %% (target < 5 %%: %s)\n",
        places, allWall, allOwn, 100.0 * allOwn / allWall, places, allWorkers, allShare * 100.0,
        tolvex::bench::Verdict(allShare < 0.05));
    std::printf("  %u passed, %u failed; the station exited %d (expected 0)\n", passed, failed,
                code);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return failed == 0 && code == 0 ? 0 : 1;
}
