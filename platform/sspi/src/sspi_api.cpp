// The package's entry points: contexts, their attributes, messages and context buffers.
#include <schannel.h>

#include <cstdlib>
#include <cstring>

#include "context.h"
#include "sec_buffers.h"
#include "store.h"
#include "token_api.h"

using sspi::BufferAt;
using sspi::HandshakeStep;
using sspi::SecurityContext;

namespace {

// These are the only base flags a TLS context reports, and Answer masks them with what the caller
// requested, so an unrequested flag from this set is never returned.
constexpr ULONG kTlsReturnedAttributes =
    ISC_RET_REPLAY_DETECT | ISC_RET_SEQUENCE_DETECT | ISC_RET_CONFIDENTIALITY | ISC_RET_STREAM;

// Finds the first buffer of the given type at any position; null when the description, its array
// or a buffer of that type is absent.
SecBuffer* BufferOfType(PSecBufferDesc description, ULONG type) {
  for (ULONG i = 0; description != nullptr && description->pBuffers != nullptr && i < description->cBuffers; ++i) {
    if (description->pBuffers[i].BufferType == type) return &description->pBuffers[i];
  }
  return nullptr;
}

// A block the caller frees with FreeContextBuffer.
void* ContextBuffer(const void* bytes, std::size_t size) {
  // A zero size still allocates one byte, so a successful call returns a block that
  // FreeContextBuffer can release.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr && size != 0) std::memcpy(block, bytes, size);
  return block;
}

// Hands the step's token out and reports what the package did with the input.
SECURITY_STATUS Answer(HandshakeStep& step, ULONG request, PSecBufferDesc input, PSecBufferDesc output,
                       ULONG* attributes) {
  ULONG returned = kTlsReturnedAttributes & request;
  const bool failed = step.status < 0;
  // On failure, an error token is handed out only when the caller asked for extended errors;
  // otherwise it is dropped and the output buffer reports zero bytes.
  if (failed && (request & ISC_REQ_EXTENDED_ERROR) == 0) step.token.clear();
  if (failed && !step.token.empty()) returned |= ISC_RET_EXTENDED_ERROR;

  // Only the first output buffer receives the token, and it is retyped as a token buffer whatever
  // the caller set.
  if (SecBuffer* out = BufferAt(output, 0)) {
    out->BufferType = SECBUFFER_TOKEN;
    if ((request & ISC_REQ_ALLOCATE_MEMORY) != 0) {
      out->pvBuffer = step.token.empty() ? nullptr : ContextBuffer(step.token.data(), step.token.size());
      out->cbBuffer = static_cast<ULONG>(step.token.size());
      if (!step.token.empty()) returned |= ISC_RET_ALLOCATED_MEMORY;
    } else if (step.token.size() > out->cbBuffer) {
      return SEC_E_BUFFER_TOO_SMALL;
    } else {
      if (!step.token.empty()) std::memcpy(out->pvBuffer, step.token.data(), step.token.size());
      out->cbBuffer = static_cast<ULONG>(step.token.size());
    }
  }
  if (attributes != nullptr) *attributes = returned;

  // Input buffer 1 reports what happened to input buffer 0: the bytes still missing for an
  // incomplete record, or the unconsumed tail as extra data. Example: 100 input bytes of which 60
  // were consumed on SEC_I_CONTINUE_NEEDED give an extra buffer of 40 bytes pointing at offset 60
  // of buffer 0.
  SecBuffer* given = BufferAt(input, 0);
  if (SecBuffer* second = BufferAt(input, 1); second != nullptr && given != nullptr) {
    *second = {0, SECBUFFER_EMPTY, nullptr};
    if (step.status == SEC_E_INCOMPLETE_MESSAGE) {
      *second = {static_cast<ULONG>(step.missing), SECBUFFER_MISSING, nullptr};
    } else if ((step.status == SEC_E_OK || step.status == SEC_I_CONTINUE_NEEDED) &&
               step.consumed < given->cbBuffer) {
      *second = {static_cast<ULONG>(given->cbBuffer - step.consumed), SECBUFFER_EXTRA,
                 static_cast<BYTE*>(given->pvBuffer) + step.consumed};
    }
  }
  return step.status;
}

}  // namespace

