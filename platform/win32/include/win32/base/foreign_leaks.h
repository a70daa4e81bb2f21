// Some libraries the platform builds on keep allocations they never free (gss-ntlmssp
// fetches a digest from OpenSSL for every NTLM message and never releases it). While an
// object of this type lives, what the calling thread allocates is kept out of the leak
// checker's report in the instrumented builds; elsewhere it does nothing.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PTX_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PTX_LEAK_CHECKER 1
#endif

#if defined(PTX_LEAK_CHECKER)
extern "C" void __lsan_disable();
extern "C" void __lsan_enable();
#endif

namespace plat {

class ForeignLeaksIgnored {
 public:
#if defined(PTX_LEAK_CHECKER)
  ForeignLeaksIgnored() { __lsan_disable(); }
  ~ForeignLeaksIgnored() { __lsan_enable(); }
#else
  ForeignLeaksIgnored() {}  // NOLINT: a user-provided constructor keeps the guard quiet
#endif
  ForeignLeaksIgnored(const ForeignLeaksIgnored&) = delete;
  ForeignLeaksIgnored& operator=(const ForeignLeaksIgnored&) = delete;
};

}  // namespace plat
