// The address cache file "ptxaddr.dat": the verdict cache kept across restarts in the
// product's enciphered XML container, root `sqcache`, one `cache` element per entry.
//
// The file is replaced whole (a failed save leaves the previous one), keeps the access of
// the data folder it is written in (only the service may change it: a verdict planted in
// it would decide connections), and is read once per client, at most the cache's limit
// and one entry per identity.
#include "reputation/solvique.h"
#include "reputation/solvique_xml.h"

#include "shared/net/fire_address.h"
#include "shared/logging/logging.h"

#include <shlwapi.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// Verdicts read without a lifetime live this long (a verdict 0 an hour).
constexpr LONGLONG kFileInvalidLifetime = 3600;

HRESULT SetAttr(IXMLDOMElement* element, const WCHAR* name, const VARIANT& value) {
  return element->setAttribute(CComBSTR(name), value);
}

HRESULT WriteCacheEntry(IXMLDOMElement* element, const SolviqueCacheEntry& entry) {
  const HRESULT results[] = {
      SetAttr(element, u"address", CComVariant(FireAddressToString(&entry.address).c_str())),
      SetAttr(element, u"port", CComVariant(static_cast<unsigned short>(entry.port))),
      SetAttr(element, u"proc", CComVariant(static_cast<BYTE>(entry.protocol))),
      SetAttr(element, u"in", CComVariant(static_cast<int>(entry.inbound))),
      SetAttr(element, u"action", CComVariant(static_cast<int>(entry.verdict))),
      SetAttr(element, u"lastaccessed", CComVariant(static_cast<LONGLONG>(entry.lastAccess))),
      SetAttr(element, u"expiration", CComVariant(static_cast<LONGLONG>(entry.expiration))),
  };
  for (HRESULT result : results)
    if (FAILED(result)) return result;
  return S_OK;
}

HRESULT AppendElement(IXMLDOMDocument* document, IXMLDOMNode* root, IXMLDOMElement** element) {
  CComPtr<IXMLDOMElement> created;
  HRESULT result = document->createElement(CComBSTR(u"cache"), &created);
  if (FAILED(result)) return result;
  CComPtr<IXMLDOMNode> appended;
  result = root->appendChild(created, &appended);
  if (FAILED(result)) return result;
  *element = created.Detach();
  return S_OK;
}

// One `cache` element; false when an attribute is missing or bad.
bool ReadCacheEntry(IXMLDOMElement* element, SolviqueCacheEntry& entry) {
  bool inbound = false;
  INT verdict = 0;
  INT64 lastAccess = 0;
  INT64 expiration = 0;
  if (GetAttrAddress(element, u"address", entry.address) != S_OK ||
      CHvXMLBase::GetAttrUShort(element, u"port", &entry.port) != S_OK ||
      CHvXMLBase::GetAttrByte(element, u"proc", &entry.protocol) != S_OK ||
      CHvXMLBase::GetAttrBool(element, u"in", &inbound) != S_OK ||
      CHvXMLBase::GetAttrInt(element, u"action", &verdict) != S_OK ||
      CHvXMLBase::GetAttrInt64(element, u"lastaccessed", &lastAccess) != S_OK ||
      CHvXMLBase::GetAttrInt64(element, u"expiration", &expiration) != S_OK)
    return false;
  entry.inbound = inbound ? 1 : 0;
  entry.verdict = static_cast<DWORD>(verdict);
  entry.lastAccess = lastAccess;
  entry.expiration = expiration;
  return true;
}

// Defaults the times of an entry read from the file; false when it has expired.
bool PrepareFileEntry(SolviqueCacheEntry& entry, LONGLONG now) {
  const auto renew = [&] {
    entry.lastAccess = now;
    entry.expiration =
        now + (entry.verdict != FW_ACTION_INVALID ? CSolvique::kVerdictLifetime : kFileInvalidLifetime);
  };
  if (entry.expiration == 0) {
    renew();
    return true;
  }
  if (entry.expiration <= now) return false;
  if (entry.lastAccess == 0) renew();
  return true;
}

// An entry's identity as one comparable value.
using Identity = std::tuple<DWORD, std::u16string, USHORT, BYTE, BYTE>;
Identity IdentityOf(const SolviqueCacheEntry& entry) {
  return {entry.address.version, FireAddressToString(&entry.address), entry.port, entry.inbound, entry.protocol};
}

}  // namespace

