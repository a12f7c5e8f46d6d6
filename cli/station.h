// The production station (--station FILE): the file checked once, then every board updated as
// it is plugged in, several at the same time, each by a worker process of its own as --all
// runs them (cli/workers.h), shown through the output sinks of several devices
// (cli/devices_output.h). The bus is listed a few times a second through the access layer; a
// board is known by its place on the bus and its serial number, and is updated once per plug.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/devices_output.h"
#include "cli/exit_codes.h"
#include "cli/workers.h"
#include "update/progress.h"

namespace tolvex::cli {

// How often the station lists the bus: a board waits at most this long to be seen.
inline constexpr std::chrono::milliseconds kStationListingPeriod{250};

// Runs the station until it is stopped. Returns 0 when every board updated during the session
// passed, the stop's code when a second stop cut an update short, else 19; or, before it
// waits for any board, the code of what went wrong (the file, the driver).
int RunStation(const CliOptions& options, const CliSystem& system);

// A listed device's place on the bus: its location id ("0x2111"); on a port-based layer, the
// port's USB path ("1-1.4:1.0"), else its port. Empty when the listing said none of these.
std::string PlaceOf(const DeviceInfo& device);

// A board that came into a place, or left it.
struct BoardChange {
    enum class Kind { Arrived, Left };
    Kind kind = Kind::Arrived;
    std::string place;
    DeviceInfo board;  // as listed now (Arrived), or as last listed (Left)
};

// Which board is in which place, from one listing of the bus to the next.
//
// A place listing another serial number holds another board: the one before left and the new
// one arrived, even when the listings never missed the place. A board leaves only when its
// place is missing from kListingsToLeave whole listings in a row: a listing that misses a
// device for a moment must not make the board a new plug and update it twice. A listing that
// holds a device of unknown place, or says no serial number for a board it knew by one (a
// driver may say none for a device another process has open), concludes nothing of the board
// being gone or replaced.
class BoardsOnTheBus {
  public:
    static constexpr int kListingsToLeave = 2;

    std::vector<BoardChange> Update(const std::vector<DeviceInfo>& listed);

  private:
    struct Board {
        DeviceInfo device;
        int missed = 0;  // whole listings in a row without the place
    };
    std::map<std::string, Board> boards_;
};

struct StationConfig {
    bool terminal = false;   // one line per place, redrawn in place, under a heading
    bool json = false;       // the workers' JSON lines passed on, with device-arrived/-left
    std::size_t width = 0;   // terminal columns; 0 when unknown
    MillisecondClock clock;  // empty: MonotonicMilliseconds
    std::string file;        // the update file, as given
    std::string sha256;      // its SHA-256 as checked, in hex
};

// The station's side of its boards: a row per place, what the workers say, the counts, and the
// summary at the end. Starting a worker is its caller's (a WorkerPool in RunStation).
class Station final : public WorkerListener {
  public:
    // Starts the update of `board`; returns the worker's number.
    using StartWorker = std::function<std::size_t(const DeviceInfo& board)>;

    Station(std::ostream& out, std::ostream& err, StationConfig config, StartWorker start);
    // Its output reads its rows in place, so it stays where it was made.
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // One listing of the bus: a board that arrived is updated at once (after the update of the
    // board before it in that place has ended), unless the station is stopping.
    void OnListing(const std::vector<DeviceInfo>& listed);
    // The first stop: no new board is taken; says how many are still being updated.
    void StopTaking();
    bool Taking() const { return taking_; }
    // Boards whose update has not ended yet.
    std::size_t Updating() const { return rowOfWorker_.size(); }
    // The heading's figures as time goes on (units per hour).
    void Refresh();

    void OnWorkerLine(std::size_t worker, std::string_view line) override;
    void OnWorkerEnded(std::size_t worker, const WorkerEnd& end) override;

    // Once no board is being updated: the summary, and the exit code.
    int Finish(bool stopRequested, StopCause cause);
    // A line of the station's own (its diagnostics), shown above the places' lines.
    void Note(std::string_view text);

  private:
    // What the station keeps of a place beside its row.
    struct Place {
        std::optional<std::size_t> worker;  // the update under way there
        bool starting = false;              // it has shown nothing yet
        std::uint32_t startStamp = 0;
        bool present = false;            // a board is in the place now
        std::optional<DeviceInfo> next;  // came while the last board's update still ran
    };

    std::uint32_t Now() const;
    std::size_t RowOf(const std::string& place);
    void Arrive(std::size_t row, const DeviceInfo& board);
    void Leave(std::size_t row, const DeviceInfo& board);
    void StartUpdate(std::size_t row, const DeviceInfo& board);
    std::string Heading() const;

    std::ostream& err_;
    StationConfig config_;
    StartWorker start_;
    std::uint32_t startStamp_ = 0;
    std::optional<std::uint32_t> firstArrival_;
    BoardsOnTheBus boards_;
    std::vector<DeviceRow> rows_;  // one per place, in the order the places were first seen
    std::vector<Place> places_;    // beside rows_
    std::map<std::string, std::size_t> rowOfPlace_;
    std::map<std::size_t, std::size_t> rowOfWorker_;  // the updates under way
    std::vector<ResultLine> done_;                    // every board's result, in order
    std::size_t passed_ = 0;
    std::size_t failed_ = 0;
    std::size_t stopped_ = 0;
    bool taking_ = true;
    std::unique_ptr<DevicesOutput> output_;  // the one sink of the mode chosen
};

}  // namespace tolvex::cli
