// The NTLM, Kerberos and Negotiate packages: where their credentials come from (an identity,
// the impersonated logon token, the machine's default user) and NTLM's handshake against a
// real acceptor.
#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/ntlm_acceptor.h>
#include <sspi/token_packages.h>
#include <stdlib.h>
#include <win32/files/machine.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Records the identity each acquisition was given ("user|domain|password"; none: default).
class IdentityRecorder final : public sspi::TokenPackage {
 public:
  std::vector<std::optional<std::string>> identities;

  // Records the identity and then refuses every acquisition, so the tests read only `identities`,
  // never the status or the credential.
  std::shared_ptr<sspi::TokenCredential> Acquire(const char*, const sspi::TokenIdentity* identity,
                                                 SECURITY_STATUS& status) override {
    identities.push_back(identity == nullptr
                             ? std::nullopt
                             : std::optional(identity->user + "|" + identity->domain + "|" + identity->password));
    status = SEC_E_NO_CREDENTIALS;
    return nullptr;
  }
};

// Describe points into these strings, so the description is valid only while this object and its
// texts stay unchanged.
struct Identity {
  std::string user;
  std::string domain;
  std::string password;
  ULONG flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
  SEC_WINNT_AUTH_IDENTITY_A described{};

  // The description of the texts where they are now.
  SEC_WINNT_AUTH_IDENTITY_A* Describe() {
    // Rebuilt at every call because the pointers must name this object's current buffers; a copy
    // of Identity would otherwise point into the original.
    described = {reinterpret_cast<unsigned char*>(user.data()),
                 static_cast<ULONG>(user.size()),
                 reinterpret_cast<unsigned char*>(domain.data()),
                 static_cast<ULONG>(domain.size()),
                 reinterpret_cast<unsigned char*>(password.data()),
                 static_cast<ULONG>(password.size()),
                 flags};
    return &described;
  }
};

SECURITY_STATUS Acquire(const char* package, Identity* identity, CredHandle& credential) {
  // A null identity passes no authentication data, leaving the package to find credentials
  // elsewhere (the impersonated token or the machine's user).
  return AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                   identity != nullptr ? identity->Describe() : nullptr, nullptr, nullptr, &credential,
                                   nullptr);
}

class TokenPackages : public ptxtest::MachineTest {
 protected:
  TokenPackages() {
    std::filesystem::create_directories(root() / "platform");
    // The acceptor in Authenticates reads this file; its single entry matches the identity that
    // the NTLM test expects to be accepted.
    std::ofstream(root() / "platform" / "ntlm_users") << "DOM:alice:secret\n";
    // Kerberos looks for no KDC in the DNS here.
    std::ofstream(root() / "platform" / "krb5.conf") << "[libdefaults]\n dns_lookup_kdc = false\n";
    // Overwrites any inherited setting so Kerberos reads the file above; the refusal test depends
    // on there being no KDC.
    setenv("KRB5_CONFIG", (root() / "platform" / "krb5.conf").c_str(), 1);
  }
};

