/*
 * Decides whether the process a lock file names may be believed, working only on facts and text
 * handed in. On POSIX, FlockHolder and EffectiveUid turn the kernel's text into the kind of values
 * that PosixLockFacts holds; on Windows, the file's facts are judged by IsOwnPrivateFile. A value
 * that cannot be read stays an empty optional, which equals no number, so doubt ends in refusal.
 */
#include "internal/platform/lock_trust.h"

#include <charconv>
#include <string>
#include <vector>

namespace platform {
namespace {
constexpr std::uint32_t kGroupAndOthers = 0077;

// The words are views into the line and must not outlive its text.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find_first_of(" \t");
    words.push_back(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  }
  return words;
}

// True only if the number fills the text and fits its type. On failure `value` may still have
// changed: "12x" stores 12.
template <typename Number>
bool whole(std::string_view text, Number& value, int base = 10) {
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return err == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "fe:00:5318573": the device's major and minor in hex, the inode in decimal.
bool sameFile(std::string_view where, std::uint32_t major, std::uint32_t minor, std::uint64_t inode) {
  const std::size_t first = where.find(':');
  // A missing first colon is carried on as npos, since first + 1 would wrap to 0 and search from
  // the start.
  const std::size_t second = first == std::string_view::npos ? first : where.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  std::uint32_t gotMajor = 0, gotMinor = 0;
  std::uint64_t gotInode = 0;
  return whole(where.substr(0, first), gotMajor, 16) && whole(where.substr(first + 1, second - first - 1), gotMinor, 16) &&
         whole(where.substr(second + 1), gotInode) && gotMajor == major && gotMinor == minor && gotInode == inode;
}
}  // namespace

bool TrustsLock(const PosixLockFacts& facts) {
  const PosixFileFacts& file = facts.file;
  if (!file.regular || file.links != 1 || (file.mode & kGroupAndOthers) != 0) return false;
  // Without the test for a positive id, a named 0 and a holder of 0 would match.
  if (facts.named <= 0 || facts.holder != facts.named) return false;
  return facts.holderAccount == file.owner;
}

std::optional<std::int64_t> FlockHolder(std::string_view procLocks, std::uint32_t major, std::uint32_t minor,
                                        std::uint64_t inode) {
  std::optional<std::int64_t> found;
  while (!procLocks.empty()) {
    const std::size_t feed = procLocks.find('\n');
    const std::vector<std::string_view> words = wordsOf(procLocks.substr(0, feed));
    procLocks = feed == std::string_view::npos ? std::string_view() : procLocks.substr(feed + 1);
    // "1: FLOCK  ADVISORY  WRITE 16178 fe:00:5318573 0 EOF"; a waiter's line has "->" after the number.
    if (words.size() < 6 || words[1] != "FLOCK" || words[3] != "WRITE" || !sameFile(words[5], major, minor, inode)) {
      continue;
    }
    std::int64_t pid = 0;
    // A matching line with an unusable id, or a second match, voids the whole answer instead of
    // being skipped.
    if (!whole(words[4], pid) || pid <= 0 || found) return std::nullopt;
    found = pid;
  }
  return found;
}

std::optional<std::uint32_t> EffectiveUid(std::string_view procStatus) {
  constexpr std::string_view kUid = "Uid:";
  while (!procStatus.empty()) {
    const std::size_t feed = procStatus.find('\n');
    const std::string_view line = procStatus.substr(0, feed);
    procStatus = feed == std::string_view::npos ? std::string_view() : procStatus.substr(feed + 1);
    if (!line.starts_with(kUid)) continue;
    // Real, effective, saved and file-system ids.
    const std::vector<std::string_view> ids = wordsOf(line.substr(kUid.size()));
    std::uint32_t uid = 0;
    // The effective id is the second word: "0 65534 0 0" gives 65534.
    if (ids.size() < 2 || !whole(ids[1], uid)) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

bool TrustsLock(const WindowsLockFacts& facts) {
  if (facts.named <= 0 || (facts.service && facts.servicePid != facts.named)) return false;
  if (IsOwnPrivateFile(facts.asCaller)) return true;
  if (facts.holderAccount.empty()) return false;
  // The caller may ask about a process of another account, so the same owner, DACL and link count
  // are judged again with that account in the caller's place.
  WindowsFileFacts asHolder = facts.asCaller;
  asHolder.self = facts.holderAccount;
  asHolder.account = facts.holderAccount;
  return IsOwnPrivateFile(asHolder);
}
}  // namespace platform