HRESULT CSolvique::Save() {
  // Taken before the entries are read: a verdict added while the file is written counts
  // for the next save instead of being cleared with this one's.
  if (m_changeCount.exchange(0) == 0) return S_OK;
  const std::u16string path = GetCacheFilePath();
  HRESULT result = S_OK;
  if (GetCacheSize() == 0) {
    if (PathFileExistsW(path.c_str())) DeleteFileW(path.c_str());
  } else if (SolviqueXmlDocument document = CreateSolviqueXml(); document == nullptr) {
    Log(4, u"Failed to create instance of CHvXMLBase");
    result = E_FAIL;
  } else if (const DWORD loaded = document->Load(u"<sqcache></sqcache>", false); loaded != 0) {
    Log(4, u"Failed to load xml: %d", static_cast<int>(loaded));
    result = HRESULT_FROM_WIN32(loaded);
  } else {
    IXMLDOMNode* root = document->GetRoot();
    CComPtr<IXMLDOMDocument> dom;
    root->get_ownerDocument(&dom);
    {
      const LONGLONG now = SolviqueNow();
      Fennrock::CSectionLock guard(DataLock());
      for (const auto& [time, entry] : m_cache) {
        if (entry.expiration <= now) continue;
        CComPtr<IXMLDOMElement> element;
        if (SUCCEEDED(AppendElement(dom, root, &element))) WriteCacheEntry(element, entry);
      }
    }
    // Written to a temporary file that replaces the old one only once it is whole.
    const DWORD saved = document->SaveEncipheredFile(path.c_str());
    if (saved == 0) {
      Log(1, u"Saved address cache to %s successfully", path);
    } else {
      Log(4, u"HVXML failed to save address cache to %s: %d", path, static_cast<int>(saved));
      result = HRESULT_FROM_WIN32(saved);
    }
  }
  return result;
}

void CSolvique::InitCache() {
  {
    Fennrock::CSectionLock guard(DataLock());
    if (m_cacheLoaded) return;
  }
  const HRESULT result = LoadCacheFile();
  Log(3, u"[SqSDK] Address cache initialized, result = 0x%x", static_cast<unsigned>(result));
  Fennrock::CSectionLock guard(DataLock());
  m_cacheLoaded = TRUE;
}

BOOL CSolvique::IsCacheLoaded() {
  Fennrock::CSectionLock guard(DataLock());
  return m_cacheLoaded;
}

HRESULT CSolvique::LoadCacheFile() {
  const std::u16string path = GetCacheFilePath();
  if (!PathFileExistsW(path.c_str())) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return Read(path.c_str());
}

HRESULT CSolvique::Read(LPCWSTR path) {
  SolviqueXmlDocument document = CreateSolviqueXml();
  if (document == nullptr) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const DWORD loaded = document->LoadEncipheredFile(path);
  if (loaded != 0) {
    ETW_LOG(4, u"Solvique", u"CSolvique::Read", u"Failed to load address cache from %s: %d", std::u16string(path),
            static_cast<int>(loaded));
    return HRESULT_FROM_WIN32(loaded);
  }

  const LONGLONG now = SolviqueNow();
  std::vector<SolviqueCacheEntry> read;
  ForEachChildElement(document->GetRoot(), u"cache", [&](IXMLDOMElement* element) {
    SolviqueCacheEntry entry;
    if (ReadCacheEntry(element, entry) && PrepareFileEntry(entry, now)) read.push_back(entry);
  });

  // One entry per identity, the most recently accessed one, and no more than the limit.
  // The winners go back in their order (memory first, then the file's), which keeps the
  // order of entries accessed at the same time.
  Fennrock::CSectionLock guard(DataLock());
  std::vector<SolviqueCacheEntry> all;
  all.reserve(m_cache.size() + read.size());
  for (const auto& [time, entry] : m_cache) all.push_back(entry);
  all.insert(all.end(), read.begin(), read.end());
  std::map<Identity, std::size_t> newest;
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto [found, inserted] = newest.try_emplace(IdentityOf(all[i]), i);
    if (!inserted && all[i].lastAccess > all[found->second].lastAccess) found->second = i;
  }
  std::vector<bool> kept(all.size(), false);
  for (const auto& [identity, index] : newest) kept[index] = true;
  m_cache.clear();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (kept[i]) m_cache.emplace(all[i].lastAccess, all[i]);
  while (m_cache.size() > kMaxCacheEntries) m_cache.erase(std::prev(m_cache.end()));
  return S_OK;
}
