// Winnowing over MD5-hashed shingles of a normalised text.
#include "reputation/sdk/crypto/winnow.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "reputation/sdk/base/drel_ascii.h"
#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/crypto/drel_md5.h"

namespace {

// Scratch comes from fp_mmap, which allocates it with calloc, so it is released with free.
struct ScratchDeleter {
  void operator()(unsigned char* scratch) const noexcept { std::free(scratch); }
};

// Any negative descriptor makes fp_mmap use heap memory.
constexpr int kHeapScratch = -1;

// Slot arrays of `count` entries, or null.
std::unique_ptr<std::uint64_t[]> NewWinnowSlots(std::uint64_t count) noexcept {
  try {
    // The elements are left uninitialised; the catch turns an allocation failure into a null
    // result.
    return std::make_unique_for_overwrite<std::uint64_t[]>(count);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// `size` counts input bytes, `length` the characters kept in `scratch`; both slot arrays hold
// `slotCount` entries.
struct winnow_document {
  std::uint64_t size = 0;
  std::uint64_t length = 0;
  std::unique_ptr<std::uint64_t[]> fingerprint;
  std::unique_ptr<std::uint64_t[]> legend;
  std::uint32_t slotCount = 0;
  std::unique_ptr<unsigned char, ScratchDeleter> scratch;
  int descriptor = kHeapScratch;
};

extern "C" {

void winnow_md5_hash(const unsigned char* characters, size_t count, uint64_t* out_fingerprint,
                     uint64_t* out_legend) noexcept {
  Drel_Md5Context context;
  unsigned char digest[16];
  Drel_Md5Init(&context);
  // Texts beyond 4 GiB are hashed in parts.
  while (count > 0) {
    // Drel_Md5Update takes a 32-bit length, so longer inputs are fed in parts of at most
    // UINT32_MAX bytes.
    const auto part = static_cast<std::uint32_t>(std::min<size_t>(count, std::numeric_limits<std::uint32_t>::max()));
    Drel_Md5Update(&context, characters, part);
    characters += part;
    count -= part;
  }
  Drel_Md5Final(digest, &context);
  *out_fingerprint = drel::LoadLe64(digest);
  *out_legend = drel::LoadLe64(digest + 8);
}

void* fp_mmap(int descriptor, size_t size) noexcept {
  if (size == 0) {
    errno = EINVAL;
    std::fprintf(stderr, "Requested 0-byte map\n");
    return nullptr;
  }
  void* scratch = nullptr;
  // Only a negative descriptor gets memory, zero-filled by calloc.
  if (descriptor < 0)
    scratch = std::calloc(1, size);
  else
    errno = EINVAL;  // a mapped scratch has no caller
  if (scratch == nullptr) std::fprintf(stderr, "Failed to to mmap %zu bytes: error %d\n", size, errno);
  return scratch;
}

int fp_munmap(void*) noexcept { return 1; }

winnow_document* winnow_document_create(int descriptor, const void* text, uint64_t size) noexcept {
  auto document = drel::MakeNoThrow<winnow_document>();
  if (!document) {
    std::fprintf(stderr, "Failure allocating document (%s?)\n", std::strerror(errno));
    return nullptr;
  }
  document->size = size;
  document->descriptor = descriptor;
  // The size must fit size_t and a null text is accepted only for size 0. Size 0 then reaches
  // fp_mmap, which refuses it, so an empty text also gives null.
  if (size > std::numeric_limits<size_t>::max() || (size > 0 && text == nullptr)) errno = EINVAL;
  else document->scratch.reset(static_cast<unsigned char*>(fp_mmap(descriptor, static_cast<size_t>(size))));
  if (!document->scratch) {
    std::fprintf(stderr, "Failure allocating scratch (%s?)\n", std::strerror(errno));
    return nullptr;
  }
  const auto* in = static_cast<const unsigned char*>(text);
  unsigned char* out = document->scratch.get();
  std::uint64_t length = 0;
  // Input "Ab-1 c" leaves "ab1c", length 4.
  for (std::uint64_t i = 0; i < size; ++i)
    if (drel::IsAsciiLetterOrDigit(in[i])) out[length++] = drel::ToAsciiLower(in[i]);
  document->length = length;
  // The caller owns the document from here and releases it with winnow_document_destroy.
  return document.release();
}

winnow_document* winnow_document_from_text(const void* text, uint64_t size) noexcept {
  return winnow_document_create(kHeapScratch, text, size);
}

int winnow_fingerprint(winnow_document* document, uint32_t window, uint32_t shingle,
                       winnow_hash_function hash) noexcept {
  if (document == nullptr || window == 0 || shingle == 0 || hash == nullptr) return -1;
  const std::uint64_t n = document->length;
  // One slot per full window block, one for the final partial block, one for the closing zero. For
  // n = 10 and window = 4 that is 4 slots.
  const std::uint64_t slots = n / window + 2;
  if (slots > std::numeric_limits<std::uint32_t>::max()) return -1;
  // The old arrays are dropped first, so after a failed allocation slotCount is 0 and the
  // accessors return 0.
  document->legend.reset();
  document->slotCount = 0;
  document->fingerprint = NewWinnowSlots(slots);
  if (!document->fingerprint) {
    std::perror("malloc(document->fingerprint) failed");
    return -1;
  }
  document->legend = NewWinnowSlots(slots);
  if (!document->legend) {
    std::perror("malloc(document->legend) failed");
    document->fingerprint.reset();
    return -1;
  }
  document->slotCount = static_cast<std::uint32_t>(slots);
  std::uint64_t* fingerprints = document->fingerprint.get();
  std::uint64_t* legends = document->legend.get();
  const unsigned char* text = document->scratch.get();
  fingerprints[0] = legends[0] = 0;

  std::uint64_t last = 0;  // the last slot written
  // A text shorter than a shingle is hashed whole into slot 0.
  if (n < shingle) {
    hash(text, static_cast<size_t>(n), &fingerprints[0], &legends[0]);
  } else {
    // A minimum of 0 counts as none.
    std::uint64_t minimum = 0;
    std::uint64_t minimumLegend = 0;
    std::uint64_t block = 0;
    for (std::uint64_t i = 0; i < n - shingle; ++i) {
      std::uint64_t fingerprint = 0;
      std::uint64_t legend = 0;
      hash(text + i, shingle, &fingerprint, &legend);
      // The block's smallest fingerprint so far; its legend is kept alongside it.
      if (minimum == 0 || fingerprint < minimum) {
        minimum = fingerprint;
        minimumLegend = legend;
      }
      // With window 4, at i = 3 `now` becomes 1 and slot 0 receives the minimum of positions 0 to
      // 3.
      const std::uint64_t now = (i + 1) / window;
      if (now != block) {
        fingerprints[now - 1] = minimum;
        legends[now - 1] = minimumLegend;
        minimum = minimumLegend = 0;
        block = now;
      }
    }
    // The final block, possibly partial; a minimum of 0 here means no position followed the last
    // reset.
    fingerprints[block] = minimum;
    legends[block] = minimum != 0 ? minimumLegend : 0;
    last = block;
  }
  // A zero after the last written slot ends the list, as the readers expect.
  fingerprints[last + 1] = legends[last + 1] = 0;
  return 0;
}

uint64_t winnow_fingerprint_at(const winnow_document* document, uint32_t index) noexcept {
  // An index past slotCount, or a document not yet fingerprinted, yields 0.
  return document != nullptr && document->fingerprint && index < document->slotCount ? document->fingerprint[index]
                                                                                     : 0;
}

uint64_t winnow_legend_at(const winnow_document* document, uint32_t index) noexcept {
  return document != nullptr && document->legend && index < document->slotCount ? document->legend[index] : 0;
}

uint32_t winnow_slot_count(const winnow_document* document) noexcept {
  return document != nullptr ? document->slotCount : 0;
}

uint64_t winnow_document_size(const winnow_document* document) noexcept {
  return document != nullptr ? document->size : 0;
}

uint64_t winnow_document_length(const winnow_document* document) noexcept {
  return document != nullptr ? document->length : 0;
}

void winnow_document_destroy(winnow_document* document) noexcept {
  // Deleting the document frees both slot arrays and the scratch; a null document is accepted.
  std::unique_ptr<winnow_document> owned(document);
}

}  // extern "C"
