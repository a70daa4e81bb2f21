// What the pipe tests share: pipe paths, both ends of a pipe, and operations in flight
// with events of their own. Every wait is bounded by ptxtest::kPatience.
#pragma once

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pipetest {

using ptxtest::UniqueHandle;

constexpr DWORD kOk = ERROR_SUCCESS;

inline std::string PipePath(const std::string& name) { return "\\\\.\\pipe\\" + name; }

inline DWORD ErrorOf(BOOL ok) { return ok ? ERROR_SUCCESS : GetLastError(); }

// An instance of `name`, overlapped unless `openMode` says otherwise.
inline UniqueHandle Serve(const std::string& name, DWORD maxInstances = 1,
                          DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, DWORD outBufferSize = 4096,
                          LPSECURITY_ATTRIBUTES security = nullptr) {
  return UniqueHandle(CreateNamedPipeA(PipePath(name).c_str(), openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                       maxInstances, outBufferSize, 4096, 0, security));
}

// A client's end of `name`, as the sharing client opens it.
inline UniqueHandle Open(const std::string& name, DWORD flags = FILE_FLAG_OVERLAPPED) {
  return UniqueHandle(CreateFileA(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  flags | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS | FILE_ATTRIBUTE_NORMAL, nullptr));
}

// One overlapped operation's record and its manual-reset event.
struct Operation {
  Operation() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { overlapped.hEvent = event.get(); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Whether the event is set within the patience.
  bool Completes() const { return ptxtest::Signalled(event.get()); }
  // Its outcome once its event is set: the bytes moved, or the error.
  struct Outcome {
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
    bool operator==(const Outcome&) const = default;
  };
  Outcome OutcomeOn(HANDLE pipe) {
    Outcome outcome{ERROR_IO_INCOMPLETE, 0};
    if (!Completes()) return outcome;
    outcome.error = ErrorOf(GetOverlappedResult(pipe, &overlapped, &outcome.bytes, FALSE));
    return outcome;
  }

  UniqueHandle event;
  OVERLAPPED overlapped{};
};

using Outcome = Operation::Outcome;

inline void PrintTo(const Operation::Outcome& outcome, std::ostream* out) {
  *out << "{error " << outcome.error << ", bytes " << outcome.bytes << "}";
}

// Security attributes whose descriptor's access list allows Everyone each mask of
// `masks` (none: an empty list, which allows nobody).
class EveryoneAllowed {
 public:
  explicit EveryoneAllowed(const std::vector<DWORD>& masks) : acl_(256) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    EXPECT_TRUE(InitializeAcl(Acl(), static_cast<DWORD>(acl_.size()), ACL_REVISION));
    for (const DWORD mask : masks) EXPECT_TRUE(AddAccessAllowedAce(Acl(), ACL_REVISION, mask, everyone));
    FreeSid(everyone);
    EXPECT_TRUE(InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&descriptor_, TRUE, Acl(), FALSE));
  }
  EveryoneAllowed(const EveryoneAllowed&) = delete;
  EveryoneAllowed& operator=(const EveryoneAllowed&) = delete;

  LPSECURITY_ATTRIBUTES get() { return &attributes_; }

 private:
  PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }

  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
};

// A served instance and a client connected to it, the server's wait for it completed.
struct Connected {
  UniqueHandle server;
  UniqueHandle client;
};

inline void ConnectBoth(const std::string& name, Connected& ends, DWORD maxInstances = 1, DWORD outBufferSize = 4096) {
  ends.server = Serve(name, maxInstances, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, outBufferSize);
  ASSERT_TRUE(ends.server) << GetLastError();
  Operation waiting;
  ASSERT_EQ(ErrorOf(ConnectNamedPipe(ends.server.get(), &waiting.overlapped)), static_cast<DWORD>(ERROR_IO_PENDING));
  ends.client = Open(name);
  ASSERT_TRUE(ends.client) << GetLastError();
  ASSERT_EQ(waiting.OutcomeOn(ends.server.get()), Operation::Outcome{});
}

}  // namespace pipetest
