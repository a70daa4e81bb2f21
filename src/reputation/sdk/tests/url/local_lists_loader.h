// Fills a handle's local lists as a loader would: patterns in list order, custom sites and
// search keywords as tables sorted by the leading 12 bytes of their texts' MD5 digests, and
// pending entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_sdk.h"

namespace sdktest {

struct PatternSpec {
  std::uint32_t flags = 0;
  std::vector<std::uint32_t> input;
  std::string protocol;  // empty: none
  std::string domain;
  std::string port;
  std::string path;
  std::vector<std::uint32_t> output;
  std::uint32_t overrideCategories = 0;
};

struct SiteSpec {
  std::string text;
  std::vector<std::uint32_t> categories;
  std::int32_t cgiChildren = 0;
  std::int32_t pathChildren = 0;
  std::int32_t protoportChildren = 0;
  std::uint32_t mode = 0;
  std::string searchParameter;  // its digest is kept
};

struct KeywordSpec {
  std::string word;
  std::vector<std::uint32_t> categories;
};

// Replace the active list or table (the pending list for patterns when `pending`).
void LoadPatterns(sq_handle* handle, const std::vector<PatternSpec>& patterns, bool pending = false);
void LoadCustomSites(sq_handle* handle, const std::vector<SiteSpec>& sites);
void LoadCustomKeywords(sq_handle* handle, const std::vector<KeywordSpec>& keywords);
// One pending entry each.
void AddPendingSite(sq_handle* handle, const std::string& text, const std::vector<std::uint32_t>& categories);
void AddPendingKeyword(sq_handle* handle, const std::string& word);

}  // namespace sdktest
