/*
 * Shows each save of the snapshot as it happens. The constructor makes the snapshot's folder and
 * puts a non-blocking inotify watch on it for files moved in or closed after writing. Each Show
 * drains the queued events, counts those that name the snapshot's file, and prints one summary
 * line per save; the file is read and summarized only when there was at least one. If the watch
 * cannot be set up, watch_ stays -1 and Show does nothing.
 */
#include "snapshot_watch.h"

#include <hvxfire/snapshot_summary.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace hvsvchost {
namespace {

// A file that cannot be read gives empty text, which is summarized as it is. Example: policies A
// and B give "policies A, B", and no policies give "policies none".
std::string SummaryLine(const std::filesystem::path& snapshot) {
  std::ifstream in(snapshot, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const hvxfwctl::SnapshotSummary summary = hvxfwctl::SummarizeSnapshot(text);
  std::string policies;
  for (const auto& name : summary.policies) policies += (policies.empty() ? " " : ", ") + name;
  return "HvSvHost: firewall core tree saved: policies" + (policies.empty() ? std::string(" none") : policies) + "; " +
         std::to_string(summary.groups) + " groups, " + std::to_string(summary.rules) + " rules; snapshot " +
         snapshot.string() + "\n";
}

}  // namespace

SnapshotWatch::SnapshotWatch(const std::filesystem::path& snapshot, std::FILE* out) : snapshot_(snapshot), out_(out) {
  std::error_code ignored;
  // The folder is made first because inotify can only watch a path that exists; if making it
  // fails, that shows up as the watch failing.
  std::filesystem::create_directories(snapshot_.parent_path(), ignored);
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // IN_MOVED_TO catches a file written elsewhere and renamed into the folder, and IN_CLOSE_WRITE a
  // file written in place.
  if (watch_ >= 0 && inotify_add_watch(watch_, snapshot_.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) >= 0)
    return;
  // errno here is that of whichever inotify call failed.
  std::fprintf(out_, "HvSvHost: the firewall core's saves cannot be shown: %s\n", std::strerror(errno));
  std::fflush(out_);
  if (watch_ >= 0) close(watch_);
  watch_ = -1;
}

SnapshotWatch::~SnapshotWatch() {
  if (watch_ >= 0) close(watch_);
}

void SnapshotWatch::Show() {
  if (watch_ < 0) return;
  const std::string name = snapshot_.filename().string();
  unsigned saves = 0;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(watch_, buffer, sizeof buffer);
    // On the non-blocking descriptor, reading stops when the queue is empty, and also on any other
    // error.
    if (got <= 0) break;  // EAGAIN: nothing more for now
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events are packed one after another, each a fixed header followed by len bytes of
      // NUL-padded name. Only events for the snapshot's own name count, so other files in the
      // folder are passed over.
      if (event->len > 0 && name == event->name) ++saves;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (saves == 0) return;
  // The tree saved last, read and summarized once however many saves it stands for.
  const std::string line = SummaryLine(snapshot_);
  for (unsigned i = 0; i < saves; ++i) std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

}  // namespace hvsvchost
