// ATL's object model: the object root with its reference count and lock, the interface
// map (BEGIN_COM_MAP), the object wrappers that implement IUnknown (CComObject and its
// kin, aggregation included) and the creators that make them.
#pragma once

#include <atl/module.h>
#include <atl/threading.h>
#include <com/unknown.h>

#include <climits>

namespace ATL {

// One entry of an interface map: a simple interface (`cast` gives the object as it) or a
// function that answers for the entry (chains, aggregates).
struct _ATL_INTMAP_ENTRY {
  const IID* piid;
  void* (*cast)(void* object);
  HRESULT (*query)(void* object, REFIID riid, void** result);
};

template <class C, class I>
void* _AtlCastTo(void* object) {
  return static_cast<I*>(static_cast<C*>(object));
}
template <class C, class I, class Path>
void* _AtlCastThrough(void* object) {
  return static_cast<I*>(static_cast<Path*>(static_cast<C*>(object)));
}

class CComObjectRootBase {
 public:
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  HRESULT _AtlInitialConstruct() { return S_OK; }
  HRESULT _AtlFinalConstruct() { return S_OK; }
  void _AtlFinalRelease() {}
  void InternalFinalConstructAddRef() {}
  void InternalFinalConstructRelease() {}
  void SetVoid(void*) {}
  static void WINAPI ObjectMain(bool) {}
  // A class without BEGIN_CATEGORY_MAP declares no component categories.
  static const _ATL_CATMAP_ENTRY* GetCategoryMap() { return nullptr; }

  // Finds `riid` in an interface map; the first entry also answers IUnknown.
  static HRESULT WINAPI InternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID riid,
                                               void** result) {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    if (riid == IID_IUnknown) {
      *result = entries[0].cast(object);
      static_cast<IUnknown*>(*result)->AddRef();
      return S_OK;
    }
    for (const _ATL_INTMAP_ENTRY* e = entries; e->cast != nullptr || e->query != nullptr; ++e) {
      if (e->cast != nullptr) {
        if (*e->piid != riid) continue;
        *result = e->cast(object);
        static_cast<IUnknown*>(*result)->AddRef();
        return S_OK;
      }
      if (e->piid != nullptr && *e->piid != riid) continue;
      if (e->query(object, riid, result) == S_OK) return S_OK;
    }
    return E_NOINTERFACE;
  }

  // The outer object, while this one is aggregated.
  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID riid, void** result) { return m_pOuterUnknown->QueryInterface(riid, result); }

  LONG m_dwRef = 0;
  IUnknown* m_pOuterUnknown = nullptr;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  using _ThreadModel = ThreadModel;
  using _CritSec = typename ThreadModel::AutoCriticalSection;
  using _AutoDelCritSec = typename ThreadModel::AutoDeleteCriticalSection;
  using ObjectLock = CComCritSecLock<_CritSec>;

  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

  _CritSec m_critsec;
};

// Keeps an object alive while FinalConstruct runs (DECLARE_PROTECT_FINAL_CONSTRUCT).
#define DECLARE_PROTECT_FINAL_CONSTRUCT() \
  void InternalFinalConstructAddRef() { this->InternalAddRef(); } \
  void InternalFinalConstructRelease() { this->InternalRelease(); }

#define DECLARE_GET_CONTROLLING_UNKNOWN() \
 public:                                  \
  virtual IUnknown* GetControllingUnknown() { return this->GetUnknown(); }

// ---- Interface maps ------------------------------------------------------------------
#define BEGIN_COM_MAP(x)                                                                           \
 public:                                                                                           \
  using _ComMapClass = x;                                                                          \
  IUnknown* GetUnknown() { return static_cast<IUnknown*>(_GetEntries()[0].cast(this)); }          \
  HRESULT _InternalQueryInterface(REFIID riid, void** result) {                                    \
    return this->InternalQueryInterface(this, _GetEntries(), riid, result);                        \
  }                                                                                                \
  static const ::ATL::_ATL_INTMAP_ENTRY* _GetEntries() {                                           \
    static const ::ATL::_ATL_INTMAP_ENTRY entries[] = {

#define COM_INTERFACE_ENTRY(I) {&__uuidof(I), &::ATL::_AtlCastTo<_ComMapClass, I>, nullptr},
#define COM_INTERFACE_ENTRY_IID(iid, I) {&(iid), &::ATL::_AtlCastTo<_ComMapClass, I>, nullptr},
#define COM_INTERFACE_ENTRY2(I, Path) {&__uuidof(I), &::ATL::_AtlCastThrough<_ComMapClass, I, Path>, nullptr},
#define COM_INTERFACE_ENTRY2_IID(iid, I, Path) {&(iid), &::ATL::_AtlCastThrough<_ComMapClass, I, Path>, nullptr},
// Answers `iid` with the aggregated object held in the IUnknown* member `punk`.
#define COM_INTERFACE_ENTRY_AGGREGATE(iid, punk)                                                   \
  {&(iid), nullptr, [](void* object, REFIID riid, void** result) -> HRESULT {                       \
     IUnknown* inner = static_cast<_ComMapClass*>(object)->punk;                                    \
     return inner != nullptr ? inner->QueryInterface(riid, result) : E_NOINTERFACE;                 \
   }},
// Continues with the interface map of a base class.
#define COM_INTERFACE_ENTRY_CHAIN(Base)                                                            \
  {nullptr, nullptr, [](void* object, REFIID riid, void** result) -> HRESULT {                      \
     return static_cast<Base*>(static_cast<_ComMapClass*>(object))->_InternalQueryInterface(riid, result); \
   }},

#define END_COM_MAP()                                        \
  {nullptr, nullptr, nullptr}};                              \
  return entries;                                            \
  }                                                          \
  ULONG STDMETHODCALLTYPE AddRef() override = 0;             \
  ULONG STDMETHODCALLTYPE Release() override = 0;            \
  STDMETHOD(QueryInterface)(REFIID, void**) override = 0;

