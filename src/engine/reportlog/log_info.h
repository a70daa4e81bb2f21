// CSHvLogInfo: one report-log record in COM task memory, built for the suite's report-log
// object: the header (type id, code, counts), the field, detail and action-id arrays,
// and the action record naming the log action provider. Every string set is copied into
// task memory and freed with the record; an index beyond a kind's count is ignored. The
// record also names the statistic a write of it counts (may be none).
#pragma once

#include <hvsdk/co_mem_alloc.h>
#include "engine/reportlog/log_layout.h"

#include <windows.h>

#include <string>
#include <vector>

// Holds a tagHVLOG_INFO and the strings it owns.
template <class Info>
class CSHvParam {
 public:
  CSHvParam() = default;
  virtual ~CSHvParam() {
    for (LPWSTR text : m_strings) CoTaskMemFree(text);
  }
  CSHvParam(const CSHvParam&) = delete;
  CSHvParam& operator=(const CSHvParam&) = delete;

  // Hands every owned string over with the record.
  virtual Info* Detach() {
    m_strings.clear();
    return &m_info;
  }
  Info* Get() { return &m_info; }
  const Info* Get() const { return &m_info; }

 protected:
  // A task-memory copy kept in the list; null when the allocator fails.
  LPWSTR OwnedCopy(const std::u16string& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return nullptr;
    std::char_traits<char16_t>::copy(copy, text.c_str(), text.size() + 1);
    m_strings.push_back(copy);
    return copy;
  }

  Info m_info{};

 private:
  std::vector<LPWSTR> m_strings;
};

class CSHvLogInfo : public CSHvParam<tagHVLOG_INFO> {
 public:
  struct Kind {
    const char16_t* typeId;
    DWORD code;
    std::size_t fields;
    std::size_t details;
    std::size_t actionIds;
    const char16_t* statistic;  // null: none
  };

  explicit CSHvLogInfo(const Kind& kind);

  tagHVLOG_INFO* Detach() override;

  // False when the task allocator failed while the record was built: such a record is
  // not written.
  bool IsComplete() const { return m_complete; }
  const char16_t* StatisticName() const { return m_statistic; }

  void SetField(std::size_t index, DWORD id, const std::u16string& value);
  void SetDetail(std::size_t index, const std::u16string& name, const std::u16string& value);
  void SetActionId(std::size_t index, ULONG id);

 protected:
  // The record is not to be written.
  void MarkIncomplete() { m_complete = false; }

 private:
  CCoMemAlloc<tagHVLOG_FIELD> m_fields;
  CCoMemAlloc<tagHVLOG_DETAILS_DATA> m_details;
  CCoMemAlloc<tagHVLOG_ACTION> m_action;
  CCoMemAlloc<ULONG> m_actionIds;
  CCoMemAlloc<GUID> m_provider;
  const char16_t* m_statistic;
  bool m_complete = true;
};

// The class id of the log action provider every record names.
inline constexpr GUID kLogActionProviderClass = {
    0x820B1F90, 0xF6DF, 0x4F3A, {0x96, 0x58, 0x2A, 0x2E, 0x12, 0xF7, 0xB5, 0x7C}};