SECURITY_STATUS InitializeSecurityContextA(PCredHandle credential, PCtxtHandle context, const SEC_CHAR* targetName,
                                           ULONG contextRequest, ULONG reserved1, ULONG targetDataRep,
                                           PSecBufferDesc input, ULONG reserved2, PCtxtHandle newContext,
                                           PSecBufferDesc output, ULONG* contextAttributes, PTimeStamp expiry) {
  (void)reserved1;
  (void)targetDataRep;
  (void)reserved2;
  // The expiry is reported as the largest positive time stamp value.
  if (expiry != nullptr) *expiry = {0xFFFFFFFF, 0x7FFFFFFF};
  // An existing context is routed by its own handle kind and a new one by the credential's kind,
  // so token package handles never reach the TLS path below.
  if (context != nullptr ? sspi::IsTokenContext(context) : sspi::IsTokenCredential(credential))
    return sspi::InitializeTokenContext(credential, context, targetName, contextRequest, input, newContext, output,
                                        contextAttributes);
  // Looked up before branching: a new context needs it, while on a later call a found credential
  // is handed to the existing context.
  auto credentialObject = sspi::Credentials().Find(credential);
  if (context == nullptr) {
    if (!credentialObject) return SEC_E_INVALID_HANDLE;
    if (newContext == nullptr) return SEC_E_INVALID_PARAMETER;
    HandshakeStep first;
    SECURITY_STATUS status = SEC_E_OK;
    // Create runs the first handshake step, filling `first` with its token, and sets status when
    // it returns nothing.
    auto created = SecurityContext::Create(std::move(credentialObject), targetName, first, status);
    if (!created) return status;
    *newContext = sspi::Contexts().Add(std::move(created));
    return Answer(first, contextRequest, input, output, contextAttributes);
  }
  auto existing = sspi::Contexts().Find(context);
  if (!existing) return SEC_E_INVALID_HANDLE;
  if (credentialObject) existing->UseCredential(std::move(credentialObject));
  // The bytes stay empty when input buffer 0 is absent, not a token buffer or has no memory, so
  // Continue then runs with no new input.
  std::span<const BYTE> bytes;
  if (SecBuffer* token = BufferAt(input, 0);
      token != nullptr && token->BufferType == SECBUFFER_TOKEN && token->pvBuffer != nullptr)
    bytes = {static_cast<const BYTE*>(token->pvBuffer), token->cbBuffer};
  HandshakeStep step = existing->Continue(bytes);
  return Answer(step, contextRequest, input, output, contextAttributes);
}

