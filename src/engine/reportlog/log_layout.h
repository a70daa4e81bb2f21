// The suite's report-log record as its report-log object reads it (64-bit pointers,
// natural alignment): a type id, numbered fields, named details and one action record
// naming the actions offered on the entry and their provider's class.
#pragma once

#include <windows.h>

#include <cstddef>

struct tagHVLOG_FIELD {
  DWORD id;
  LPWSTR value;
};

struct tagHVLOG_DETAILS_DATA {
  LPWSTR name;  // placeholder, such as "%inbound_details%"
  LPWSTR value;
};

struct tagHVLOG_ACTION {
  DWORD count;  // of action ids
  ULONG* ids;
  DWORD one;    // always 1
  LPWSTR text;  // always empty
  GUID* provider;
};

struct tagHVLOG_INFO {
  LPWSTR typeId;  // GUID text with braces
  DWORD reserved;
  DWORD fieldCount;
  tagHVLOG_FIELD* fields;
  DWORD code;
  DWORD detailCount;
  tagHVLOG_DETAILS_DATA* details;
  tagHVLOG_ACTION* action;
};

static_assert(sizeof(tagHVLOG_INFO) == 48);
static_assert(offsetof(tagHVLOG_INFO, reserved) == 8 && offsetof(tagHVLOG_INFO, fieldCount) == 12 &&
              offsetof(tagHVLOG_INFO, fields) == 16 && offsetof(tagHVLOG_INFO, code) == 24 &&
              offsetof(tagHVLOG_INFO, detailCount) == 28 && offsetof(tagHVLOG_INFO, details) == 32 &&
              offsetof(tagHVLOG_INFO, action) == 40);
static_assert(sizeof(tagHVLOG_FIELD) == 16 && offsetof(tagHVLOG_FIELD, value) == 8);
static_assert(sizeof(tagHVLOG_DETAILS_DATA) == 16 && offsetof(tagHVLOG_DETAILS_DATA, value) == 8);
static_assert(sizeof(tagHVLOG_ACTION) == 40);
static_assert(offsetof(tagHVLOG_ACTION, ids) == 8 && offsetof(tagHVLOG_ACTION, one) == 16 &&
              offsetof(tagHVLOG_ACTION, text) == 24 && offsetof(tagHVLOG_ACTION, provider) == 32);
