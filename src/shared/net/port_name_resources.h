// Names and descriptions of well-known ports, from the resource libraries "PortName.dll"
// (names) and "Doroz.dll" (descriptions) in the product's install folder. A string's id
// is the port number.
#pragma once

#include <windows.h>

#include <string>

class CPortNameResources {
  struct Key {};  // only the process-wide instance is made

 public:
  // Loads "Doroz.dll", then "PortName.dll", from the install folder; a library that
  // cannot be loaded leaves its handle null.
  explicit CPortNameResources(Key);
  ~CPortNameResources();
  CPortNameResources(const CPortNameResources&) = delete;
  CPortNameResources& operator=(const CPortNameResources&) = delete;

  // The process-wide instance, made on first use; the libraries stay loaded until the
  // process ends.
  static CPortNameResources& Instance();

  // The name and the description of `id` (both emptied first). A description "XXX"
  // (in any case) stands for none known and becomes the localised string 20002. True
  // only when a name was found.
  bool LoadStrings(UINT id, std::u16string& name, std::u16string& description) const;
  bool HasPortName(UINT id) const;

  // Tests only: drops the instance (freeing the libraries), so that the next use loads
  // them anew.
  static void ResetForTesting();

 private:
  HMODULE m_descriptions = nullptr;  // "Doroz.dll"
  HMODULE m_names = nullptr;         // "PortName.dll"
};
