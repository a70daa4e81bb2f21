// A settings category: a configuration object over the shared settings that shows some of
// their general attributes as numbered properties. The object keeps a working copy of its
// properties, taken when it is attached; SetValue changes the copy only, Apply writes the
// copy's attributes (and no other) back and saves the settings with the category's mask.
#pragma once

#include "ptxapi/templates/config.h"
#include "ptxapi/templates/value_rules.h"
#include "shared/settings/ptx_settings.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// One property and the attribute of the settings it mirrors.
struct CategoryProperty {
  enum class Kind { kBoolean, kInteger, kText };

  LONG id;
  Kind kind;
  DWORD CPTXSettingsBase::*number = nullptr;         // booleans and integers
  std::u16string CPTXSettingsBase::*text = nullptr;  // texts
  std::optional<IntegerRange> range = std::nullopt;  // integers: the values taken
};

class ATL_NO_VTABLE CHvFWSettingsCategory : public CHvConfig<CPTXSettings> {
 public:
  // Remembers the settings (a reference) and loads the working copy from them: 1; 0 for
  // no settings.
  BOOL Attach(CPtxApiSettings* settings) override;
  BOOL Load(CPTXSettings* settings) override;
  BOOL Save() override;

 protected:
  CHvFWSettingsCategory(DWORD mask, std::span<const CategoryProperty> properties);

  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;
  std::optional<LONG> WriteProperty(LONG id, const VARIANT& value) override;
  // A property the class may set beyond its table: its product result, or nothing when
  // the class has no such property. Under the object's lock.
  virtual std::optional<LONG> WriteOtherProperty(LONG, const VARIANT&) { return std::nullopt; }

 private:
  // The index of the property `id` in the table; nothing when there is none.
  std::optional<std::size_t> Find(LONG id) const;

  std::span<const CategoryProperty> properties_;
  std::vector<LONG> numbers_;  // per property of the table
  std::u16string text_;        // the one text property, when the table has one
};
