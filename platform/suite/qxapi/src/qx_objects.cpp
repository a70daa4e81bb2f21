// The stand-in application-reputation service's objects: an API object, one application
// entry (with its cache utility) and a details object per question, all answering from
// their backend.
#include "qx_backend.h"

#include <suite_stand_in/class_factory.h>

#include <atomic>
#include <utility>

namespace qxapi_stand_in {

namespace {

// Reference counting shared by the objects; each keeps the service alive.
template <class Derived>
class Counted {
 public:
  // Each object holds the backend by shared pointer, so the backend stays alive while any API,
  // entry or details object is held.
  explicit Counted(std::shared_ptr<Backend> service) : service_(std::move(service)) {}
  virtual ~Counted() = default;

 protected:
  ULONG Add() { return ++references_; }
  ULONG Drop() {
    const ULONG left = --references_;
    if (left == 0) delete this;  // the destructor is virtual
    return left;
  }
  Backend& service() { return *service_; }
  std::shared_ptr<Backend> shared() { return service_; }

 private:
  // Starts at 1 because an object made by new is already owned by its creator, who hands that
  // reference out.
  std::atomic<ULONG> references_{1};
  std::shared_ptr<Backend> service_;
};

// Answers for one program about one database, fixed when GetApplicationDetails made it: a nonzero
// local_ reads the local flags, and zero reads the online flags.
class Details final : public IQXAppDetails, Counted<Details> {
 public:
  Details(std::shared_ptr<Backend> service, std::u16string path, std::u16string text, DWORD local)
      : Counted(std::move(service)), path_(std::move(path)), text_(std::move(text)), local_(local) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    // Both accepted interfaces return the same pointer, with one reference added.
    if (riid != IID_IUnknown && riid != IID_IQXAppDetails) return *result = nullptr, E_NOINTERFACE;
    Add();
    *result = static_cast<IQXAppDetails*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return Add(); }
  STDMETHODIMP_(ULONG) Release() override { return Drop(); }
  STDMETHODIMP Reserved1() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved2() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved3() override { return E_NOTIMPL; }

  STDMETHODIMP GetPermission(QXPermissionRecord* permission, DWORD* serviceError) override {
    // The call is recorded before the verdict is read. serviceError is written even when the
    // scripted answer is a failure, and permission is then left untouched.
    const HRESULT result = service().Record(Named("GetPermission"), true);
    const Verdict verdict = service().VerdictOf(path_, text_);
    *serviceError = verdict.serviceError;
    if (SUCCEEDED(result)) {
      // The words beside the flags carry the service's own data, which callers ignore.
      *permission = {kServiceWord, kServiceWord, local_ != 0 ? verdict.localFlags : verdict.onlineFlags,
                     kServiceWord};
    }
    return result;
  }
  STDMETHODIMP SetPermission(const QXDecisionRecord* decision, DWORD* serviceError) override {
    Call call = Named("SetPermission");
    call.record = *decision;
    return Decide(std::move(call), serviceError);
  }
  STDMETHODIMP SetPermissionForAddress(const QXDecisionRecord* decision, DWORD address, USHORT port,
                                       DWORD* serviceError) override {
    Call call = Named("SetPermissionForAddress");
    call.record = *decision;
    call.address = address;
    call.port = port;
    return Decide(std::move(call), serviceError);
  }
  // The second DWORD is neither recorded nor used; a successful delete clears the program's local
  // decision whatever kind is given.
  STDMETHODIMP DeletePermission(DWORD kind, DWORD, DWORD* serviceError) override {
    Call call = Named("DeletePermission");
    call.kind = kind;
    *serviceError = 0;
    const HRESULT result = service().Record(std::move(call), true);
    if (SUCCEEDED(result)) service().Keep(path_, 0);
    return result;
  }
  STDMETHODIMP HasRecognizedSignature(BOOL* recognized, DWORD* serviceError) override {
    const HRESULT result = service().Record(Named("HasRecognizedSignature"), true);
    const Verdict verdict = service().VerdictOf(path_, text_);
    *serviceError = verdict.serviceError;
    // recognized is written only on success; serviceError is written in every case.
    if (SUCCEEDED(result)) *recognized = verdict.signatureRecognized;
    return result;
  }

