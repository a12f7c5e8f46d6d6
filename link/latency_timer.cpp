#include "link/latency_timer.h"

namespace tolvex {

LatencyReport LowerLatencyTimer(const LatencyTimerCalls& calls) {
    LatencyReport report;
    std::uint8_t stock = 0;
    report.status = calls.read(stock);
    if (report.status != 0 || stock == 0) {
        report.outcome = LatencyReport::Outcome::ReadFailed;
        return report;
    }
    report.stockMs = stock;
    report.usedMs = stock;
    report.outcome = LatencyReport::Outcome::AlreadyLowest;
    for (const std::uint8_t ms : kLowLatencyMs) {
        if (ms >= stock) {
            break;
        }
        report.status = calls.set(ms);
        if (report.status == 0) {
            report.outcome = LatencyReport::Outcome::Lowered;
            report.usedMs = ms;
            return report;
        }
        report.outcome = LatencyReport::Outcome::Refused;
    }
    return report;
}

}  // namespace tolvex
