#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/configs/loader.h"

namespace {
const std::string kCommand = "application:\n  command: worker.exe\n";
const std::string kHead = "ошибка парсинга конфига: decoding failed due to the following error(s):\n\n";

TEST(HealthKeys, LeftOutNoCheckIsSet) {
  const auto [config, err] = configs::loadConfigFromBytes(kCommand);
  ASSERT_FALSE(err) << err.Text();
  const auto& h = config.Health;
  EXPECT_EQ("", h.Http);
  EXPECT_EQ("", h.Tcp);
  EXPECT_EQ("", h.Command);
  EXPECT_EQ(0, h.MemoryLimit);
  EXPECT_EQ(0, h.Silence);
  EXPECT_EQ(0, h.StartPeriod);
}

TEST(HealthKeys, DefaultsFollowTheInterval) {
  const struct {
    const char* keys;
    std::int64_t interval, timeout, failures;
  } cases[] = {
      {"  tcp: localhost:80\n", 30, 5, 3},
      {"  tcp: localhost:80\n  interval: 2\n", 2, 2, 3},  // the smaller of 5 and the interval
      {"  tcp: localhost:80\n  interval: 60\n", 60, 5, 3},
      {"  tcp: localhost:80\n  interval: 10\n  timeout: 10\n  failures: 1\n", 10, 10, 1},
      {"  memory_limit: 64\n  interval: '0x10'\n", 16, 5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const auto [config, err] = configs::loadConfigFromBytes(kCommand + "health:\n" + c.keys);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(c.interval, config.Health.Interval);
    EXPECT_EQ(c.timeout, config.Health.Timeout);
    EXPECT_EQ(c.failures, config.Health.Failures);
  }
}

// A span no clock can hold is one of ten years, which works as "never".
TEST(HealthKeys, HugeSpansAreCappedAtTenYears) {
  const std::int64_t tenYears = 315360000;
  const auto [config, err] = configs::loadConfigFromBytes(
      kCommand + "health:\n  tcp: localhost:80\n  interval: 9223372036854775807\n  timeout: 9223372036854775807\n"
                 "  start_period: 9223372036854775807\n  silence: 9223372036854775807\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(tenYears, config.Health.Interval);
  EXPECT_EQ(tenYears, config.Health.Timeout);
  EXPECT_EQ(tenYears, config.Health.StartPeriod);
  EXPECT_EQ(tenYears, config.Health.Silence);
  const auto [kept, keptErr] = configs::loadConfigFromBytes(kCommand + "health:\n  silence: 315359999\n");
  ASSERT_FALSE(keptErr) << keptErr.Text();
  EXPECT_EQ(tenYears - 1, kept.Health.Silence);
}

TEST(HealthKeys, ValuesAreKeptAsWritten) {
  const std::string yaml = kCommand +
                           "Health:\n  HTTP: http://127.0.0.1:8080/health?full=1\n  tcp: '[::1]:5432'\n"
                           "  command: check.sh\n  args: a,b\n  memory_limit: 512\n  start_period: 60\n  silence: 600\n";
  const auto [config, err] = configs::loadConfigFromBytes(yaml);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ("http://127.0.0.1:8080/health?full=1", config.Health.Http);
  EXPECT_EQ("[::1]:5432", config.Health.Tcp);
  EXPECT_EQ("check.sh", config.Health.Command);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), config.Health.Args);
  EXPECT_EQ(512, config.Health.MemoryLimit);
  EXPECT_EQ(60, config.Health.StartPeriod);
  EXPECT_EQ(600, config.Health.Silence);
}

TEST(HealthKeys, BadValuesAreFaults) {
  const struct {
    const char* keys;
    const char* fault;
  } cases[] = {
      {"  http: https://example.com:443/\n",
       "'health.http' \"https://example.com:443/\": https is not supported, the check speaks plain http only"},
      {"  http: ftp://example.com:21/\n",
       "'health.http' \"ftp://example.com:21/\" is not an http:// URL: expected http://host:port/path"},
      {"  http: 127.0.0.1:8080/health\n",
       "'health.http' \"127.0.0.1:8080/health\" is not an http:// URL: expected http://host:port/path"},
      {"  http: http://user:secret@127.0.0.1:8080/\n",
       "'health.http' \"http://user:secret@127.0.0.1:8080/\": a user name or password has no place in a check's URL"},
      {"  http: http://127.0.0.1/health\n",
       "'health.http' \"http://127.0.0.1/health\" has no port: expected http://host:port/path"},
      {"  http: http://127.0.0.1:80800/\n",
       "'health.http' \"http://127.0.0.1:80800/\" has a bad port \"80800\": expected a number from 1 to 65535"},
      {"  http: http://127.0.0.1:0/\n",
       "'health.http' \"http://127.0.0.1:0/\" has a bad port \"0\": expected a number from 1 to 65535"},
      {"  http: http://:8080/\n", "'health.http' \"http://:8080/\" has no host: expected http://host:port/path"},
      {"  tcp: localhost\n", "'health.tcp' \"localhost\" has no port: expected host:port"},
      {"  tcp: 'localhost:'\n", "'health.tcp' \"localhost:\" has no port: expected host:port"},
      {"  tcp: localhost:http\n",
       "'health.tcp' \"localhost:http\" has a bad port \"http\": expected a number from 1 to 65535"},
      {"  tcp: '::1:80'\n", "'health.tcp' \"::1:80\": an IPv6 address is written [address]:port"},
      {"  tcp: localhost:80\n  interval: -1\n", "'health.interval' -1 is below 1"},
      {"  tcp: localhost:80\n  timeout: -2\n", "'health.timeout' -2 is below 1"},
      {"  command: check.sh\n  failures: -3\n", "'health.failures' -3 is below 1"},
      {"  memory_limit: 64\n  interval: -1\n", "'health.interval' -1 is below 1"},
      {"  http: http://localhost:80/\n  interval: 5\n  timeout: 6\n",
       "'health.timeout' 6 is above health.interval 5: a check must end before the next is due"},
      {"  start_period: -1\n", "'health.start_period' negative -1: expected 0 (none) or the seconds"},
      {"  silence: -10\n", "'health.silence' negative -10: expected 0 (off) or more"},
      {"  memory_limit: -64\n", "'health.memory_limit' negative -64: expected 0 (off) or more"},
      {"  args: [--quick]\n", "'health.args' given without health.command"},
      {"  interval: 5s\n", "'health.interval' cannot parse value as 'int64': ParseInt: parsing \"5s\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const auto [config, err] = configs::loadConfigFromBytes(kCommand + "health:\n" + c.keys);
    EXPECT_EQ(kHead + c.fault, err.Text());
  }
}

// Without a check of theirs the timing keys are not looked at: they change
// nothing there.
TEST(HealthKeys, TimingKeysWithoutTheirCheckAreNoFault) {
  const auto [config, err] = configs::loadConfigFromBytes(kCommand + "health:\n  interval: -1\n  timeout: -1\n  failures: -1\n");
  EXPECT_FALSE(err) << err.Text();
}

// The health faults come with the others, after those of the keys before.
TEST(HealthKeys, FaultsAreCollectedWithTheOthers) {
  const std::string yaml = kCommand + "restart:\n  delay: x\nhealth:\n  tcp: nowhere\n  silence: -1\n";
  EXPECT_EQ(kHead +
                "'restart.delay' cannot parse value as 'int64': ParseInt: parsing \"x\": invalid syntax\n"
                "'health.tcp' \"nowhere\" has no port: expected host:port\n"
                "'health.silence' negative -1: expected 0 (off) or more",
            configs::loadConfigFromBytes(yaml).err.Text());
}
}  // namespace
