// Helpers for the tests of the file calls: files put in place and read back through
// the host, and handles closed at the end of a scope.
#pragma once

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace filetest {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using ScopedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

class FileTest : public ptxtest::MachineTest {
 protected:
  // The host file of a Windows path.
  static std::filesystem::path Host(std::u16string_view path) { return plat::HostPathOf(path).value(); }

  // Writes a file with its folders.
  static void Put(std::u16string_view path, std::string_view content = "data") {
    const auto host = Host(path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
  }
  static void MakeFolder(std::u16string_view path) { std::filesystem::create_directories(Host(path)); }

  // The content of a file; nothing when it does not exist.
  static std::optional<std::string> Content(std::u16string_view path) {
    std::ifstream in(Host(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static bool Exists(std::u16string_view path) { return std::filesystem::exists(Host(path)); }

  static ScopedHandle Open(std::u16string_view path, DWORD access, DWORD share = 0, DWORD disposition = OPEN_EXISTING,
                           DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    const std::u16string text(path);
    return ScopedHandle(CreateFileW(text.c_str(), access, share, nullptr, disposition, flags, nullptr));
  }
};

// "C:\name" as a label for failure messages.
inline std::string Text(std::u16string_view text) { return plat::Utf16ToUtf8(text); }

}  // namespace filetest
