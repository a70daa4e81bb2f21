// The general and logging fields of the settings: their attributes of the "settings"
// element, their values when the attribute is absent and their built-in defaults.
#include "shared/settings/ptx_settings_base.h"

#include <win32/text/utf.h>

#include <array>

namespace {

// Mask is read on its own before the others, because the dirty mask it holds decides in a merge
// whether the General and Logging fields are read at all.
enum class Group { Mask, General, Logging };

// One row of the field table. The row's index in kFields is also its bit in the masks that BitsOf
// builds and ReadAttributes takes.
struct GeneralField {
  KnownAttribute attribute;
  DWORD init;  // the built-in default (texts: empty)
  Group group;
};

using S = CPTXSettingsBase;
constexpr GeneralField G(KnownAttribute attribute, DWORD init, Group group = Group::General) {
  return {attribute, init, group};
}
constexpr GeneralField L(KnownAttribute attribute, DWORD init) { return {attribute, init, Group::Logging}; }

// Sorted by name. The misspelt names are those of the file format.
constexpr GeneralField kFields[] = {
    G(Known<&S::allowIcmp>("allowicmp"), 0),
    G(Known<&S::altCheck>("alt_check", 1), 1),
    G(Known<&S::autoTrustNetwork>("autotrustnetwork", 1), 1),
    G(Known<&S::bootTimeProtection>("boottimeprotection"), 0),
    G(Known<&S::dirtyMask>("dirty"), 0, Group::Mask),
    // A read without the attribute gives 0; the built-in default is 1.
    G(Known<&S::disableCtrlFdlChk>("disablectrlfdlchk"), 1),
    G(Known<&S::enableFirewall>("enablefirewall", 1), 1),
    L(Known<&S::enableLogging>("enablelogging", 1), 1),
    G(Known<&S::enableSq>("enablesq", 1), 1),
    G(Known<&S::enableWinFwSync>("enablewinfwsync", 1), 1),
    G(Known<&S::hipsEnabled>("hips_enabled"), 0),
    G(Known<&S::hipsLevel>("hips_level", 1), 1),
    G(Known<&S::hipsSuppressAlert>("hips_suppressalert"), 0),
    G(Known<&S::keepUserSettings>("keepusersettings"), 0),
    G(Known<&S::learningMode>("learningmode"), 0),
    L(Known<&S::logBannedIp>("logbannedip", 1), 1),
    L(Known<&S::logBlockedApp>("logblockedapp", 1), 1),
    L(Known<&S::logIcmp>("logicmp", 1), 1),
    L(Known<&S::logIds>("logids", 1), 1),
    L(Known<&S::logIgnoredPorts>("logigoredports"), 0),
    L(Known<&S::logSystemPorts>("logsystemports", 1), 1),
    L(Known<&S::logUnknownPorts>("logunknownports", 1), 1),
    G(Known<&S::noNetworkAlert>("nonetworkalert"), 0),
    G(Known<&S::probDisabled>("prob_disabled", 0x101), 0x101),
    G(Known<&S::probService>("prob_service", 0x102), 0x102),
    G(Known<&S::probTrusting>("prob_trusting", 0x102), 0x102),
    G(Known<&S::securityLevel>("securitylevel", 1), 1),
    G(Known<&S::showRemotePort>("showremoteport"), 0),
    G(Known<&S::smartRecommendation>("smartrecommendation", 2), 2),
    G(Known<&S::sqThreshold>("sqThreshold", 100), 100),
    G(Known<&S::sqLogLevel>("sqloglevel"), 0),
    G(Known<&S::suppressNewNetwork>("suppressnewnetwork"), 0),
    G(Known<&S::suppressSqAlerts>("supresssqalerts"), 0),
    G(Known<&S::udpTracking>("udptracking"), 0),
    G(Known<&S::uiMask>("uimask"), 0),
    L(Known<&S::userIgnoredPorts>("userigoredports"), 0),  // port ranges not logged
};
// Each field owns the bit 1ull << i of a ULONGLONG mask, so a 65th field would shift past the top
// bit; the assert stops the build first.
constexpr std::size_t kFieldCount = std::size(kFields);
static_assert(kFieldCount <= 64);

// The attributes in table order, which KnownAttributes hands out. Bit i of a read mask names entry
// i here and row i of kFields alike, so both must keep the same order.
constexpr auto kGeneralSettingsAttributes = [] {
  std::array<KnownAttribute, kFieldCount> attributes{};
  for (std::size_t i = 0; i < kFieldCount; ++i) attributes[i] = kFields[i].attribute;
  return attributes;
}();

// True only when each name comes strictly before the next by attrs_detail::Before, so an
// out-of-order row or a repeated name fails the static_assert below.
constexpr bool IsSorted() {
  for (std::size_t i = 1; i < kFieldCount; ++i)
    if (!attrs_detail::Before(kGeneralSettingsAttributes[i - 1].name, kGeneralSettingsAttributes[i].name)) return false;
  return true;
}
static_assert(IsSorted());

// The mask of every row in the group. For example, "dirty" is row 4, so BitsOf(Group::Mask) is
// 1ull << 4 = 0x10.
constexpr ULONGLONG BitsOf(Group group) {
  ULONGLONG bits = 0;
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (kFields[i].group == group) bits |= 1ull << i;
  return bits;
}

}  // namespace

