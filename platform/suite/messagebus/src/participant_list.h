// The participants the installer lists for the bus to host: a string value per participant
// under kParticipantsKey of HKLM, its name and the path of its library.
#pragma once

#include <win32/base/types.h>
#include <winreg.h>

#include <string>
#include <utility>
#include <vector>

namespace msgbus {

// Name and library path.
using ListedParticipant = std::pair<std::u16string, std::u16string>;

// The participants listed in the open `key`, in its order. A value too long for a
// participant and a value that is not a string are passed over; any other failure to read
// the key (deleted under the broker with its machine root) ends the list with what it had.
std::vector<ListedParticipant> ParticipantsOf(HKEY key);

// The participants listed under kParticipantsKey of HKLM; none when it cannot be opened.
std::vector<ListedParticipant> ListedParticipants();

}  // namespace msgbus
