// Plays the input as a list server's answer on a socket pair into a download's target: the
// first two bytes choose the age and size limits. The download ends with a known result and
// status, and unless it completed the earlier target is untouched and no temporary file is
// left beside it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/database/sq_download.h"
#include "reputation/sdk/database/sq_download_target.h"

namespace {

constexpr std::size_t kLargestAnswer = 96 * 1024;  // within what a socket pair holds
constexpr char kEarlier[] = "the earlier database";

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Setup {
  Setup() {
    Check(SQ_Init() == SQ_OK);
    Check(SQ_HandleCreate(&handle, "serial-1", "client-1", "Product", "1.0") == SQ_OK);
    SQ_LogLevelSet(handle, 1, SQ_LOG_AREAS_ALL);
    sqsdk::SetDownloadWaitForTests(50);
    folder = std::filesystem::temp_directory_path() / ("receive-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    target = (folder / "db").string();
  }
  ~Setup() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  sq_handle* handle = nullptr;
  std::filesystem::path folder;
  std::string target;
};

std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
    std::fclose(file);
  }
  return bytes;
}

std::uint32_t Limit(std::uint8_t selector, const std::uint32_t (&choices)[5]) { return choices[selector % 5]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (size < 2 || size - 2 > kLargestAnswer) return 0;
  const std::uint32_t ageDays = Limit(data[0], {0xFFFFFFFF, 0, 1, 30, 4194304});
  const std::uint32_t sizeKiB = Limit(data[1], {0xFFFFFFFF, 0, 1, 64, 4194304});
  {
    FILE* file = std::fopen(setup.target.c_str(), "wb");
    Check(file != nullptr);
    std::fwrite(kEarlier, 1, sizeof kEarlier - 1, file);
    std::fclose(file);
  }
  int ends[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
  Check(static_cast<std::size_t>(write(ends[1], data + 2, size - 2)) == size - 2 || size == 2);
  close(ends[1]);

  sq_download_info info;
  info.handle = setup.handle;
  std::strcpy(info.key, "serial-1");
  sqsdk::DownloadTarget target;
  Check(target.Open(setup.target.c_str()));
  const int result = sqsdk::ReceiveIntoTarget(&info, ageDays, sizeKiB, ends[0], &target, setup.target.c_str());
  close(ends[0]);

  Check(result == 1 || result == 0 || result == 255 || result == 254 || result == 7);
  Check(info.downloadStatus <= 10);
  if (result != 1) Check(ReadAll(setup.target) == kEarlier);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(setup.folder)) ++files;
  Check(files == 1);
  return 0;
}
