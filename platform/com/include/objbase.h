// The COM library: apartments, activation, class objects, the task allocator, GUID
// texts, streams and monikers.
#pragma once

#include <windows.h>

#include <com/activation.h>
#include <com/unknown.h>
#include <objidl.h>
