// One request of the automated-test harness as the simulators read it: an array of
// VARIANT whose element 0 is the command number and whose further elements are the
// command's parameters. Elements are read converted to the type a command needs.
#pragma once

#include <atlbase.h>
#include <oaidl.h>
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

class CMockRequest {
 public:
  // Copies the elements of an array of VARIANT; anything else gives no element.
  explicit CMockRequest(const VARIANT& request);

  std::size_t Count() const { return m_elements.size(); }
  // The element converted; false when it is missing or does not convert.
  bool GetInt(std::size_t index, LONG& value) const;
  bool GetUInt(std::size_t index, ULONG& value) const;
  bool GetText(std::size_t index, std::u16string& value) const;

 private:
  bool Convert(std::size_t index, VARTYPE type, ATL::CComVariant& value) const;

  std::vector<ATL::CComVariant> m_elements;
};