// ---- Objects ---------------------------------------------------------------------------
// What the heap objects share: counted references, the last Release deletes the object,
// which ends with FinalRelease. `Locking` says when the object holds the module's lock.
template <class Base, class Locking>
class CComHeapObjectT : public Base {
 public:
  using _BaseClass = Base;

  explicit CComHeapObjectT(void* = nullptr) { Locking::Made(); }
  virtual ~CComHeapObjectT() {
    this->m_dwRef = -(0x7FFFFFFF / 2);
    this->FinalRelease();
    Locking::Ended();
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    const ULONG count = this->InternalAddRef();
    Locking::Referenced(count);
    return count;
  }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = this->InternalRelease();
    if (left == 0) delete this;
    else Locking::Released(left);
    return left;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override { return this->_InternalQueryInterface(riid, result); }
  template <class Q>
  HRESULT QueryInterface(Q** result) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(result));
  }
};

struct CComLockWhileAlive {
  static void Made() {
    if (_pAtlModule != nullptr) _pAtlModule->Lock();
  }
  static void Ended() {
    if (_pAtlModule != nullptr) _pAtlModule->Unlock();
  }
  static void Referenced(ULONG) {}
  static void Released(ULONG) {}
};

struct CComNoLock {
  static void Made() {}
  static void Ended() {}
  static void Referenced(ULONG) {}
  static void Released(ULONG) {}
};

// The cache's own reference does not lock the module, every further one does.
struct CComLockBeyondCache {
  static void Made() {}
  static void Ended() {}
  static void Referenced(ULONG count) {
    if (count == 2 && _pAtlModule != nullptr) _pAtlModule->Lock();
  }
  static void Released(ULONG left) {
    if (left == 1 && _pAtlModule != nullptr) _pAtlModule->Unlock();
  }
};

// A heap object that holds the module's lock while it lives.
template <class Base>
class CComObject : public CComHeapObjectT<Base, CComLockWhileAlive> {
 public:
  using CComHeapObjectT<Base, CComLockWhileAlive>::CComHeapObjectT;

  // A new object with no reference yet (the caller takes the first), after its
  // FinalConstruct succeeded.
  static HRESULT WINAPI CreateInstance(CComObject<Base>** result);
};

// As CComObject, without holding the module's lock.
template <class Base>
class CComObjectNoLock : public CComHeapObjectT<Base, CComNoLock> {
 public:
  using CComHeapObjectT<Base, CComNoLock>::CComHeapObjectT;
};

// A cached class object.
template <class Base>
class CComObjectCached : public CComHeapObjectT<Base, CComLockBeyondCache> {
 public:
  using CComHeapObjectT<Base, CComLockBeyondCache>::CComHeapObjectT;
};

