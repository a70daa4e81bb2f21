// One request of the automated-test harness as the simulators read it: an array of
// VARIANT whose element 0 is the command number and whose further elements are the
// command's parameters. Elements are read converted to the type a command needs.
#pragma once

#include "shared/logging/logging.h"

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

// Where a simulator logs a request that carries no command.
struct MockRequestLog {
  LPCWSTR file;
  LPCWSTR function;
  LPCWSTR skipped;  // the message
};

// Runs one harness request for a simulator: without a command it is logged (level 4) and
// gives 0; else the command number is acknowledged with the response `received`
// (`respond` (id, values)), handed to `run` (command, request) and returned.
template <class Respond, class Run>
LONG RunMockRequest(const VARIANT& request, const MockRequestLog& log, INT received, Respond respond, Run run) {
  const CMockRequest elements(request);
  LONG command = 0;
  if (!elements.GetInt(0, command)) {
    ETW_LOG(4, log.file, log.function, log.skipped);
    return 0;
  }
  ATL::CComVariant number(command);
  respond(received, {&number});
  run(command, elements);
  return command;
}
