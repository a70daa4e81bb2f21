/*
 * Splits a path into drive, directory, file name and extension, each copied into a buffer the
 * caller passes with its size. A null buffer with size 0 skips that part. Every part is first
 * found as a view into the path and copied only after each wanted part is known to fit, so a
 * failure leaves every valid wanted buffer empty.
 */
#include <win32/text/wstring.h>

#include <array>
#include <string_view>

namespace {

// One part of a split: where it goes and what it is.
struct Part {
  char16_t* buffer;
  std::size_t size;
  std::u16string_view text;
};

bool Wanted(const Part& part) { return part.buffer != nullptr; }
// A part is well formed only when buffer and size are both given or both absent.
bool Valid(const Part& part) { return (part.buffer == nullptr) == (part.size == 0); }

void Empty(std::array<Part, 4>& parts) {
  for (Part& part : parts)
    if (Valid(part) && Wanted(part)) part.buffer[0] = u'\0';
}

}  // namespace

errno_t _wsplitpath_s(const char16_t* path, char16_t* drive, std::size_t driveSize, char16_t* dir,
                      std::size_t dirSize, char16_t* fname, std::size_t fnameSize, char16_t* ext,
                      std::size_t extSize) {
  std::array<Part, 4> parts{
      Part{drive, driveSize, {}}, Part{dir, dirSize, {}}, Part{fname, fnameSize, {}}, Part{ext, extSize, {}}};
  bool valid = path != nullptr;
  for (const Part& part : parts) valid = valid && Valid(part);
  if (!valid) {
    Empty(parts);
    return EINVAL;
  }

  std::u16string_view rest(path);
  const std::size_t driveLength = rest.size() >= 2 && rest[1] == u':' ? 2 : 0;
  parts[0].text = rest.substr(0, driveLength);
  rest.remove_prefix(driveLength);
  const std::size_t lastSeparator = rest.find_last_of(u"\\/");
  const std::size_t dirLength = lastSeparator == std::u16string_view::npos ? 0 : lastSeparator + 1;
  parts[1].text = rest.substr(0, dirLength);
  rest.remove_prefix(dirLength);
  // The last dot splits name from extension: after "C:" and "\a\", "b.tar.gz" gives "b.tar" and
  // ".gz"; with no dot, substr(0, npos) makes the whole rest the name.
  const std::size_t dot = rest.rfind(u'.');
  parts[2].text = rest.substr(0, dot);
  parts[3].text = dot == std::u16string_view::npos ? std::u16string_view() : rest.substr(dot);

  for (const Part& part : parts) {
    // The test is >= because the terminator needs a slot: size 3 holds "C:" but not "abc".
    if (Wanted(part) && part.text.size() >= part.size) {
      Empty(parts);
      return ERANGE;
    }
  }
  for (const Part& part : parts) {
    if (!Wanted(part)) continue;
    part.text.copy(part.buffer, part.text.size());
    part.buffer[part.text.size()] = u'\0';
  }
  return 0;
}
