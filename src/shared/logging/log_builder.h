// Chooses and builds the process's logger: the file logger when the identity asks for
// mechanism 1 or the scrambled "Logging Mechanism" value is 1, the ETW logger otherwise.
#pragma once

#include "shared/logging/logging_if.h"
#include "shared/registry/reg_key.h"

#include <windows.h>

#include <memory>

namespace ETWLogging {

class CLogBuilderIf {
 public:
  virtual ~CLogBuilderIf() = default;
  virtual bool BuildDefault(LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism,
                            std::unique_ptr<CLoggingIf>& logger, Fennrock::CRegKey* key) = 0;
};

class CLogBuilderIf_ex : public CLogBuilderIf {
 public:
  virtual bool Build(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism,
                     std::unique_ptr<CLoggingIf>& logger, Fennrock::CRegKey* key) = 0;
};

class CDefaultLogBuilder final : public CLogBuilderIf_ex {
 public:
  // The process-wide builder, made on first use and kept.
  static CDefaultLogBuilder& Instance();

  // Build without an application name.
  bool BuildDefault(LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism, std::unique_ptr<CLoggingIf>& logger,
                    Fennrock::CRegKey* key) override;
  // Builds and initialises the chosen logger into `logger`, with one reference taken.
  // "Logging Mechanism" is read from `key` when given, else from HKLM
  // "SOFTWARE\Halvex\Logging" as a scrambled key (the ETW logger when that key cannot
  // be opened). False when `logger` already holds one, for an empty group or host, or
  // when the logger cannot be made or initialised.
  bool Build(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism,
             std::unique_ptr<CLoggingIf>& logger, Fennrock::CRegKey* key) override;
};

}  // namespace ETWLogging
