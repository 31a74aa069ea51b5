#pragma once
#include <cstdint>
#include <span>

#include "internal/platform/service.h"

// The events korvalen writes to the system's event log as a service, each
// with a code of its own that monitoring can alert on. Their texts live in
// messages.mc, compiled into korvalen.exe, whose IDs must match this table.
namespace eventlog {

enum class Event {
  ServiceStarted,
  StoppedOnRequest,
  StoppedAfterEmergencyStop,
  StoppedByExitCode,
  ChildEnded,
  ChildLost,
  RestartLimit,
  EmergencyStopDone,
  EmergencyStopFailed,
  ConfigRefused,
  RightsRefused,
  RightsUnread,
  LogFailing,
  LogRecovered,
  HealthRestart,
  OperatorRestart,
  Reload,
  ScheduledRestart,
  EventsLeftOut,
};

struct EventInfo {
  Event event;
  std::uint16_t code;  // what Event Viewer shows as the event ID
  platform::EventLevel level;
  int inserts;  // %1..%n in its text
};

// Every event, in the order of the enumeration.
std::span<const EventInfo> AllEvents();
const EventInfo& Info(Event event);

// The message's full ID in the table: the severity in the top two bits, as
// the message compiler sets them, the code in the low 16.
std::uint32_t MessageId(const EventInfo& info);

}  // namespace eventlog