 private:
  static constexpr DWORD kServiceWord = 0xA5A5A5A5;

  // Records a decision: 1 allow, 2 block; the local database answers it from now on.
  HRESULT Decide(Call call, DWORD* serviceError) {
    // Read before the call is moved into Record. Any decision other than 1 or 2 is recorded and
    // answered but keeps nothing, e.g. 3 with S_OK leaves the local flags as they were.
    const DWORD decision = call.record.decision;
    *serviceError = 0;
    const HRESULT result = service().Record(std::move(call), true);
    if (SUCCEEDED(result) && (decision == 1 || decision == 2))
      service().Keep(path_, decision == 1 ? HVQX_APP_ALLOW : HVQX_APP_DENY);
    return result;
  }

  // The fields that every call from these details shares: its name, the program's path, and which
  // database it asks about.
  Call Named(const char* name) const {
    Call call;
    call.name = name;
    call.path = path_;
    call.local = local_;
    return call;
  }

  std::u16string path_;
  std::u16string text_;
  DWORD local_;
};

// One object serves both entry interfaces; QueryInterface casts to the requested base so that each
// pointer carries that interface's table.
class Entry final : public IQXAppEntry, public IQXAppEntryUtil, Counted<Entry> {
 public:
  using Counted::Counted;

  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid == IID_IUnknown || riid == IID_IQXAppEntry) {
      *result = static_cast<IQXAppEntry*>(this);
    } else if (riid == IID_IQXAppEntryUtil) {
      *result = static_cast<IQXAppEntryUtil*>(this);
    } else {
      *result = nullptr;
      return E_NOINTERFACE;
    }
    // Reached only on success, so a failed query adds no reference.
    Add();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return Add(); }
  STDMETHODIMP_(ULONG) Release() override { return Drop(); }

  STDMETHODIMP GetApplicationDetails(LPCWSTR path, LPCWSTR text, DWORD local, IQXAppDetails** details,
                                     DWORD* serviceError) override {
    Call call;
    call.name = "GetApplicationDetails";
    // A null path or text becomes empty, and the details then look up the empty path.
    call.path = path != nullptr ? path : u"";
    call.text = text != nullptr ? text : u"";
    call.local = local;
    // Copied, not moved, because its path and text still build the details below.
    const HRESULT result = service().Record(call, true);
    *details = nullptr;
    *serviceError = 0;
    // Only S_OK makes details; a failure or any other success code answers with details left null.
    if (result != S_OK) return result;
    *details = new Details(shared(), call.path, call.text, local);
    return S_OK;
  }
  STDMETHODIMP EmptyCache() override {
    Call call;
    call.name = "EmptyCache";
    // This call is not about a database, so only a failure set for both applies.
    return service().Record(std::move(call), false);
  }
};

class Api final : public IQXAPI, Counted<Api> {
 public:
  using Counted::Counted;

  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid != IID_IUnknown && riid != IID_IQXAPI) return *result = nullptr, E_NOINTERFACE;
    Add();
    *result = static_cast<IQXAPI*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return Add(); }
  STDMETHODIMP_(ULONG) Release() override { return Drop(); }
  STDMETHODIMP Reserved1() override { return E_NOTIMPL; }
  STDMETHODIMP GetAppEntry(IQXAppEntry** entry, DWORD* serviceError) override {
    Call call;
    call.name = "GetAppEntry";
    const HRESULT result = service().Record(std::move(call), false);
    *entry = nullptr;
    *serviceError = 0;
    // Each successful call makes a new entry; on any other answer, entry stays null and
    // serviceError stays 0.
    if (result != S_OK) return result;
    *entry = new Entry(shared());
    return S_OK;
  }
};

}  // namespace

// Api objects are made by the shared class factory over this backend.
std::shared_ptr<IClassFactory> MakeApiFactory(std::shared_ptr<Backend> backend) {
  return std::make_shared<suite_stand_in::ClassFactory<Backend, Api>>(std::move(backend));
}

}  // namespace qxapi_stand_in