TEST_F(TokenPackages, ImpersonationLendsTheTokensCredentialsToItsThreadOnly) {
  auto recorder = std::make_shared<IdentityRecorder>();
  // The recorder stands in for the NTLM package for as long as `scoped` lives.
  sspi::ScopedTokenPackage scoped(NTLMSP_NAME_A, recorder);
  HANDLE token = nullptr;
  ASSERT_TRUE(LogonUserA("bob", "OTHER", "pw", LOGON32_LOGON_NEW_CREDENTIALS, LOGON32_PROVIDER_DEFAULT, &token));
  CredHandle credential{};
  Identity given{"alice", "DOM", "secret"};
  Acquire(NTLMSP_NAME_A, nullptr, credential);
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  Acquire(NTLMSP_NAME_A, nullptr, credential);
  Acquire(NTLMSP_NAME_A, &given, credential);  // a given identity comes first
  // A new thread starts without the impersonation, so it records no identity.
  std::thread([&] { Acquire(NTLMSP_NAME_A, nullptr, credential); }).join();
  ASSERT_TRUE(CloseHandle(token));  // the thread keeps what it impersonates
  Acquire(NTLMSP_NAME_A, nullptr, credential);
  ASSERT_TRUE(RevertToSelf());
  Acquire(NTLMSP_NAME_A, nullptr, credential);
  // In call order: before impersonating, while impersonating, with a given identity, from the
  // other thread, after the token handle is closed, after reverting.
  const std::vector<std::optional<std::string>> expected = {std::nullopt, "bob|OTHER|pw", "alice|DOM|secret",
                                                            std::nullopt, "bob|OTHER|pw", std::nullopt};
  EXPECT_EQ(recorder->identities, expected);

  HANDLE none = nullptr;
  // Only the new-credentials logon type is taken; an interactive logon fails with
  // ERROR_NOT_SUPPORTED.
  EXPECT_FALSE(LogonUserA("bob", "OTHER", "pw", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &none));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // An event handle is not a token, so impersonation refuses it.
  EXPECT_FALSE(ImpersonateLoggedOnUser(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

// Runs the client's context against the acceptor until one side ends: whether the acceptor
// took the client.
bool Authenticates(CredHandle& credential) {
  // Built anew for each call so no state carries between cases.
  ptxtest::NtlmAcceptor acceptor(plat::MachineRoot() / "platform" / "ntlm_users", "127.0.0.1");
  CtxtHandle context{};
  bool created = false;
  Bytes input;
  // The first call yields the first token; the acceptor's reply leads to a second call that should
  // finish; a third is reached only if the acceptor keeps asking.
  for (int step = 0; step < 3; ++step) {
    SecBuffer in[2] = {{static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    // Only the first call names the target and creates the context; later calls pass the existing
    // context and the acceptor's reply.
    const SECURITY_STATUS status = InitializeSecurityContextA(
        &credential, created ? &context : nullptr, created ? nullptr : "127.0.0.1", 0x411C, 0, 0,
        created ? &inDescription : nullptr, 0, created ? nullptr : &context, &outDescription, &attributes, nullptr);
    EXPECT_EQ(status, step == 0 ? SEC_I_CONTINUE_NEEDED : SEC_E_OK);
    // The package allocates the output buffer, which is why it is freed with FreeContextBuffer.
    EXPECT_EQ(attributes & ISC_RET_ALLOCATED_MEMORY, static_cast<ULONG>(ISC_RET_ALLOCATED_MEMORY));
    created = true;
    const Bytes token(static_cast<BYTE*>(out.pvBuffer), static_cast<BYTE*>(out.pvBuffer) + out.cbBuffer);
    FreeContextBuffer(out.pvBuffer);
    // An error or an empty token leaves nothing to send, so the loop ends and the context is
    // deleted below.
    if (status < 0 || token.empty()) break;
    // Writes the acceptor's reply into `input` for the next call.
    const auto outcome = acceptor.Step(token, input);
    if (outcome != ptxtest::NtlmAcceptor::Outcome::kContinue) {
      // A finished context takes nothing more and gives no close notification.
      SecBuffer none{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc noneDescription{SECBUFFER_VERSION, 1, &none};
      EXPECT_EQ(InitializeSecurityContextA(&credential, &context, nullptr, 0x411C, 0, 0, nullptr, 0, nullptr,
                                           &noneDescription, nullptr, nullptr),
                SEC_E_INVALID_TOKEN);
      EXPECT_EQ(none.pvBuffer, nullptr);
      DWORD shutdown = 1;
      SecBuffer control{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
      SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, &control};
      // The finished context also refuses a control token.
      EXPECT_EQ(ApplyControlToken(&context, &controlDescription), SEC_E_UNSUPPORTED_FUNCTION);
      EXPECT_EQ(DeleteSecurityContext(&context), SEC_E_OK);
      return outcome == ptxtest::NtlmAcceptor::Outcome::kAccepted;
    }
  }
  // Reached when no step decided; the context is deleted if it was created and the client counts
  // as refused.
  if (created) DeleteSecurityContext(&context);
  return false;
}

TEST_F(TokenPackages, NtlmAuthenticatesWithTheRightCredentialsOnly) {
  // With no identity given, the package uses this machine setting as the user name, which the last
  // case expects to be accepted.
  plat::SetMachineSetting("user_name", "alice");
  const struct {
    const char* name;
    std::optional<Identity> identity;
    bool accepted;
  } cases[] = {
      {"the right password", Identity{"alice", "DOM", "secret"}, true},
      {"a wrong password", Identity{"alice", "DOM", "guess"}, false},
      {"an unknown user", Identity{"mallory", "DOM", "secret"}, false},
      {"the machine's user from its user file", std::nullopt, true},
  };
  // Each case is copied, so Describe on the copy points into the copy's own strings.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    CredHandle credential{};
    ASSERT_EQ(Acquire(NTLMSP_NAME_A, c.identity ? &*c.identity : nullptr, credential), SEC_E_OK);
    EXPECT_EQ(Authenticates(credential), c.accepted);
    EXPECT_EQ(FreeCredentialsHandle(&credential), SEC_E_OK);
    // A freed handle is no longer valid, so freeing it again is refused.
    EXPECT_EQ(FreeCredentialsHandle(&credential), SEC_E_INVALID_HANDLE);
  }
}

// Negotiate is SPNEGO: its first token is an initial context token naming SPNEGO, which
// offers NTLM when there is no KDC for Kerberos.
TEST_F(TokenPackages, NegotiateSpeaksSpnego) {
  Identity alice{"alice", "DOM", "secret"};
  CredHandle credential{};
  ASSERT_EQ(Acquire(NEGOSSP_NAME_A, &alice, credential), SEC_E_OK);
  CtxtHandle context{};
  SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
  ULONG attributes = 0;
  // The first call, with no input, creates the context and returns the first token.
  ASSERT_EQ(InitializeSecurityContextA(&credential, nullptr, "HTTP/proxy.example", 0x411C, 0, 0, nullptr, 0, &context,
                                       &outDescription, &attributes, nullptr),
            SEC_I_CONTINUE_NEEDED);
  const Bytes token(static_cast<BYTE*>(out.pvBuffer), static_cast<BYTE*>(out.pvBuffer) + out.cbBuffer);
  FreeContextBuffer(out.pvBuffer);
  const Bytes spnego = {0x06, 0x06, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
  const Bytes ntlm = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};
  // Makes sure token[0], token[1] and room for the searched bytes exist before they are read.
  ASSERT_GT(token.size(), 2 + spnego.size());
  EXPECT_EQ(token[0], 0x60);
  // The mechanism's identifier follows the tag and the length.
  const std::size_t mechanism = 2 + ((token[1] & 0x80) != 0 ? token[1] & 0x7F : 0);
  // The first occurrence of these bytes must sit exactly at that offset.
  EXPECT_EQ(std::search(token.begin(), token.end(), spnego.begin(), spnego.end()) - token.begin(),
            static_cast<std::ptrdiff_t>(mechanism));
  // These bytes only have to appear somewhere in the token.
  EXPECT_NE(std::search(token.begin(), token.end(), ntlm.begin(), ntlm.end()), token.end());
  EXPECT_EQ(DeleteSecurityContext(&context), SEC_E_OK);
  EXPECT_EQ(FreeCredentialsHandle(&credential), SEC_E_OK);
}

TEST_F(TokenPackages, CredentialsThatCannotBeHadAreRefused) {
  Identity alice{"alice", "DOM", "secret"};
  CredHandle credential{};
  // The KDC lookup is off because of the fixture's configuration file.
  EXPECT_EQ(Acquire(MICROSOFT_KERBEROS_NAME_A, &alice, credential), SEC_E_NO_CREDENTIALS) << "there is no KDC";
  EXPECT_EQ(Acquire(MICROSOFT_KERBEROS_NAME_A, nullptr, credential), SEC_E_NO_CREDENTIALS)
      << "the machine has no credential cache";
  EXPECT_EQ(Acquire("Digest", &alice, credential), SEC_E_SECPKG_NOT_FOUND);
  // Inbound credentials are refused for this package even with a valid identity.
  EXPECT_EQ(AcquireCredentialsHandleA(nullptr, NTLMSP_NAME_A, SECPKG_CRED_INBOUND, nullptr, alice.Describe(), nullptr,
                                      nullptr, &credential, nullptr),
            SEC_E_NOT_OWNER);
  alice.flags = 2;  // Unicode texts are not taken
  EXPECT_EQ(Acquire(NTLMSP_NAME_A, &alice, credential), SEC_E_UNKNOWN_CREDENTIALS);
}

}  // namespace
