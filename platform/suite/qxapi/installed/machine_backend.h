// The application-reputation service as a machine root has it installed: its online
// database answers from the root's reputation table (suite_stand_in/reputation_table.h:
// "program" lines, by the program's MD5), and its local database keeps the decisions the
// firewall records in a file of the root, which every process that loads the service
// shares.
#pragma once

#include "qx_backend.h"

#include <mutex>

namespace qxapi_stand_in {

// The local database, "<flags in hexadecimal>\t<path>" per program (paths compared
// ignoring case).
inline constexpr char kDecisionsFile[] = "platform/qxapi/decisions";

class MachineBackend final : public Backend {
 public:
  // Every call is answered.
  HRESULT Record(Call call, bool aboutDatabase) override;
  // The online flags and the signature from the table line whose digest is `text`
  // (allow, deny, question, exploit, halvex: the HVQX_APP_ bits; signed: a recognised
  // signature), the local flags from the decisions kept.
  Verdict VerdictOf(const std::u16string& path, const std::u16string& text) override;
  void Keep(const std::u16string& path, DWORD localFlags) override;

 private:
  std::mutex decisionsLock_;  // one writer of the file in this process at a time
};

}  // namespace qxapi_stand_in
