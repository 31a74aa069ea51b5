#include "internal/configs/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "internal/base/format.h"
#include "internal/configs/number.h"
#include "internal/control/schedule.h"
#include "internal/platform/platform.h"
#include "internal/platform/variables.h"

namespace configs {
namespace {
constexpr const char* kMsgEntry = "'%s' %s";
constexpr const char* kMsgCannotParse = "cannot parse value as '%s': %s: parsing %q: %s";
constexpr const char* kMsgUnconvertible = "expected type '%s', got unconvertible type '%s'";
constexpr const char* kMsgNotMap = "expected a map or struct, got %q";
constexpr const char* kMsgNegativeTimeout = "negative timeout %s: expected 0 (kill at once) or the seconds to wait";
constexpr const char* kMsgArgsWithoutCommand = "given without application.stop_command";
constexpr const char* kMsgNegativeMaxDelay = "negative delay %s: expected 0 (a fixed delay) or the most seconds to wait";
constexpr const char* kMsgBadVariableName = "invalid variable name: %s";
constexpr const char* kMsgRepeatedTime = "%q repeats %s";
constexpr const char* kMsgBlockTooLarge = "makes the environment block larger than %d bytes";
constexpr const char* kEnvironmentKey = "environment";
constexpr const char* kIntegerListType = "[]int64";
constexpr const char* kInvalidSyntax = "invalid syntax";
constexpr const char* kOutOfRange = "value out of range";
constexpr const char* kTextType = "string";
constexpr const char* kIntegerType = "int64";
constexpr const char* kBooleanType = "bool";
constexpr const char* kReadInteger = "ParseInt";
constexpr const char* kReadBoolean = "ParseBool";

// The name a fault gives to the type of a value found in the file.
const char* kindName(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Text: return "string";
    case Value::Kind::Int: return "int64";
    case Value::Kind::Uint: return "uint64";
    case Value::Kind::Float: return "float64";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Timestamp: return "timestamp";
    case Value::Kind::List: return "list";
    case Value::Kind::Map: return "map";
  }
  return "";
}

// Null, an empty mapping and a missing key all stand for "not given".
bool unset(const Value* value) {
  return value == nullptr || value->kind == Value::Kind::Null ||
         (value->kind == Value::Kind::Map && value->entries.empty());
}

const Value* find(const Value& map, std::string_view key) {
  for (const Entry& entry : map.entries) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

class Decoder {
 public:
  std::vector<std::string> faults;

  // A section's mapping, or nothing when it is not given or not a mapping.
  const Value* section(const Value& sections, const char* key) {
    const Value* value = find(sections, key);
    if (unset(value)) return nullptr;
    if (value->kind != Value::Kind::Map) {
      fault(key, base::Format(kMsgNotMap, {kindName(*value)}));
      return nullptr;
    }
    return value;
  }

  // Every key path a field reads, for the warnings about the others.
  std::vector<std::string>* known = nullptr;

  void text(const Value* section, const char* key, std::string& out) {
    convertText(lookup(section, key), path(key), out);
  }

  void integer(const Value* section, const char* key, std::int64_t& out) {
    const Value* value = lookup(section, key);
    out = 0;
    if (unset(value)) return;
    switch (value->kind) {
      case Value::Kind::Bool: out = value->boolValue ? 1 : 0; return;
      case Value::Kind::Float: return floatToInteger(key, *value, out);
      case Value::Kind::Int:
      case Value::Kind::Uint:
      case Value::Kind::Text: whole(*value, path(key), out); return;
      default: return unconvertible(path(key), kIntegerType, *value);
    }
  }

  // A list of exit codes, each a whole number in one of the integer forms
  // (a boolean or a fraction is no exit code), turned into the exit status
  // it stands for on this system.
  void exitCodes(const Value* section, const char* key, std::vector<std::int64_t>& out) {
    const Value* value = lookup(section, key);
    out.clear();
    if (unset(value)) return;
    if (value->kind != Value::Kind::List) return unconvertible(path(key), kIntegerListType, *value);
    for (std::size_t i = 0; i < value->items.size(); ++i) {
      const Value& item = value->items[i];
      const std::string where = element(key, i);
      const bool wholeNumber = item.kind == Value::Kind::Int || item.kind == Value::Kind::Uint ||
                               (item.kind == Value::Kind::Text && !item.text.empty());
      if (!wholeNumber) {
        unconvertible(where, kIntegerType, item);
        continue;
      }
      std::int64_t code = 0;
      if (!whole(item, where, code)) continue;
      auto [status, err] = platform::ExitStatusFromCode(code);
      if (err) {
        fault(where, err.Text());
        continue;
      }
      out.push_back(status);
    }
  }

  // Variables in the order written, their references expanded against our
  // own environment with the entries above already applied. Names keep
  // their case (the caller took the mapping out before keys were folded).
  void environment(const Value* value, std::vector<Variable>& out) {
    out.clear();
    const std::string where = path(kEnvironmentKey);
    if (known != nullptr) known->push_back(where);
    if (unset(value)) return;
    if (value->kind != Value::Kind::Map) return fault(where, base::Format(kMsgNotMap, {kindName(*value)}));
    const platform::VariableRules& rules = platform::OwnVariableRules();
    std::vector<std::string> variables = platform::OwnVariables();
    std::size_t blockBytes = platform::BlockBytes(variables);
    for (const Entry& entry : value->entries) {
      const std::string name = where + "." + entry.key;
      if (const std::string why = platform::BadVariableName(entry.key, rules); !why.empty()) {
        fault(name, base::Format(kMsgBadVariableName, {why}));
        continue;
      }
      std::optional<std::string> text;
      switch (entry.value.kind) {
        case Value::Kind::Null: break;
        case Value::Kind::List:
        case Value::Kind::Map:
          unconvertible(name, kTextType, entry.value);
          continue;
        default: {
          // A plain scalar counts as written (010 stays 010, true stays
          // true): that is what a program reading the variable expects.
          auto [expanded, err] = platform::ExpandReferences(entry.value.text, variables, rules);
          if (err) {
            fault(name, err.Text());
            continue;
          }
          text = std::move(expanded);
        }
      }
      const std::size_t nextBytes = blockBytes - platform::BlockBytesOf(variables, entry.key, rules) +
                                    (text ? entry.key.size() + 1 + text->size() + 1 : 0);
      if (nextBytes > blockBytes && nextBytes > platform::kMaxBlockBytes) {
        fault(name, base::Format(kMsgBlockTooLarge, {std::to_string(platform::kMaxBlockBytes)}));
        continue;
      }
      blockBytes = nextBytes;
      platform::SetVariable(variables, entry.key, text, rules);
      out.push_back({entry.key, std::move(text)});
    }
  }

  // `whenUnset` is what a key left out (or given as null or "") stands for.
  void boolean(const Value* section, const char* key, bool& out, bool whenUnset = false) {
    const Value* value = lookup(section, key);
    out = whenUnset;
    if (unset(value)) return;
    switch (value->kind) {
      case Value::Kind::Bool: out = value->boolValue; return;
      case Value::Kind::Int: out = value->intValue != 0; return;
      case Value::Kind::Uint: out = value->uintValue != 0; return;
      case Value::Kind::Float: out = value->floatValue != 0; return;
      case Value::Kind::Text:
        if (value->text.empty() || readBool(value->text, out) == ReadStatus::Ok) return;
        return cannotParse(key, kBooleanType, kReadBoolean, value->text, kInvalidSyntax);
      default: return unconvertible(path(key), kBooleanType, *value);
    }
  }

  void list(const Value* section, const char* key, std::vector<std::string>& out) {
    const Value* value = lookup(section, key);
    out.clear();
    if (unset(value)) return;
    switch (value->kind) {
      case Value::Kind::List:
        out.resize(value->items.size());
        for (std::size_t i = 0; i < value->items.size(); ++i) {
          convertText(&value->items[i], element(key, i), out[i]);
        }
        return;
      case Value::Kind::Text:
        // Split at every comma and trim nothing: "a, b" keeps the blank.
        if (value->text.empty()) return;
        for (std::size_t start = 0;;) {
          const std::size_t comma = value->text.find(',', start);
          out.push_back(value->text.substr(start, comma - start));
          if (comma == std::string::npos) return;
          start = comma + 1;
        }
      case Value::Kind::Map:
      case Value::Kind::Timestamp: return unconvertible(element(key, 0), kTextType, *value);
      default:
        out.emplace_back();
        return convertText(value, element(key, 0), out.back());
    }
  }

  // Times of day, in the forms of args; each is kept as written, trimmed,
  // and one that stands for the same time as an earlier one is a fault.
  void schedule(const Value* section, const char* key, std::vector<std::string>& out) {
    std::vector<std::string> texts;
    list(section, key, texts);
    out.clear();
    std::vector<control::ScheduleEntry> seen;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto parsed = control::ParseScheduleEntry(texts[i]);
      if (parsed.err) {
        fault(element(key, i), parsed.err.Text());
        continue;
      }
      control::ScheduleEntry entry = std::move(parsed.value);
      const auto same = std::find_if(seen.begin(), seen.end(), [&](const control::ScheduleEntry& earlier) {
        return earlier.weekday == entry.weekday && earlier.hour == entry.hour && earlier.minute == entry.minute;
      });
      if (same != seen.end()) {
        fault(element(key, i), base::Format(kMsgRepeatedTime, {entry.text, same->text}));
        continue;
      }
      out.push_back(entry.text);
      seen.push_back(std::move(entry));
    }
  }

  // Text naming a code page; one that this system cannot convert from is a
  // fault now rather than a surprise once the child writes.
  void encoding(const Value* section, const char* key, std::string& out) {
    text(section, key, out);
    if (out.empty()) return;
    if (const auto opened = platform::OpenTextConverter(out); opened.err) fault(path(key), opened.err.Text());
  }

  // Text naming a signal the platform can send to ask for a stop.
  void stopSignal(const Value* section, const char* key, std::string& out) {
    text(section, key, out);
    if (out.empty()) return;
    if (const auto parsed = platform::ParseStopSignal(out); parsed.err) fault(path(key), parsed.err.Text());
  }

  // A span of seconds that cannot run backwards.
  void notNegative(const char* key, std::int64_t value, const char* message) {
    if (value < 0) fault(path(key), base::Format(message, {std::to_string(value)}));
  }

  // Arguments are meaningless without the command they belong to.
  void argsNeedCommand(const char* key, const std::vector<std::string>& args, const std::string& command) {
    if (command.empty() && !args.empty()) fault(path(key), kMsgArgsWithoutCommand);
  }

  // The section key of the fields that follow.
  std::string sectionKey;

 private:
  const Value* lookup(const Value* section, const char* key) const {
    if (known != nullptr) known->push_back(path(key));
    return section == nullptr ? nullptr : find(*section, key);
  }

  std::string path(const char* key) const { return sectionKey + "." + key; }
  std::string element(const char* key, std::size_t index) const {
    return path(key) + "[" + std::to_string(index) + "]";
  }

  void fault(const std::string& where, const std::string& reason) {
    // A key path holds the file's own keys, which may hold any byte.
    faults.push_back(base::Format(kMsgEntry, {base::EscapeUnprintable(where), reason}));
  }

  void unconvertible(const std::string& where, const char* type, const Value& value) {
    fault(where, base::Format(kMsgUnconvertible, {type, kindName(value)}));
  }

  void cannotParse(const char* key, const char* type, const char* step, const std::string& text,
                   const char* reason) {
    fault(path(key), base::Format(kMsgCannotParse, {type, step, text, reason}));
  }

  // An integer, an integer beyond the signed range, or text read as one;
  // false, with the fault noted, when it does not fit or does not read.
  bool whole(const Value& value, const std::string& where, std::int64_t& out) {
    const auto failed = [&](const char* reason) {
      out = 0;
      fault(where, base::Format(kMsgCannotParse, {kIntegerType, kReadInteger, value.text, reason}));
      return false;
    };
    if (value.kind == Value::Kind::Int) {
      out = value.intValue;
      return true;
    }
    if (value.kind == Value::Kind::Uint) return failed(kOutOfRange);
    if (value.text.empty()) return true;
    const ReadStatus status = readInt64(value.text, out);
    if (status == ReadStatus::Ok) return true;
    return failed(status == ReadStatus::Range ? kOutOfRange : kInvalidSyntax);
  }

  void convertText(const Value* value, const std::string& where, std::string& out) {
    out.clear();
    if (unset(value)) return;
    switch (value->kind) {
      case Value::Kind::Text: out = value->text; return;
      case Value::Kind::Int: out = std::to_string(value->intValue); return;
      case Value::Kind::Uint: out = std::to_string(value->uintValue); return;
      case Value::Kind::Float: out = formatFloat(value->floatValue); return;
      case Value::Kind::Bool: out = value->boolValue ? "1" : "0"; return;
      default: return unconvertible(where, kTextType, *value);
    }
  }

  // Truncates toward zero; a number no signed 64-bit integer can hold is a fault.
  void floatToInteger(const char* key, const Value& value, std::int64_t& out) {
    const double number = value.floatValue;
    if (std::isnan(number)) return cannotParse(key, kIntegerType, kReadInteger, value.text, kInvalidSyntax);
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (number >= kLimit || number < -kLimit) {
      return cannotParse(key, kIntegerType, kReadInteger, value.text, kOutOfRange);
    }
    out = static_cast<std::int64_t>(number);
  }
};
}  // namespace

