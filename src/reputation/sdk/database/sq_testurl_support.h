// What both database URL tests share: one lookup through the handle's hook, the child
// forms of an entry, the categories objects they fill and the texts they keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/url/sq_url_record.h"

namespace sqsdk::testurl {

struct CategoriesDeleter {
  sq_handle* handle;
  void operator()(sq_categories* categories) const noexcept;
};
using OwnedCategories = std::unique_ptr<sq_categories, CategoriesDeleter>;
// A new empty set, or null (traced with `what`) when it cannot be made.
OwnedCategories MakeCategories(sq_handle* handle, const char* what) noexcept;

// A copy of the text, or null when memory is short.
std::unique_ptr<char[]> CopyText(const char* text) noexcept;
// Hands the copy over to the attributes' text.
void HandOver(OwnedText& target, std::unique_ptr<char[]>& copy) noexcept;

// Counts above 0 and a first value other than 1.
bool HasCategories(const sq_categories* categories) noexcept;
// The scheme is empty or HTTP and the port empty or "80".
bool DefaultProtocolPort(const sq_url* url) noexcept;
bool HasCgi(const sq_url* url) noexcept;

struct Lookup {
  std::int32_t reputation = SQ_REPUTATION_UNKNOWN;
  std::uint16_t flags = 0;
  std::uint32_t pathId = 0;
  unsigned char key[16] = {};
};
// The record of the text through the handle's URL-lookup hook, into `categories`.
bool LookUp(sq_handle* handle, const char* text, std::int32_t set, sq_categories* categories, Lookup& out) noexcept;

enum class ChildForm { None, AllCgi, FirstCgi, CutCgi, Path };

struct ChildSearch {
  sq_handle* handle;
  const sq_url* url;
  std::uint32_t ratingFlags;
  std::int32_t set;
  char* text;
  std::size_t size;
  const char* testingFormat;   // trace of each child text
  const char* cgiMissFormat;   // trace of a CGI form not found
  const char* pathMissFormat;  // trace of a path form not found
  const char* pathCountFormat; // trace of the number of paths
};

struct ChildFound {
  ChildForm form = ChildForm::None;
  std::int32_t segments = 0;  // of a path form
  Lookup values;
};

// The child forms below `prefix` (CGI forms unless skipped, then path prefixes from the
// longest), each looked up into `children` until one is found; its text stays in the buffer.
ChildFound SearchChildren(const ChildSearch& search, const char* prefix, int with_scheme, int with_port,
                          sq_categories* children) noexcept;

}  // namespace sqsdk::testurl
