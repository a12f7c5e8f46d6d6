#include "cli/station.h"

#include <algorithm>
#include <set>
#include <utility>

#include "cli/device_list.h"
#include "cli/interrupt_notice.h"
#include "cli/run_output.h"
#include "updatefile/hex_text.h"

namespace tolvex::cli {

namespace {

// What the heading shows of the file's SHA-256: enough to tell two files apart at a glance.
constexpr std::size_t kShaPrefix = 12;

// A serial number the listing gave in full.
bool Known(const std::string& serial) {
    return !serial.empty();
}

// Fills what `into` lacks from `listed`, the same board listed again.
void Complete(DeviceInfo& into, const DeviceInfo& listed) {
    into.index = listed.index;
    for (auto [field, from] :
         {std::pair{&into.serialNumber, &listed.serialNumber},
          std::pair{&into.description, &listed.description}, std::pair{&into.port, &listed.port},
          std::pair{&into.usbPath, &listed.usbPath}}) {
        if (field->empty()) {
            *field = *from;
        }
    }
}

}  // namespace

std::string PlaceOf(const DeviceInfo& device) {
    if (device.location) {
        return LocationText(*device.location);
    }
    return device.usbPath.empty() ? device.port : device.usbPath;
}

std::vector<BoardChange> BoardsOnTheBus::Update(const std::vector<DeviceInfo>& listed) {
    std::vector<BoardChange> changes;
    std::set<std::string> seen;
    bool whole = true;
    for (const DeviceInfo& device : listed) {
        const std::string place = PlaceOf(device);
        if (place.empty()) {
            whole = false;
            continue;
        }
        if (!seen.insert(place).second) {
            continue;  // a place listed twice is one place
        }
        const auto it = boards_.find(place);
        if (it == boards_.end()) {
            boards_[place] = Board{device, 0};
            changes.push_back(BoardChange{BoardChange::Kind::Arrived, place, device});
            continue;
        }
        Board& board = it->second;
        if (Known(board.device.serialNumber) && Known(device.serialNumber) &&
            board.device.serialNumber != device.serialNumber) {
            changes.push_back(BoardChange{BoardChange::Kind::Left, place, board.device});
            board = Board{device, 0};
            changes.push_back(BoardChange{BoardChange::Kind::Arrived, place, device});
            continue;
        }
        board.missed = 0;
        Complete(board.device, device);
    }
    if (!whole) {
        return changes;
    }
    for (auto it = boards_.begin(); it != boards_.end();) {
        if (seen.count(it->first) == 0 && ++it->second.missed >= kListingsToLeave) {
            changes.push_back(BoardChange{BoardChange::Kind::Left, it->first, it->second.device});
            it = boards_.erase(it);
        } else {
            ++it;
        }
    }
    return changes;
}

Station::Station(std::ostream& out, std::ostream& err, StationConfig config, StartWorker start)
    : err_(err), config_(std::move(config)), start_(std::move(start)) {
    if (!config_.clock) {
        config_.clock = MonotonicMilliseconds;
    }
    startStamp_ = Now();
    // The one place the output mode is chosen.
    if (config_.json) {
        output_ = MakeDevicesJson(
            out, err, rows_, [this] { return static_cast<double>(Now() - startStamp_) / 1000.0; });
    } else if (config_.terminal) {
        output_ = MakeDevicesTerminal(out, err, rows_, config_.width);
    } else {
        output_ = MakeDevicesLog(out, err, rows_);
    }
    output_->Heading(Heading());
}

std::uint32_t Station::Now() const {
    return config_.clock();
}

std::size_t Station::RowOf(const std::string& place) {
    const auto it = rowOfPlace_.find(place);
    if (it != rowOfPlace_.end()) {
        return it->second;
    }
    DeviceRow row;
    row.label = place;
    row.summary = "waiting";
    rows_.push_back(std::move(row));
    places_.emplace_back();
    rowOfPlace_[place] = rows_.size() - 1;
    return rows_.size() - 1;
}

void Station::OnListing(const std::vector<DeviceInfo>& listed) {
    for (const BoardChange& change : boards_.Update(listed)) {
        const std::size_t row = RowOf(change.place);
        if (change.kind == BoardChange::Kind::Arrived) {
            Arrive(row, change.board);
        } else {
            Leave(row, change.board);
        }
    }
}

void Station::Arrive(std::size_t row, const DeviceInfo& board) {
    Place& place = places_[row];
    place.present = true;
    if (!firstArrival_) {
        firstArrival_ = Now();
    }
    if (!taking_) {
        rows_[row].summary = "not taken: the station is stopping";
    } else if (place.worker) {
        // The board before it was taken out during its update, which has yet to end.
        place.next = board;
    } else {
        StartUpdate(row, board);
    }
    output_->Arrived(row, board);
}

void Station::Leave(std::size_t row, const DeviceInfo& board) {
    Place& place = places_[row];
    place.present = false;
    place.next.reset();
    DeviceRow& shown = rows_[row];
    // A board that failed stays shown as failed until the next one comes; one that passed
    // leaves its place waiting. One taken out during its update fails, which its worker says.
    if (!place.worker && shown.outcome != DeviceRow::Outcome::Failed &&
        shown.outcome != DeviceRow::Outcome::Stopped) {
        shown.summary = "waiting";
    }
    output_->Left(row, board);
}

void Station::StartUpdate(std::size_t row, const DeviceInfo& board) {
    DeviceRow& shown = rows_[row];
    DeviceRow fresh;
    fresh.label = shown.label;
    fresh.device = board;
    fresh.summary = "starting";
    shown = std::move(fresh);
    Place& place = places_[row];
    place.starting = true;
    place.startStamp = Now();
    const std::size_t worker = start_(board);
    place.worker = worker;
    rowOfWorker_[worker] = row;
}

void Station::StopTaking() {
    if (!taking_) {
        return;
    }
    taking_ = false;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (places_[row].next) {
            places_[row].next.reset();
            rows_[row].summary = "not taken: the station is stopping";
        }
    }
    output_->Note(StationStopNotice(Updating()));
    output_->Heading(Heading());
}

