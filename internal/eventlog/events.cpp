/*
 * Maps each event to its code, level and number of inserts through one constant table. Info finds
 * a row by the event's enumeration value, and MessageId builds the full ID from that row's level
 * and code. AllEvents gives a view of the same table, whose storage is static, so the view stays
 * valid.
 */
#include "internal/eventlog/events.h"

namespace eventlog {
namespace {
using platform::EventLevel;

// Rows stand in the order of the enumeration because Info uses the event's value as the index; a
// row out of place would give another event's code and level.
constexpr EventInfo kEvents[] = {
    {Event::ServiceStarted, 1, EventLevel::Information, 2},
    {Event::StoppedOnRequest, 2, EventLevel::Information, 0},
    {Event::StoppedAfterEmergencyStop, 3, EventLevel::Error, 1},
    {Event::StoppedByExitCode, 4, EventLevel::Information, 1},
    {Event::ChildEnded, 10, EventLevel::Warning, 3},
    {Event::ChildLost, 11, EventLevel::Warning, 2},
    {Event::RestartLimit, 20, EventLevel::Error, 2},
    {Event::EmergencyStopDone, 21, EventLevel::Error, 1},
    {Event::EmergencyStopFailed, 22, EventLevel::Error, 2},
    {Event::ConfigRefused, 30, EventLevel::Error, 2},
    {Event::RightsRefused, 31, EventLevel::Error, 1},
    {Event::RightsUnread, 32, EventLevel::Error, 1},
    {Event::LogFailing, 40, EventLevel::Warning, 1},
    {Event::LogRecovered, 41, EventLevel::Information, 2},
    {Event::HealthRestart, 50, EventLevel::Warning, 2},
    {Event::OperatorRestart, 51, EventLevel::Information, 0},
    {Event::Reload, 52, EventLevel::Information, 3},
    {Event::ScheduledRestart, 53, EventLevel::Information, 0},
    {Event::EventsLeftOut, 90, EventLevel::Warning, 2},
};
}  // namespace

std::span<const EventInfo> AllEvents() { return kEvents; }

const EventInfo& Info(Event event) { return kEvents[static_cast<int>(event)]; }

std::uint32_t MessageId(const EventInfo& info) {
  // Informational 1, warning 2, error 3.
  const std::uint32_t severity = info.level == platform::EventLevel::Information ? 1
                                 : info.level == platform::EventLevel::Warning   ? 2
                                                                                 : 3;
  // A warning with code 10 gives 2 << 30 | 10, which is 0x8000000A.
  return severity << 30 | info.code;
}
}  // namespace eventlog
