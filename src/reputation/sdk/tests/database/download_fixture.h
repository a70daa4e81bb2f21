// A handle, a list server on loopback, a folder for the download's target and a record that
// asks the server for a full database, on a fake clock (2026-01-01 00:00:00 UTC).
#pragma once

#include <ptxtest/fake_clock.h>
#include <ptxtest/patience.h>
#include <win32/threads/clock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/database/sq_download.h"
#include "reputation/sdk/tests/database/list_server.h"
#include "reputation/sdk/tests/net/dns_answer_table.h"
#include "reputation/sdk/tests/sdk_fixture.h"

namespace sdktest {

inline constexpr std::uint32_t kFakeNow = 1767225600;
inline constexpr std::uint32_t kDay = 86400;

// The first bytes of a full database (64 bytes) or of an update (64 bytes) created then.
inline std::string FullDatabase(std::uint32_t created) {
  std::string bytes(64, '\0');
  std::memcpy(bytes.data(), "4VRZ", 4);
  drel::StoreLe32(reinterpret_cast<unsigned char*>(bytes.data()) + 16, created);
  return bytes;
}

inline std::string UpdateDatabase(std::uint32_t created) {
  std::string bytes(64, '\0');
  std::memcpy(bytes.data(), "4URZ", 4);
  drel::StoreLe32(reinterpret_cast<unsigned char*>(bytes.data()) + 12, created);
  return bytes;
}

class DownloadTest : public SdkTest {
 protected:
  DownloadTest() {
    plat::SetClock(&clock_);
    sqsdk::SetDownloadWaitForTests(static_cast<int>(std::chrono::milliseconds(ptxtest::kPatience).count()));
    static int made = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("sq-download-" + std::to_string(getpid()) + "-" + std::to_string(++made));
    std::filesystem::create_directories(folder_);
    target_ = (folder_ / "sqdb.dat").string();
  }
  ~DownloadTest() override {
    if (handle_ != nullptr) SQ_HandleDestroy(&handle_);
    sqsdk::SetDownloadWaitForTests(0);
    plat::SetClock(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void SetUp() override {
    CreateLoggedHandle();
    ASSERT_EQ(SQ_LogLevelSet(handle_, SQ_LOG_INFO, 0x8), SQ_OK);
    info_.handle = handle_;
    std::strcpy(info_.serverHost, "127.0.0.1");
    info_.serverPort = server_.port();
    info_.databaseType = 1;
    std::strcpy(info_.osName, "Windows 10");
  }

  int Download(int type = sqsdk::kRequestFull) {
    return sq_database_download_func_default(target_.c_str(), type, &info_);
  }

  void Limits(std::uint32_t ageDays, std::uint32_t sizeKiB) {
    handle_->database->greatestAgeDays = ageDays;
    handle_->database->largestSizeKiB = sizeKiB;
  }

  static std::string Read(const std::string& path) {
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
      char buffer[65536];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
      std::fclose(file);
    }
    return bytes;
  }
  static void Write(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // The names in the target's folder.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  ptxtest::FakeClock clock_;
  DnsAnswerTable dns_;
  ScopedDnsClient scopedDns_{&dns_};
  ListServer server_;
  std::filesystem::path folder_;
  std::string target_;
  sq_download_info info_;
};

}  // namespace sdktest
