// The console host's watch on the firewall core's snapshot ("platform/firecore.tree" below
// the machine root): the stand-in core saves it after each push has settled and when the
// engine lets the core go, and each save is shown as one line:
//
//   HvSvHost: firewall core tree saved: policies "A", "B"; 14 groups, 120 rules; snapshot <file>
#pragma once

#include <cstdio>
#include <filesystem>

namespace hvsvchost {

class SnapshotWatch {
 public:
  // Watches the snapshot's folder from now on; says once on `out` when it cannot.
  SnapshotWatch(const std::filesystem::path& snapshot, std::FILE* out);
  ~SnapshotWatch();
  SnapshotWatch(const SnapshotWatch&) = delete;
  SnapshotWatch& operator=(const SnapshotWatch&) = delete;

  // Prints one line for each save since the last call (each with the tree saved last).
  void Show();

 private:
  std::filesystem::path snapshot_;
  std::FILE* out_;
  int watch_ = -1;  // the inotify descriptor
};

}  // namespace hvsvchost
