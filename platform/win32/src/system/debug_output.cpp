/*
 * Sends OutputDebugString text to one replaceable sink, converting ANSI text to UTF-16 first. The
 * state is never destroyed, and one mutex serialises each delivery against replacing the sink.
 * Text sent while no sink is set is dropped.
 */
#include <win32/system/debug_output.h>
#include <win32/base/no_destructor.h>

#include <win32/text/codepage.h>

#include <mutex>
#include <utility>

namespace plat {
namespace {

struct DebugOutputState {
  std::mutex lock;
  DebugOutputSink sink;
};

DebugOutputState& DebugOutput() {
  static NoDestructor<DebugOutputState> state;
  return state.get();
}

void Emit(std::u16string_view text) {
  auto& s = DebugOutput();
  std::lock_guard guard(s.lock);  // one text at a time, whole
  if (s.sink) s.sink(text);
}

}  // namespace

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  auto& s = DebugOutput();
  std::lock_guard guard(s.lock);
  // Returns the previous sink, which may be empty.
  return std::exchange(s.sink, std::move(sink));
}

}  // namespace plat

void OutputDebugStringW(LPCWSTR text) {
  if (text != nullptr) plat::Emit(text);
}

void OutputDebugStringA(LPCSTR text) {
  if (text != nullptr) plat::Emit(plat::MultiByteToWide(text));
}
