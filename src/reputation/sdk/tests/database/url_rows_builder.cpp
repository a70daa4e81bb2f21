// The URL sections, search sites, TLDs and search words of the test database builder: texts
// in, records keyed and sorted as the lookups search them out.
#include <algorithm>
#include <array>
#include <cstring>

#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/tests/database/database_builder.h"

namespace sdktest {

namespace {

using Digest = std::array<unsigned char, 16>;

Digest DigestOfText(const std::string& text) {
  Digest digest{};
  Drel_Md5String(text.c_str(), digest.data(), digest.size());
  return digest;
}

template <class T>
void AppendValue(std::vector<unsigned char>& bytes, T value) {
  const auto at = bytes.size();
  bytes.resize(at + sizeof value);
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

bool IsExceptionRow(const UrlRow& row) { return (row.flags & ~0xEu) != 0 || row.pathId != 0; }

}  // namespace

// Rows with the same list share its number: a URL record has 12 bits for it.
std::uint32_t DatabaseBuilder::AddCategoryList(const std::vector<std::uint32_t>& list) {
  const auto [at, added] = categoryListNumbers_.emplace(list, static_cast<std::uint32_t>(categoryLists_.size()));
  if (added) categoryLists_.push_back(list);
  return at->second;
}

DatabaseBuilder& DatabaseBuilder::CategorySet(std::uint32_t width, std::uint32_t id) {
  categoryWidth_ = width;
  categorySetId_ = id;
  return *this;
}

DatabaseBuilder& DatabaseBuilder::UrlRows(const std::vector<UrlRow>& rows) {
  std::vector<std::pair<Digest, const UrlRow*>> keyed;
  for (const auto& row : rows) keyed.emplace_back(DigestOfText(row.text), &row);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<std::uint32_t> index(65537, 0);
  for (const auto& [key, row] : keyed) ++index[static_cast<std::size_t>(key[0]) * 256 + key[1] + 1];
  for (std::size_t p = 1; p < index.size(); ++p) index[p] += index[p - 1];
  std::vector<unsigned char> indexBytes;
  for (auto value : index) AppendValue(indexBytes, value);
  tables_.emplace_back(&sq_database::urlIndex, indexBytes);

  std::vector<std::vector<unsigned char>> chunks(sqsdk::kUrlDataChunks);
  std::vector<unsigned char> exceptions;
  std::vector<unsigned char> reputations;
  std::vector<unsigned char> exceptionReputations;
  for (const auto& [key, row] : keyed) {
    const std::uint32_t list = AddCategoryList(row->notRated ? std::vector<std::uint32_t>{1} : row->categories);
    auto& chunk = chunks[key[0] >> 4];
    chunk.insert(chunk.end(), key.begin() + 2, key.begin() + 8);
    reputations.push_back(static_cast<unsigned char>(row->reputation));
    if (!IsExceptionRow(*row)) {
      AppendValue(chunk, static_cast<std::uint16_t>((row->flags << 12) | list));
      continue;
    }
    AppendValue(chunk, static_cast<std::uint16_t>(0x1000));
    exceptions.insert(exceptions.end(), key.begin(), key.begin() + 12);
    AppendValue(exceptions, row->flags);
    AppendValue(exceptions, static_cast<std::uint16_t>(list));
    AppendValue(exceptions, row->pathId);
    exceptionReputations.push_back(static_cast<unsigned char>(row->reputation));
  }
  for (int c = 0; c < sqsdk::kUrlDataChunks; ++c) chunks_.emplace_back(c, chunks[c]);
  exceptionBase_ = static_cast<std::uint32_t>(reputations.size());
  reputations.insert(reputations.end(), exceptionReputations.begin(), exceptionReputations.end());
  tables_.emplace_back(&sq_database::urlException, exceptions);
  tables_.emplace_back(&sq_database::reputation, reputations);
  return *this;
}

DatabaseBuilder& DatabaseBuilder::SearchSites(const std::vector<std::pair<std::string, std::string>>& sites) {
  std::vector<std::pair<Digest, std::string>> keyed;
  for (const auto& [text, parameter] : sites) keyed.emplace_back(DigestOfText(text), parameter);
  std::sort(keyed.begin(), keyed.end());
  std::vector<unsigned char> bytes;
  for (const auto& [key, parameter] : keyed) {
    bytes.insert(bytes.end(), key.begin(), key.begin() + 12);
    std::array<unsigned char, 20> name{};
    std::memcpy(name.data(), parameter.data(), std::min(parameter.size(), name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  tables_.emplace_back(&sq_database::searchSite, bytes);
  return *this;
}

DatabaseBuilder& DatabaseBuilder::Tlds(const std::vector<std::string>& names) {
  std::vector<Digest> keys;
  for (const auto& name : names) keys.push_back(DigestOfText(name));
  std::sort(keys.begin(), keys.end());
  std::vector<unsigned char> bytes;
  for (const auto& key : keys) bytes.insert(bytes.end(), key.begin(), key.end());
  tables_.emplace_back(&sq_database::tld, bytes);
  return *this;
}

DatabaseBuilder& DatabaseBuilder::SearchWords(
    const std::vector<std::pair<std::string, std::vector<std::uint32_t>>>& words) {
  std::vector<unsigned char> bytes;
  for (const auto& [word, categories] : words) {
    const Digest key = DigestOfText(word);
    bytes.insert(bytes.end(), key.begin(), key.begin() + 12);
    AppendValue(bytes, AddCategoryList(categories));
  }
  tables_.emplace_back(&sq_database::keyword, bytes);
  return *this;
}

}  // namespace sdktest
