// The stand-in of the maker's installer: it sets a machine root up the way the installer
// sets up a Windows machine, from the list of built files that the build writes.
//
// It places the product's deliverables into the product's install folder (recorded as
// HKLM "SOFTWARE\Halvex\PTX" "Install Dir"), the stand-ins of the maker's outside
// components into the maker's shared folder (HKLM "Software\Halvex\Karvell"
// "szInstallDir64", 32-bit view) with the registry values each of them keeps, the stand-in
// Windows Firewall and Network List Manager into the system folder with their classes,
// records the services of the machine that the firewall service depends on as running,
// and then runs each deliverable's own registration (DllRegisterServer of a library; a
// program "X.exe" is run with "-RegServer" and must end with 0 in time), the service
// plug-in PTXSvc's last.
// Nothing else writes the registry on the product's behalf. A second run brings every file
// and value up to date in place.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ptxsetup {

inline constexpr char16_t kProductFolder[] = u"C:\\Program Files\\Halvex\\PTX";
inline constexpr char16_t kSuiteFolder[] = u"C:\\Program Files (x86)\\Halvex\\Karvell";
inline constexpr char16_t kSystemFolder[] = u"C:\\Windows\\System32";

// Where a built file goes.
enum class Place { Product, Suite, System };

// One built file.
struct Item {
  Place place = Place::Product;
  std::u16string name;          // the installed file's name ("PTXSvc.dll")
  bool selfRegistering = false;  // it registers itself once every file is in place
  std::filesystem::path built;  // the built file

  bool operator==(const Item&) const = default;
};

// The build's list: one line per item, "<product|suite|system>\t<name>\t<0|1>\t<built file>",
// the third field saying whether the item registers itself. Nothing when a line is not
// of that form.
std::optional<std::vector<Item>> ReadManifest(std::istream& in);

// Copies a built file into a folder of the machine root (made when missing) under its
// Windows name ("X.dll" is stored as the library X.so). The installed file's Windows path;
// nothing with `error` set when it cannot be copied.
std::optional<std::u16string> PlaceFile(const std::filesystem::path& built, std::u16string_view windowsFolder,
                                        std::u16string_view name, std::string& error);

struct Options {
  bool wexaHost = false;  // the module service host is in use (WEXAHOST "Enable" 1)
  // How long a program's "-RegServer" run may take (real time) before it is ended and
  // reported.
  std::chrono::seconds programRegistrationLimit{30};
};

// Installs the items into the current machine root. COM must be initialised on the
// calling thread (the registrations need it). The failures, empty when none.
std::vector<std::string> Install(const std::vector<Item>& items, const Options& options);

}  // namespace ptxsetup
