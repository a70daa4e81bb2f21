// The XML DOM under its older header name.
#pragma once

#include <msxml6.h>