void Station::OnWorkerLine(std::size_t worker, std::string_view line) {
    const auto it = rowOfWorker_.find(worker);
    if (it == rowOfWorker_.end()) {
        return;
    }
    const std::size_t row = it->second;
    RunEvent event;
    if (!ReadWorkerLine(rows_[row], line, event)) {
        // The worker's own words outside JSON: its stop notice, or a failure to start.
        if (!line.empty()) {
            output_->Words(row, line);
        }
        return;
    }
    // "starting" until the update shows its status (the erase) or ends.
    Place& place = places_[row];
    if (place.starting && (rows_[row].line.statusVisible || event.kind == RunEventKind::Result)) {
        place.starting = false;
        rows_[row].summary.clear();
    }
    output_->Event(row, event, line);
}

void Station::OnWorkerEnded(std::size_t worker, const WorkerEnd& end) {
    const auto it = rowOfWorker_.find(worker);
    if (it == rowOfWorker_.end()) {
        return;
    }
    const std::size_t row = it->second;
    rowOfWorker_.erase(it);
    Place& place = places_[row];
    place.worker.reset();
    place.starting = false;
    DeviceRow& shown = rows_[row];
    EndRow(shown, end, Now() - place.startStamp);
    switch (shown.outcome) {
        case DeviceRow::Outcome::Ok:
            ++passed_;
            shown.summary = place.present && !place.next ? "passed in " + ElapsedText(shown.ms)
                                                         : std::string("waiting");
            break;
        case DeviceRow::Outcome::Stopped:
            ++stopped_;
            shown.summary = "stopped: " + shown.message;
            break;
        case DeviceRow::Outcome::Running:
        case DeviceRow::Outcome::Failed:
            ++failed_;
            shown.summary = "FAILED: " + shown.message;
            break;
    }
    done_.push_back(ResultLineOf(shown));
    output_->Ended(row);
    if (place.next) {
        const DeviceInfo board = *place.next;
        place.next.reset();
        if (taking_) {
            StartUpdate(row, board);
        }
    }
    output_->Heading(Heading());
}

