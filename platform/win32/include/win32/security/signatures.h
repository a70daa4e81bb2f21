// Which files of the machine are signed.
//
// At home a file is signed when a catalog of the system lists its hash or when it
// carries an Authenticode signature whose chain the machine trusts. Here the machine
// root keeps a list of signed contents, "platform/signatures" (one line each: "catalog"
// or "embedded", the SHA-1 of the content in hexadecimal, and the catalog's or the
// signer's name). A signature belongs to the content: a changed file is no longer
// signed, and a copy of a signed file is signed too.
#pragma once

#include <win32/base/types.h>

#include <string_view>

namespace plat {

enum class SignatureKind {
  Catalog,   // the content is listed in the system catalog `name`
  Embedded,  // the file carries a valid signature of the signer `name`
};

// Records the current content of the file at the Windows path `path` as signed; false
// when the file cannot be read.
bool RecordFileSignature(std::u16string_view path, SignatureKind kind, std::u16string_view name);

}  // namespace plat
