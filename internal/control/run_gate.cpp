/*
 * Keeps the phase, the current stop source and two pending slots under one mutex. Restart and
 * Offer fill the slots, BeginRun and End empty them, and BeginWait leaves them for End.
 */
#include "internal/control/run_gate.h"

#include <utility>

namespace control {
std::optional<configs::Config> RunGate::BeginRun(std::stop_source run) {
  std::lock_guard lock(mu);
  phase = Phase::Running;
  current = std::move(run);
  restart.reset();
  // The exchange empties the slot; a plain move would leave the optional engaged and hand it out
  // again.
  return std::exchange(config, std::nullopt);
}

void RunGate::BeginWait(std::stop_source wait) {
  std::lock_guard lock(mu);
  phase = Phase::Waiting;
  current = std::move(wait);
  if (restart) current.request_stop();
}

RunGate::Taken RunGate::End() {
  std::lock_guard lock(mu);
  phase = Phase::Between;
  // A source without a state also lets go of the finished run's.
  current = std::stop_source(std::nostopstate);
  return {std::exchange(restart, std::nullopt), std::exchange(config, std::nullopt)};
}

bool RunGate::Restart(kr::RestartKind kind, bool onlyWhileRunning, const std::function<void()>& announce) {
  std::lock_guard lock(mu);
  if (restart || (onlyWhileRunning && phase != Phase::Running)) return false;
  restart = kind;
  // Runs with the lock held, so announce must not call back into the gate.
  announce();
  // Under the lock: the run cannot end, and its source cannot change, before
  // the stop has begun.
  if (phase != Phase::Between) current.request_stop();
  return true;
}

std::optional<kr::RestartKind> RunGate::RestartAsked() {
  std::lock_guard lock(mu);
  return restart;
}

void RunGate::Offer(configs::Config offered) {
  std::lock_guard lock(mu);
  config = std::move(offered);
}
}  // namespace control
