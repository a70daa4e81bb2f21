// What the fuzz targets of the reputation client's data files share: the input written as
// the file the client reads.
#pragma once

#include "shared/settings/enciphered_xml_file.h"

#include <win32/files/path.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ptxfuzz {

// Writes the input as the file at `path` (a Windows path below the machine root): the first
// byte chooses the rest as the whole file, or as the XML body of a well-made file. False
// when there is nothing to read (an empty input, a body the file cannot hold).
inline bool WriteDataFile(const std::u16string& path, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return false;
  const std::filesystem::path file = plat::HostPathOf(path).value();
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::filesystem::remove(file);
  if (data[0] % 2 != 0) return WriteEncipheredXmlFile(path.c_str(), rest) == ERROR_SUCCESS;
  std::ofstream(file, std::ios::binary) << rest;
  return true;
}

}  // namespace ptxfuzz
