// The host's mode bits of a file or folder as its access list has them: users other than
// the host file's owner stand for the machine's other accounts, so what the list gives
// none of those accounts, the host gives neither the file's group nor others.
#pragma once

#include "security/security_descriptor.h"

#include <sys/types.h>

namespace plat::detail {

// `mode` with the group's and others' read, write and execute bits each cleared when the
// descriptor's access list grants that kind of access to none of Everyone, Authenticated
// Users, Users and INTERACTIVE (read: reading data or listing a folder; write: writing
// data, or creating files and folders in a folder; execute: running, or passing through a
// folder). Bits are only taken away, never added; without an access list, or with a null
// one, `mode` stays.
mode_t NarrowedHostMode(const DescriptorParts& parts, mode_t mode);

}  // namespace plat::detail
