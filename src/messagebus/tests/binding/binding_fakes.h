// Fakes for the binding's tests: a library that the DLL API pretends to load, with the
// exports a test chooses, files that exist where a test says, a version resource.
#pragma once

#include "messagebus/binding/shared_library.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bindingtest {

// A module handle nobody loads.
inline HMODULE FakeModule() { return reinterpret_cast<HMODULE>(0x10000); }

// Records each path passed to loadLibrary and always returns FakeModule. Exports are resolved by
// exact name from the map, and a name that is not there gives nullptr.
class FakeDlls : public Tavin::DllAPI {
 public:
  bool loadLibrary(const std::u16string& path, HMODULE& module) override {
    loaded.push_back(path);
    module = FakeModule();
    return true;
  }
  FARPROC getProcAddress(HMODULE, const char* name) override {
    const auto found = exports.find(name);
    return found != exports.end() ? found->second : nullptr;
  }
  bool freeLibrary(HMODULE module) override {
    // Freeing FakeModule adds 1 and any other handle adds 100, so a count of exactly 1 shows one
    // free of the right handle.
    freed += module == FakeModule() ? 1 : 100;
    // onFree lets a test record the unload in the same ordered list as its other calls.
    if (onFree) onFree();
    return true;
  }
  // No module is ever reported as already loaded, so the binding has to go through loadLibrary.
  bool getModuleHandle(DWORD, LPCWSTR, HMODULE*) override { return false; }

  std::map<std::string, FARPROC> exports;
  std::vector<std::u16string> loaded;
  int freed = 0;
  std::function<void()> onFree;
};

class FakePaths : public Tavin::PathAPI {
 public:
  // A file exists only when its exact string is in files; nothing is normalised, so tests must
  // list paths exactly as the search builds them.
  bool fileExists(const std::u16string& path) override { return files.count(path) != 0; }
  std::set<std::u16string> files;
};

class FakeVersion : public Fennrock::FileVersionInfo {
 public:
  explicit FakeVersion(std::u16string version) : version_(std::move(version)) {}
  // Remembers the path it was asked for. An empty version stands for a file with no version
  // resource and makes Load fail.
  bool Load(const std::u16string& path) override {
    loadedPath = path;
    return !version_.empty();
  }
  std::u16string GetStringValue(const std::u16string& name) override {
    return name == u"FileVersion" ? version_ : std::u16string();
  }
  std::u16string loadedPath;

 private:
  std::u16string version_;
};

// A library bound through the fakes.
inline std::shared_ptr<Tavin::SharedLibrary> Bind(const Tavin::LibraryDescriptor& descriptor,
                                                  const std::shared_ptr<FakeDlls>& dlls,
                                                  const std::shared_ptr<FakePaths>& paths,
                                                  std::shared_ptr<Fennrock::FileVersionInfo> version = nullptr) {
  // The third argument is left null. The registry key is a real Fennrock::CRegKey, so values a
  // test writes under HKLM are what the binding reads.
  return std::make_shared<Tavin::SharedLibrary>(descriptor, std::make_shared<Tavin::DllLoader>(dlls), nullptr,
                                                std::make_shared<Tavin::PathSearch>(paths), std::move(version),
                                                std::make_shared<Fennrock::CRegKey>());
}

}  // namespace bindingtest