// An object that lives as long as its owner (a member or a global): references only
// lock the module.
template <class Base>
class CComObjectGlobal : public Base {
 public:
  using _BaseClass = Base;
  explicit CComObjectGlobal(void* = nullptr) { m_hResFinalConstruct = this->FinalConstruct(); }
  virtual ~CComObjectGlobal() { this->FinalRelease(); }
  STDMETHODIMP_(ULONG) AddRef() override {
    return _pAtlModule != nullptr ? static_cast<ULONG>(_pAtlModule->Lock()) : 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    return _pAtlModule != nullptr ? static_cast<ULONG>(_pAtlModule->Unlock()) : 1;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override { return this->_InternalQueryInterface(riid, result); }
  HRESULT m_hResFinalConstruct;
};

// An object on the stack: references are not counted.
template <class Base>
class CComObjectStack : public Base {
 public:
  using _BaseClass = Base;
  explicit CComObjectStack(void* = nullptr) { m_hResFinalConstruct = this->FinalConstruct(); }
  virtual ~CComObjectStack() { this->FinalRelease(); }
  STDMETHODIMP_(ULONG) AddRef() override { return 0; }
  STDMETHODIMP_(ULONG) Release() override { return 0; }
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override { return this->_InternalQueryInterface(riid, result); }
  HRESULT m_hResFinalConstruct;
};

// The inner part of an aggregated object: its IUnknown calls go to the outer object.
template <class Base>
class CComContainedObject : public Base {
 public:
  using _BaseClass = Base;
  explicit CComContainedObject(void* outer) { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }
  STDMETHODIMP_(ULONG) AddRef() override { return this->OuterAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return this->OuterRelease(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override { return this->OuterQueryInterface(riid, result); }
  IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// An object made for an outer object: its own IUnknown counts references and answers the
// contained object's interfaces.
template <class Contained>
class CComAggObject : public IUnknown, public CComObjectRootEx<typename Contained::_ThreadModel::ThreadModelNoCS> {
 public:
  explicit CComAggObject(void* outer) : m_contained(outer) {
    if (_pAtlModule != nullptr) _pAtlModule->Lock();
  }
  virtual ~CComAggObject() {
    this->m_dwRef = -(0x7FFFFFFF / 2);
    FinalRelease();
    if (_pAtlModule != nullptr) _pAtlModule->Unlock();
  }
  void SetVoid(void* pv) { m_contained.SetVoid(pv); }
  HRESULT _AtlInitialConstruct() { return m_contained._AtlInitialConstruct(); }
  HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
  HRESULT _AtlFinalConstruct() { return m_contained._AtlFinalConstruct(); }
  void FinalRelease() { m_contained.FinalRelease(); }

  STDMETHODIMP_(ULONG) AddRef() override { return this->InternalAddRef(); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = this->InternalRelease();
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (result == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
      *result = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(riid, result);
  }

  CComContainedObject<Contained> m_contained;
};

// ---- Creators --------------------------------------------------------------------------
template <class T1>
class CComCreator {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* result) {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    T1* object = new T1(pv);  // the object's own Release deletes it
    object->SetVoid(pv);
    object->InternalFinalConstructAddRef();
    HRESULT hr = object->_AtlInitialConstruct();
    if (SUCCEEDED(hr)) hr = object->FinalConstruct();
    if (SUCCEEDED(hr)) hr = object->_AtlFinalConstruct();
    object->InternalFinalConstructRelease();
    if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, result);
    if (FAILED(hr)) delete object;
    return hr;
  }
};

template <HRESULT hr>
class CComFailCreator {
 public:
  static HRESULT WINAPI CreateInstance(void*, REFIID, LPVOID* result) {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    return hr;
  }
};

// T1 without an outer object, T2 with one.
template <class T1, class T2>
class CComCreator2 {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* result) {
    return pv == nullptr ? T1::CreateInstance(nullptr, riid, result) : T2::CreateInstance(pv, riid, result);
  }
};

template <class Base>
HRESULT WINAPI CComObject<Base>::CreateInstance(CComObject<Base>** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  auto* object = new CComObject<Base>();  // the object's own Release deletes it
  object->SetVoid(nullptr);
  object->InternalFinalConstructAddRef();
  HRESULT hr = object->_AtlInitialConstruct();
  if (SUCCEEDED(hr)) hr = object->FinalConstruct();
  if (SUCCEEDED(hr)) hr = object->_AtlFinalConstruct();
  object->InternalFinalConstructRelease();
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  *result = object;
  return S_OK;
}

#define DECLARE_NOT_AGGREGATABLE(x)                                               \
 public:                                                                          \
  using _CreatorClass = ::ATL::CComCreator2<::ATL::CComCreator<::ATL::CComObject<x>>, \
                                            ::ATL::CComFailCreator<CLASS_E_NOAGGREGATION>>;
#define DECLARE_AGGREGATABLE(x)                                                   \
 public:                                                                          \
  using _CreatorClass = ::ATL::CComCreator2<::ATL::CComCreator<::ATL::CComObject<x>>, \
                                            ::ATL::CComCreator<::ATL::CComAggObject<x>>>;
#define DECLARE_ONLY_AGGREGATABLE(x)                                                    \
 public:                                                                                \
  using _CreatorClass = ::ATL::CComCreator2<::ATL::CComFailCreator<E_FAIL>,             \
                                            ::ATL::CComCreator<::ATL::CComAggObject<x>>>;

}  // namespace ATL
