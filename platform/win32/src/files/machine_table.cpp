#include "files/machine_table.h"

#include <win32/files/machine.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace plat::detail {

std::string ReadMachineTable(std::string_view name, std::size_t maxBytes) {
  const std::filesystem::path path = plat::MachineRoot() / "platform" / name;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  std::ifstream file(path, std::ios::binary);
  if (error || !file) return {};
  // Sized by the file, not by the bound: most tables are a few lines.
  std::string text(static_cast<std::size_t>(std::min<std::uintmax_t>(size, maxBytes)), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

}  // namespace plat::detail
