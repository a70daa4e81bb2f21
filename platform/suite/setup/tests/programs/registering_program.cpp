// A program that registers itself as the installer runs it: it adds its file name and
// arguments, then ";", to HKLM "SOFTWARE\Halvex\SetupProbe" "Order" (as the registering
// library does), and ends by its name: "Fails.exe" with exit code 5, "Hangs.exe" not at
// all (it first writes its process id to the file "Hangs.pid" of the machine root), any
// other name with 0.
#include <win32/files/machine.h>
#include <windows.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  std::string entry = name;
  for (int i = 1; i < argc; ++i) entry += std::string(" ") + argv[i];
  WCHAR order[1024] = {};
  DWORD bytes = sizeof(order);
  RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\SetupProbe", u"Order", RRF_RT_REG_SZ, nullptr, order, &bytes);
  const std::u16string text = std::u16string(order) + std::u16string(entry.begin(), entry.end()) + u";";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\SetupProbe", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return 1;
  RegSetValueExW(key, u"Order", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * 2));
  RegCloseKey(key);
  if (name == "Fails.exe") return 5;
  if (name == "Hangs.exe") {
    std::ofstream(plat::MachineRoot() / "Hangs.pid") << ::getpid() << '\n';
    for (int i = 0; i < 120; ++i) ::sleep(1);
  }
  return 0;
}
