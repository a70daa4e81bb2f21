// What tells a settings file apart from its earlier states without reading it whole: its
// size, its last write time and its header, which holds the digest of the whole body
// (a file rewritten with other settings differs in it, whatever its time and size).
#pragma once

#include "shared/settings/xml_file_image.h"

#include <windows.h>

#include <array>

struct SettingsFileStamp {
  bool exists = false;
  ULONGLONG size = 0;
  ULONGLONG lastWrite = 0;  // FILETIME units
  std::array<BYTE, kXmlFileHeaderSize> header{};

  bool operator==(const SettingsFileStamp&) const = default;
};

// The stamp of the file at `path`; one that does not exist, or cannot be opened or read,
// has `exists` false and nothing else set.
SettingsFileStamp StampSettingsFile(const WCHAR* path);
