// Automation interfaces as the control headers offer them.
#pragma once

#include <oaidl.h>
