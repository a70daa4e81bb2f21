/*
 * Maps an attack id to a pair of localised string ids, the first loaded as the name and the second
 * as the description. When that gives no name, the id's own bytes are spelled out as text instead.
 */
#include "shared/suite/ids_attack_text.h"

#include "shared/os/localized_string.h"

#include <win32/text/codepage.h>

#include <map>
#include <utility>

namespace {

const std::map<DWORD, std::pair<UINT, UINT>>& AttackTable() {
  // The table is built once, on first use. Ids that are not in it, such as 8 to 10, get no
  // localised strings.
  static const std::map<DWORD, std::pair<UINT, UINT>> table{
      {1, {20121, 20122}},  {2, {20101, 20102}},  {3, {20103, 20104}},  {4, {20105, 20106}},  {5, {20107, 20108}},
      {6, {20109, 20110}},  {7, {20111, 20112}},  {11, {20113, 20114}}, {12, {20115, 20116}}, {13, {20117, 20118}},
      {14, {20119, 20120}}, {15, {20123, 20124}}, {16, {20125, 20126}}, {17, {20127, 20128}}, {18, {20129, 20130}},
      {19, {20131, 20132}}, {20, {20133, 20134}}, {21, {20135, 20136}}};
  return table;
}

// The id's four bytes, highest first, as characters of the ANSI code page (a zero byte
// ends the text).
std::u16string FourCharacterCode(DWORD id) {
  // The bytes are taken highest first, and the loop stops at the first zero byte. So 0x41420043
  // gives length 2, and any id whose top byte is zero gives empty text.
  const char bytes[4] = {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                         static_cast<char>(id)};
  int length = 0;
  while (length < 4 && bytes[length] != 0) ++length;
  if (length == 0) return {};
  WCHAR wide[8] = {};
  const int written = MultiByteToWideChar(GetACP(), 0, bytes, length, wide, 8);
  return written > 0 ? std::u16string(wide, static_cast<std::size_t>(written)) : std::u16string();
}

}  // namespace

bool GetIdsAttackText(DWORD attackId, std::u16string& name, std::u16string& description) {
  name.clear();
  description.clear();
  const auto found = AttackTable().find(attackId);
  if (found != AttackTable().end()) {
    name = LoadLocalizedString(found->second.first);
    description = LoadLocalizedString(found->second.second);
  }
  // This also runs for a known id whose localised name came back empty, not only for ids missing
  // from the table.
  if (name.empty()) name = FourCharacterCode(attackId);
  if (description.empty()) description = name;
  return found != AttackTable().end();
}
