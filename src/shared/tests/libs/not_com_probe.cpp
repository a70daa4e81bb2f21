// A stand-in for the maker's plain libraries: "NotComDllGetInterface" hands out the
// object "Answer" (an int of 42) and refuses every other name with a code of its own.
#include <windows.h>

#include <cstring>

namespace {

const int kAnswer = 42;
constexpr DWORD kUnknownObject = 0xA0000042;

}  // namespace

extern "C" __attribute__((visibility("default"))) DWORD NotComDllGetInterface(const char* objectName, void** object) {
  if (std::strcmp(objectName, "Answer") != 0) return kUnknownObject;
  *object = const_cast<int*>(&kAnswer);
  return 0;
}