SECURITY_STATUS DeleteSecurityContext(PCtxtHandle context) {
  // Token contexts are removed from their own table; every other handle is looked up among the TLS
  // contexts.
  if (sspi::IsTokenContext(context)) return sspi::DeleteTokenContext(context);
  return sspi::Contexts().Remove(context) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS ApplyControlToken(PCtxtHandle context, PSecBufferDesc input) {
  // Token contexts accept no control tokens at all.
  if (sspi::IsTokenContext(context)) return SEC_E_UNSUPPORTED_FUNCTION;  // no control tokens
  auto existing = sspi::Contexts().Find(context);
  if (!existing) return SEC_E_INVALID_HANDLE;
  const SecBuffer* token = BufferAt(input, 0);
  DWORD request = 0;
  // The only accepted control token is a single DWORD; one of that shape but another value is
  // unsupported, and any other shape is an invalid token.
  if (token == nullptr || token->BufferType != SECBUFFER_TOKEN || token->cbBuffer != sizeof request ||
      token->pvBuffer == nullptr)
    return SEC_E_INVALID_TOKEN;
  std::memcpy(&request, token->pvBuffer, sizeof request);
  if (request != SCHANNEL_SHUTDOWN) return SEC_E_UNSUPPORTED_FUNCTION;
  existing->RequestShutdown();
  return SEC_E_OK;
}

SECURITY_STATUS QueryContextAttributesA(PCtxtHandle context, ULONG attribute, void* buffer) {
  auto existing = sspi::Contexts().Find(context);
  if (!existing) return SEC_E_INVALID_HANDLE;
  if (buffer == nullptr) return SEC_E_INVALID_PARAMETER;
  // Three attributes are answered; any other one is unsupported.
  switch (attribute) {
    case SECPKG_ATTR_STREAM_SIZES:
      // Stream sizes exist only after the handshake is established, and before then the call fails
      // as an invalid handle.
      if (!existing->Established()) return SEC_E_INVALID_HANDLE;
      *static_cast<SecPkgContext_StreamSizes*>(buffer) = existing->StreamSizes();
      return SEC_E_OK;
    case SECPKG_ATTR_REMOTE_CERT_CONTEXT: {
      // The chain is taken leaf first: the entries after the first go into a fresh memory store
      // that the leaf context is created against, so the caller reaches the intermediates through
      // the returned context.
      const std::vector<X509*> chain = existing->PeerChain();
      if (chain.empty()) return SEC_E_NO_CREDENTIALS;
      sspi::StoreRef sent(sspi::Store::OpenMemory());
      for (std::size_t i = 1; i < chain.size(); ++i) {
        // An intermediate that fails to convert is skipped without failing the call.
        if (auto data = sspi::CertificateData::FromX509(chain[i])) sent->Add(*data, CERT_STORE_ADD_ALWAYS, nullptr);
      }
      PCCERT_CONTEXT leaf = sspi::CertificateContext::Create(sspi::CertificateData::FromX509(chain[0]), sent.get());
      if (leaf == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
      *static_cast<PCCERT_CONTEXT*>(buffer) = leaf;
      return SEC_E_OK;
    }
    case SECPKG_ATTR_ISSUER_LIST_EX: {
      const auto issuers = existing->RequestedIssuers();
      // One block holds the blob array followed by all issuer name bytes, so a single
      // FreeContextBuffer frees it. Example: two issuers of 40 and 60 bytes take 2 *
      // sizeof(CERT_NAME_BLOB) + 100 bytes, with the first name starting right after the second
      // blob.
      std::size_t size = issuers.size() * sizeof(CERT_NAME_BLOB);
      for (const auto& issuer : issuers) size += issuer.size();
      auto* list = static_cast<SecPkgContext_IssuerListInfoEx*>(buffer);
      *list = {nullptr, 0};
      if (issuers.empty()) return SEC_E_OK;
      auto* blobs = static_cast<CERT_NAME_BLOB*>(std::malloc(size));
      if (blobs == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
      auto* bytes = reinterpret_cast<BYTE*>(blobs + issuers.size());
      for (std::size_t i = 0; i < issuers.size(); ++i) {
        std::memcpy(bytes, issuers[i].data(), issuers[i].size());
        blobs[i] = {static_cast<DWORD>(issuers[i].size()), bytes};
        bytes += issuers[i].size();
      }
      *list = {blobs, static_cast<DWORD>(issuers.size())};
      return SEC_E_OK;
    }
    default:
      return SEC_E_UNSUPPORTED_FUNCTION;
  }
}

SECURITY_STATUS EncryptMessage(PCtxtHandle context, ULONG qualityOfProtection, PSecBufferDesc message,
                               ULONG sequenceNumber) {
  (void)qualityOfProtection;
  (void)sequenceNumber;
  auto existing = sspi::Contexts().Find(context);
  if (!existing) return SEC_E_INVALID_HANDLE;
  // Buffers are found by type at any position, and the header and trailer must already have room
  // for the context's stream sizes.
  SecBuffer* header = BufferOfType(message, SECBUFFER_STREAM_HEADER);
  SecBuffer* data = BufferOfType(message, SECBUFFER_DATA);
  SecBuffer* trailer = BufferOfType(message, SECBUFFER_STREAM_TRAILER);
  const SecPkgContext_StreamSizes sizes = existing->StreamSizes();
  if (header == nullptr || data == nullptr || trailer == nullptr || header->cbBuffer < sizes.cbHeader ||
      trailer->cbBuffer < sizes.cbTrailer || data->pvBuffer == nullptr)
    return SEC_E_INVALID_PARAMETER;
  std::size_t used = 0;
  const SECURITY_STATUS status =
      existing->Encrypt(static_cast<BYTE*>(header->pvBuffer), static_cast<BYTE*>(data->pvBuffer), data->cbBuffer,
                        static_cast<BYTE*>(trailer->pvBuffer), used);
  // On success the header length becomes the fixed header size and the trailer length the bytes
  // Encrypt wrote, while this code leaves the data length as given.
  if (status == SEC_E_OK) {
    header->cbBuffer = sizes.cbHeader;
    trailer->cbBuffer = static_cast<ULONG>(used);
  }
  return status;
}

SECURITY_STATUS DecryptMessage(PCtxtHandle context, PSecBufferDesc message, ULONG sequenceNumber,
                               ULONG* qualityOfProtection) {
  (void)sequenceNumber;
  if (qualityOfProtection != nullptr) *qualityOfProtection = 0;
  auto existing = sspi::Contexts().Find(context);
  if (!existing) return SEC_E_INVALID_HANDLE;
  // Unlike EncryptMessage, buffers are read by fixed position: buffer 0 holds the received bytes
  // and buffers 1 to 3 are overwritten with the results.
  if (message == nullptr || message->cBuffers < 4 || message->pBuffers == nullptr) return SEC_E_INVALID_PARAMETER;
  SecBuffer* buffers = message->pBuffers;
  if (buffers[0].BufferType != SECBUFFER_DATA || buffers[0].pvBuffer == nullptr) return SEC_E_INVALID_PARAMETER;
  auto* bytes = static_cast<BYTE*>(buffers[0].pvBuffer);
  const std::size_t size = buffers[0].cbBuffer;
  sspi::DecryptedRecord record;
  const SECURITY_STATUS status = existing->Decrypt(bytes, size, record);
  // For an incomplete record only buffer 1 changes, to report how many bytes are still missing,
  // and buffer 0 keeps the input.
  if (status == SEC_E_INCOMPLETE_MESSAGE) {
    buffers[1] = {static_cast<ULONG>(record.missing), SECBUFFER_MISSING, nullptr};
    return status;
  }
  // When Decrypt reports no whole record, every buffer stays as given and only the status comes
  // back.
  if (record.length == 0) return status;
  // Decryption is described in place: header, plain text and trailer are views into buffer 0.
  // Example: 100 input bytes holding a 70-byte record with a 5-byte header, 49 data bytes and a
  // 16-byte trailer give data at offset 5 and 30 extra bytes at offset 70.
  buffers[0] = {static_cast<ULONG>(record.header), SECBUFFER_STREAM_HEADER, bytes};
  buffers[1] = {static_cast<ULONG>(record.data), SECBUFFER_DATA, bytes + record.header};
  buffers[2] = {static_cast<ULONG>(record.trailer), SECBUFFER_STREAM_TRAILER, bytes + record.header + record.data};
  buffers[3] = size > record.length
                   ? SecBuffer{static_cast<ULONG>(size - record.length), SECBUFFER_EXTRA, bytes + record.length}
                   : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
  return status;
}

SECURITY_STATUS FreeContextBuffer(void* buffer) {
  // Frees blocks from ContextBuffer, the issuer list and the token layer's allocated tokens, all
  // of which come from malloc.
  std::free(buffer);
  return SEC_E_OK;
}
