// The text form of a registry hive, as kept in $PTX_ROOT/registry:
//
//   ; comment
//   [SOFTWARE\Halvex\PTX]            a key, by its path from the hive's root ([] is the root)
//   @time=134116992000000000         last write time (FILETIME ticks)
//   @class="..."                     class name, when there is one
//   @security=hex:01,00,04,80,...    self-relative security descriptor, when one was set
//   "Install Dir"=sz:"C:\\Program Files\\Halvex\\PTX"
//   ""=sz:"the default value"
//   "Count"=dword:00000005
//   "Big"=qword:0000000100000000
//   "Path"=expand_sz:"%SystemRoot%\\x"
//   "List"=multi_sz:"a","b"
//   "Blob"=hex:01,02,03               REG_BINARY
//   "Other"=hex(5):00,00,00,01        any type, or a string value that is not well formed
//
// The first line names the file's generation, a token that changes with every save, so
// that a process can tell cheaply whether another one has replaced the file.
//
// Text is UTF-8. In quotes, \\ and \" stand for themselves and \uXXXX for a control
// character or a lone surrogate. In key paths, %XX stands for '%' or a control byte and
// %uXXXX for a lone surrogate. Volatile keys are never written.
#pragma once

#include "registry/registry_tree.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat::reg {

std::string WriteHive(const Key& root, std::string_view hiveName, std::string_view generation);

// The generation named at the start of a hive's text; empty when there is none.
std::string HiveGeneration(std::string_view start);

// A hive read from its text: every line that is well formed, and where the others are.
struct HiveDamage {
  std::size_t line;  // from 1
  std::string what;
};
struct HiveText {
  std::shared_ptr<Key> root;
  std::vector<HiveDamage> damage;  // empty: the text read whole
};

// Reads a hive's text. A line that is not well formed is left out (a key line with the
// lines that belong to it) and noted; a security descriptor that does not hold together
// is kept as it is, and noted. A key name longer than 255 characters or a key deeper than
// 512 levels is not well formed.
HiveText ReadHive(std::string_view text);

}  // namespace plat::reg
