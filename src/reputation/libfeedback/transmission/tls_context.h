// The client TLS context of the feedback connection: TLS 1.2 or later, the client's
// certificate and private key, and the CA file as the only trust anchors of the server's
// certificate.
#pragma once

#include <string>

#include "reputation/libfeedback/feedback_state.h"

namespace feedback {

// Builds the context from three Windows paths (ANSI code page) to PEM files: frc_OK, or
// frc_SSL_SETUP when a file cannot be loaded or the key does not match the certificate (the
// TLS library's errors are printed on standard error).
int BuildClientContext(const std::string& certificateFile, const std::string& keyFile, const std::string& caFile,
                       SslContextPtr& context);

// Makes a connection of the context that accepts only a server certificate issued for
// `serverName` (a DNS name, or an IP address text), which it also names to the server;
// nothing on failure.
SslPtr NewServerConnection(SSL_CTX* context, const std::string& serverName);

}  // namespace feedback
