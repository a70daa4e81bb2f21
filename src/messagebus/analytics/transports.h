// The transports a record can leave by: the legacy one hands it, as flat JSON text, to
// the suite's telemetry collector (a new collector object per record); the null one
// drops it.
#pragma once

#include "messagebus/analytics/json_formatter.h"
#include "messagebus/analytics/tracker.h"

#include <objbase.h>

#include <memory>
#include <string>

namespace Tavin::Analytics {
namespace internal {

class CBaseTransport {
 public:
  CBaseTransport(std::u16string name, int kind) : m_name(std::move(name)), m_kind(kind) {}
  virtual ~CBaseTransport() = default;
  CBaseTransport(const CBaseTransport&) = delete;
  CBaseTransport& operator=(const CBaseTransport&) = delete;

  virtual bool open() = 0;
  virtual bool send(const CTracker::_Impl& record) = 0;
  virtual void close() = 0;
  virtual const std::u16string& name() const { return m_name; }
  virtual int kind() const { return m_kind; }

 private:
  std::u16string m_name;
  int m_kind;
};

}  // namespace internal

class CLegacyTransport : public internal::CBaseTransport {
 public:
  // A zero class id keeps the suite collector's.
  explicit CLegacyTransport(const CLSID& collector = CLSID{});

  // Whether the collector object can be created.
  bool open() override;
  // True when a non-empty record was accepted by a new collector object.
  bool send(const internal::CTracker::_Impl& record) override;
  void close() override {}

 private:
  CLSID m_collector;
  std::unique_ptr<CJSONFormatter> m_formatter;
};

class CNullTransport : public internal::CBaseTransport {
 public:
  CNullTransport() : CBaseTransport(u"NULL-Pattern", 1) {}
  bool open() override { return true; }
  bool send(const internal::CTracker::_Impl&) override { return true; }
  void close() override {}
};

}  // namespace Tavin::Analytics
