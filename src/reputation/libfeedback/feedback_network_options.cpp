// The server, the proxy with its credentials, and the certificates: each can be replaced at
// any time, under the network lock.
#include <cstring>

#include "reputation/libfeedback/transmission/feedback_connection.h"
#include "reputation/libfeedback/feedback_crypto.h"
#include "reputation/libfeedback/feedback_state.h"
#include "reputation/libfeedback/transmission/tls_context.h"
#include "reputation/libfeedback/windows_sockets.h"

namespace {

using feedback::State;

// The only proxy authentication scheme number that feedback_proxy_auth accepts.
constexpr int kBasicScheme = 0;

// 0, negatives and values above 65535 are refused, so the uint16_t casts below never wrap.
bool ValidPort(int port) { return port > 0 && port <= 65535; }

// The caller's text up to its length or its first NUL.
std::string_view Cut(const char* text, int length) { return {text, strnlen(text, static_cast<std::size_t>(length))}; }

}  // namespace

extern "C" {

// The host is resolved before the network lock is taken, so a slow lookup does not hold up
// transmissions. A failed lookup returns frc_BAD_ARG and leaves the previous server in place.
int feedback_set_server(const char* host, int port) {
  return feedback::WithState([&](State& state) -> int {
    if (host == nullptr || !ValidPort(port)) return frc_BAD_ARG;
    const auto address = feedback::ResolveIpv4(host);
    if (!address) return frc_BAD_ARG;
    std::lock_guard guard(state.networkLock);
    state.serverName = host;
    state.serverAddress = *address;
    state.serverPort = static_cast<std::uint16_t>(port);
    return frc_OK;
  });
}

// Only numeric IPv4 text is accepted; no name is resolved here.
int feedback_use_proxy(const char* address, int port) {
  return feedback::WithState([&](State& state) -> int {
    if (address == nullptr || !ValidPort(port)) return frc_BAD_ARG;
    const auto numeric = feedback::NumericIpv4(address);
    if (!numeric) return frc_BAD_ARG;
    std::lock_guard guard(state.networkLock);
    state.proxyAddress = *numeric;
    state.proxyPort = static_cast<std::uint16_t>(port);
    return frc_OK;
  });
}

int feedback_proxy_auth(int scheme, const char* user, int user_length, const char* password, int password_length) {
  return feedback::WithState([&](State& state) -> int {
    if (user == nullptr || password == nullptr || user_length <= 0 || password_length <= 0) return frc_BAD_ARG;
    std::lock_guard guard(state.networkLock);
    // Old credentials are cleared before the scheme check, so an unknown scheme returns
    // frc_BAD_ARG with no credentials left. A null pointer or a non-positive length is refused
    // earlier and keeps the old ones.
    state.proxyCredentials.Clear();
    if (scheme != kBasicScheme) return frc_BAD_ARG;
    const std::string_view name = Cut(user, user_length);
    const std::string_view secret = Cut(password, password_length);
    std::string text;
    text.reserve(name.size() + 1 + secret.size());
    // For example, user "bob" and password "pw" give "bob:pw", whose Base64 is "Ym9iOnB3".
    text.append(name).append(1, ':').append(secret);
    feedback::SecretText plain;
    // `plain` takes the joined text over, so the plain copy is wiped when `plain` goes out of
    // scope.
    plain.Set(text);
    auto encoded = feedback::Base64(plain.Get());
    // On failure the credentials stay cleared.
    if (!encoded) return frc_BIO_FAIL;
    state.proxyCredentials.Set(*encoded);
    return frc_OK;
  });
}

int feedback_set_certs(const char* certificate_file, const char* key_file, const char* ca_file) {
  return feedback::WithState([&](State& state) -> int {
    if (certificate_file == nullptr || key_file == nullptr || ca_file == nullptr) return frc_BAD_ARG;
    std::lock_guard guard(state.networkLock);
    // The open connection is closed and released before the context it was made from, so the next
    // transmission builds a new connection with the new files.
    feedback::CloseConnection(state);
    state.connection.reset();
    state.context.reset();
    state.certificatesSet = false;
    state.certificateFile = certificate_file;
    state.keyFile = key_file;
    state.caFile = ca_file;
    // certificatesSet is true even when BuildClientContext then fails; its result is what the
    // caller gets.
    state.certificatesSet = true;
    return feedback::BuildClientContext(state.certificateFile, state.keyFile, state.caFile, state.context);
  });
}

}  // extern "C"
