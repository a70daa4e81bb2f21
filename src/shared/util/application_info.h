// What alerts, logs and event records show of a program: its long path, file name,
// size, version, company, description and small icon, read from the program's file and
// its version resource; or, when this process cannot read the file, asked of the
// firewall service.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

class CApplicationInfo {
 public:
  // Reads the file (Load); when that found the file missing or its access denied, asks
  // the firewall service for the same information. A service that cannot be reached
  // leaves the record as read.
  CApplicationInfo(LPCWSTR path, bool wantIcon);
  // An empty record, for a read that must not ask the service (the service itself).
  CApplicationInfo() = default;
  ~CApplicationInfo();
  CApplicationInfo(const CApplicationInfo&) = delete;
  CApplicationInfo& operator=(const CApplicationInfo&) = delete;

  // The local read. The path becomes the long form of `path` when that has fewer than
  // MAX_PATH characters, else `path` itself. A path of MAX_PATH characters or more is
  // kept whole but not read (it is never cut, which could name another file), nor is a
  // path on a drive that does not exist: the record then does not exist. Otherwise, when
  // the file's attributes can be read, the record exists and takes the size, the file
  // version, "CompanyName" and "FileDescription" (else "ProductName") of the version
  // resource and, when wanted, the first small icon of the file (else the shell's icon
  // for it); the path is then kept in lower case. A file that is missing or whose access
  // is denied needs the service. True when the record exists.
  bool Load(LPCWSTR path, bool wantIcon);

  // Destroys the icon and drops the texts and the path.
  void Clear();

  const std::u16string& GetPath() const { return m_path; }
  // The part of the path after its last "\" (the whole path without one).
  std::u16string GetFileName() const;
  // The description, else the file name.
  std::u16string GetDisplayName() const;
  // Empty when the program has none.
  const std::u16string& GetDescription() const { return m_description; }
  const std::u16string& GetCompany() const { return m_company; }
  // The low 32 bits of the file's size.
  DWORD GetSize() const { return m_size; }
  // The high and low halves of the most significant 32 bits of the file version.
  DWORD GetVersionMajor() const { return m_versionMajor; }
  DWORD GetVersionMinor() const { return m_versionMinor; }
  // The small icon, owned by the record; null when none was wanted or found.
  HICON GetIcon() const { return m_icon.get(); }
  // The icon reference the service gave (only when an icon was wanted).
  const std::u16string& GetIconText() const { return m_iconText; }
  bool NeedsService() const { return m_needsService; }
  bool Exists() const { return m_exists; }

 private:
  struct IconDestroyer {
    void operator()(HICON icon) const { DestroyIcon(icon); }
  };
  using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

  void ReadFile(bool wantIcon);
  void ReadIcon();
  void AskService(bool wantIcon);

  std::u16string m_path;
  std::u16string m_description;
  std::u16string m_company;
  DWORD m_size = 0;
  DWORD m_versionMajor = 0;
  DWORD m_versionMinor = 0;
  Icon m_icon;
  bool m_needsService = false;
  bool m_exists = false;
  std::u16string m_iconText;
};

// The program's display name, long path and company for log records: with the path
// copied first, taken from the program's information when it exists; otherwise the
// display name is the localised "System" (103) for an empty path or "System", and the
// localised text for an unidentified program (104) for any other path.
void GetAppLogDisplayInfo(LPCWSTR path, std::u16string& displayName, std::u16string& outPath,
                          std::u16string& company);

// The same for alerts, except that an unidentified program other than "System" keeps
// the display name the caller had.
void GetAppAlertDisplayInfo(LPCWSTR path, std::u16string& displayName, std::u16string& outPath,
                            std::u16string& company);
