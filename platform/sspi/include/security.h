// The security packages' interface, as at home.
#pragma once

#include <sspi.h>