std::vector<std::string> decodeConfig(const Value& sections, const Value* environment, Config& config,
                                      std::vector<std::string>* known) {
  Decoder d;
  d.known = known;
  d.sectionKey = "application";
  const Value* application = d.section(sections, "application");
  d.text(application, "command", config.Application.Command);
  d.list(application, "args", config.Application.Args);
  d.text(application, "working_directory", config.Application.WorkingDirectory);
  d.text(application, "emergency_stop_command", config.Application.EmergencyStopCommand);
  d.list(application, "emergency_stop_args", config.Application.EmergencyStopArgs);
  d.boolean(application, "kill_process_tree", config.Application.KillProcessTree, true);
  d.encoding(application, "output_encoding", config.Application.OutputEncoding);
  d.integer(application, "stop_timeout", config.Application.StopTimeout);
  d.notNegative("stop_timeout", config.Application.StopTimeout, kMsgNegativeTimeout);
  d.stopSignal(application, "stop_signal", config.Application.StopSignal);
  d.text(application, "stop_command", config.Application.StopCommand);
  d.list(application, "stop_args", config.Application.StopArgs);
  d.argsNeedCommand("stop_args", config.Application.StopArgs, config.Application.StopCommand);
  d.environment(environment, config.Application.Environment);

  d.sectionKey = "restart";
  const Value* restart = d.section(sections, "restart");
  d.integer(restart, "delay", config.Restart.Delay);
  d.integer(restart, "max_restarts", config.Restart.MaxRestarts);
  d.integer(restart, "window", config.Restart.Window);
  d.integer(restart, "soft_restart_code", config.Restart.SoftRestartCode);
  d.integer(restart, "max_delay", config.Restart.MaxDelay);
  d.notNegative("max_delay", config.Restart.MaxDelay, kMsgNegativeMaxDelay);
  d.exitCodes(restart, "stop_exit_codes", config.Restart.StopExitCodes);
  d.schedule(restart, "schedule", config.Restart.Schedule);

  d.sectionKey = "health";
  const Value* health = d.section(sections, "health");
  d.text(health, "http", config.Health.Http);
  d.text(health, "tcp", config.Health.Tcp);
  d.text(health, "command", config.Health.Command);
  d.list(health, "args", config.Health.Args);
  d.integer(health, "memory_limit", config.Health.MemoryLimit);
  d.integer(health, "interval", config.Health.Interval);
  d.integer(health, "timeout", config.Health.Timeout);
  d.integer(health, "start_period", config.Health.StartPeriod);
  d.integer(health, "failures", config.Health.Failures);
  d.integer(health, "silence", config.Health.Silence);

  d.sectionKey = "logging";
  const Value* logging = d.section(sections, "logging");
  d.integer(logging, "max_size", config.Logging.MaxSize);
  d.integer(logging, "max_backups", config.Logging.MaxBackups);
  d.integer(logging, "max_age", config.Logging.MaxAge);
  d.boolean(logging, "compress", config.Logging.Compress);
  d.text(logging, "metrics_file", config.Logging.MetricsFile);
  return d.faults;
}
}  // namespace configs