// Init runs here, so a new object holds the built-in defaults before anything is read.
CPTXSettingsBase::CPTXSettingsBase(DWORD type) : settingsType(type) { Init(); }

CPTXSettingsBase::~CPTXSettingsBase() = default;

std::span<const KnownAttribute> CPTXSettingsBase::KnownAttributes() const { return kGeneralSettingsAttributes; }

// Sets every table field through its attribute's field pointer: a text is cleared and a number
// takes its init. The dirty mask is a row, so it goes back to 0. The rule lists are emptied, and
// SetHeldXml({}) drops the held text and any kept document.
void CPTXSettingsBase::Init() {
  for (const GeneralField& f : kFields) {
    void* field = f.attribute.field(*this);
    if (f.attribute.type == AttributeType::Text)
      static_cast<std::u16string*>(field)->clear();
    else
      *static_cast<DWORD*>(field) = f.init;
  }
  appRules.clear();
  ipRules.clear();
  sysPorts.clear();
  idsRules.clear();
  connectedStandby = 0;
  ClearAttributes();
  SetHeldXml({});
}

// Reads in two passes. The first pass takes only the dirty attribute. If it is absent it reads as
// 0, and then every field is read. In a merge with dirty="16" (PTX_SETTINGS_DIRTY_LOGGING), take
// is the Mask bits plus the Logging bits, so the General fields keep their current values.
void CPTXSettingsBase::ReadGeneralXml(pugi::xml_node settings, bool merge) {
  ReadAttributes(settings, BitsOf(Group::Mask));
  const bool all = !merge || dirtyMask == 0;
  ULONGLONG take = BitsOf(Group::Mask);
  if (all || (dirtyMask & PTX_SETTINGS_DIRTY_GENERAL) != 0) take |= BitsOf(Group::General);
  if (all || (dirtyMask & PTX_SETTINGS_DIRTY_LOGGING) != 0) take |= BitsOf(Group::Logging);
  ReadAttributes(settings, take);
}

void CPTXSettingsBase::WriteGeneralXml(CXmlTextWriter& writer) const { WriteAttributes(writer); }

// Replacing the text drops the cached UTF-16 copy and the kept document, because both were derived
// from the old text; HeldXmlText and WritableDocument rebuild them on demand.
void CPTXSettingsBase::SetHeldXml(std::string text) {
  heldXml_ = std::move(text);
  heldXmlText_.Empty();
  written_.reset();
}

// Converts on the first call after SetHeldXml and reuses that copy until the text is replaced. An
// empty held text gives nullptr.
BSTR CPTXSettingsBase::HeldXmlText() const {
  if (heldXml_.empty()) return nullptr;
  if (!heldXmlText_) heldXmlText_ = plat::Utf8ToUtf16(heldXml_).c_str();
  return heldXmlText_;
}
