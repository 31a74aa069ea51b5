#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "internal/configs/config.h"
#include "internal/observer/run_observer.h"

namespace control {
// Where requests from outside (a restart now, a reloaded configuration, the
// schedule) meet the run loop. The run loop tells it when a run or a wait
// for a restart begins and ends; the requests come from the signal listener
// and the scheduler, and end the run (through its stop source, with its
// graceful stop) or the wait. Everything is under one lock.
class RunGate {
 public:
  // What was asked while a run or a wait lasted.
  struct Taken {
    std::optional<kr::RestartKind> restart;  // the run was ended to start again at once
    std::optional<configs::Config> config;   // a reloaded configuration to use from now on
  };

  // A run begins, to be ended through `run`; a restart asked for before it
  // is done by this launch. The configuration a reload left, if any, is for
  // this launch to use.
  std::optional<configs::Config> BeginRun(std::stop_source run);
  // A wait before a restart begins; it is ended through `wait`, at once when
  // a restart is already asked for.
  void BeginWait(std::stop_source wait);
  // The run or the wait is over.
  Taken End();

  // Asks for a restart of `kind`: `announce` writes its line first, since
  // the stop's own lines follow at once. Nothing happens, and false comes
  // back, while a restart is under way already, or with `onlyWhileRunning`
  // when no run is in progress.
  bool Restart(kr::RestartKind kind, bool onlyWhileRunning, const std::function<void()>& announce);
  // A reloaded configuration for the run loop to take at its next step.
  void Offer(configs::Config config);
  // The restart asked for in this run or wait so far, which End will hand
  // over; none when none was.
  std::optional<kr::RestartKind> RestartAsked();

 private:
  enum class Phase { Between, Running, Waiting };
  std::mutex mu;
  Phase phase = Phase::Between;
  std::stop_source current;  // the run's or the wait's
  std::optional<kr::RestartKind> restart;
  std::optional<configs::Config> config;
};
}  // namespace control