std::string Station::Heading() const {
    std::string heading = "Station: " + config_.file + "  SHA-256 " +
                          config_.sha256.substr(0, kShaPrefix) + "  passed " +
                          std::to_string(passed_) + "  failed " + std::to_string(failed_);
    // Units per hour since the first board came: the time the station waited for its first
    // board is no measure of the line.
    if (firstArrival_ && passed_ > 0) {
        const std::uint32_t ms = std::max<std::uint32_t>(Now() - *firstArrival_, 1);
        heading += "  " + std::to_string(passed_ * 3600000u / ms) + " units/hour";
    }
    if (!taking_) {
        heading += "  (stopping)";
    }
    return heading;
}

void Station::Refresh() {
    output_->Heading(Heading());
}

int Station::Finish(bool stopRequested, StopCause cause) {
    std::ostream& table = output_->Table();
    table << '\n'
          << "Station: " << config_.file << ": " << passed_ << " passed, " << failed_ << " failed";
    if (stopped_ > 0) {
        table << ", " << stopped_ << " stopped";
    }
    table << " in " << ElapsedText(Now() - startStamp_) << '\n';
    WriteResultTable(table, done_);
    return ResultsExitCode(err_, stopRequested, cause, stopped_ > 0, failed_ == 0 && stopped_ == 0);
}

void Station::Note(std::string_view text) {
    output_->Note(text);
}

int RunStation(const CliOptions& options, const CliSystem& system) {
    std::ostream& out = *system.out;
    std::ostream& err = *system.err;
    // As in a single update, the file's own checks come before any device is touched; the
    // workers take what the check found and read the file only to send it.
    EarlyEnd end;
    FileCheck checked;
    if (!CheckFileForRun(options, checked, end)) {
        return EndEarly(out, err, options.json, end);
    }
    // The devices may not be there yet: the serial layer stands in for a driver that does not
    // load even while it lists no port.
    std::unique_ptr<DeviceOpener> access;
    if (!OpenAccessForRun(options, system, true, access, end)) {
        return EndEarly(out, err, options.json, end);
    }
    if (system.interruptPlanForStation) {
        system.interruptPlanForStation();
    }
    if (system.installInterruptHandler) {
        system.installInterruptHandler();
    }
    const MillisecondClock clock = system.clock ? system.clock : MonotonicMilliseconds;
    StationConfig config;
    config.json = options.json;
    config.terminal = !options.json && system.stdoutIsTerminal && system.prepareCursorControl &&
                      system.prepareCursorControl();
    config.width = system.terminalWidth;
    config.clock = clock;
    config.file = options.file;
    config.sha256 = HexText(checked.sha256);

    WorkerPool pool(system.programPath);
    Station station(out, err, config, [&](const DeviceInfo& board) {
        return pool.Start({WorkerArguments(board, options, checked)});
    });
    // One hold while any board is being updated; a station waiting for boards lets the
    // computer sleep (-v says how it is held).
    desktop::AwakeWhileWorking awake(system.keepAwake, AwakeReport(options, station));
    const auto stops = [&system]() -> int {
        if (system.interruptRequests) {
            return system.interruptRequests();
        }
        return system.interruptRequested && system.interruptRequested() ? 1 : 0;
    };
    const auto period = static_cast<std::uint32_t>(kStationListingPeriod.count());
    std::uint32_t nextListing = clock();
    std::vector<DeviceInfo> listed;
    for (;;) {
        if (station.Taking() && stops() > 0) {
            station.StopTaking();
        }
        if (!station.Taking() && station.Updating() == 0 && pool.Running() == 0) {
            break;
        }
        std::uint32_t now = clock();
        if (static_cast<std::int32_t>(now - nextListing) >= 0) {
            // A listing that failed says nothing of the boards: the next one will.
            if (access->ListDevices(listed)) {
                station.OnListing(listed);
            }
            station.Refresh();
            // A steady rate, not one that drifts with the time a listing takes; a station that
            // fell behind (a suspended machine) starts afresh from now.
            nextListing += period;
            now = clock();
            if (static_cast<std::int32_t>(now - nextListing) >= 0) {
                nextListing = now + period;
            }
        }
        // Told the workers now running, those just started and those just ended alike.
        awake.Working(pool.Running());
        pool.Wait(station, std::chrono::milliseconds(nextListing - now));
    }
    const bool stopped = stops() > 0;
    return station.Finish(stopped,
                          system.interruptCause ? system.interruptCause() : StopCause::Interrupt);
}

}  // namespace tolvex::cli
