// What the event-log tests share: a database file opened directly, through the page
// codec with a given key or plain, to look into it or shape it; and a file's bytes.
#pragma once

#include "engine/eventlog/codec_vfs.h"
#include "engine/eventlog/event_log_key.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace engine_test {

class RawDatabase {
 public:
  // Through the codec with `key`; plain (the default file system) when `key` is empty.
  explicit RawDatabase(const std::filesystem::path& file, const std::string& key = kDefaultEventLogKey) {
    const char* vfs = key.empty() ? nullptr : RegisterCodecVfs();
    CCodecKeyScope scope(key.empty() ? nullptr : std::make_shared<CPageCodec>(key));
    open_ = sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  }
  ~RawDatabase() { sqlite3_close_v2(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  int OpenResult() const { return open_; }
  sqlite3* Handle() const { return db_; }
  // Runs `sql`; SQLite's result.
  int Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  // The rows of a query, each column as text ("NULL" for none); empty on failure.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row.emplace_back(text != nullptr ? text : "NULL");
      }
    }
    sqlite3_finalize(statement);
    return rows;
  }
  // The first column of the first row as a number; -1 when there is none.
  long long Number(const std::string& sql) {
    const auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? -1 : std::stoll(rows[0][0]);
  }

 private:
  sqlite3* db_ = nullptr;
  int open_ = SQLITE_ERROR;
};

inline std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace engine_test
