// Marshalled packets kept in files, as the remoting tests and their peer pass them on.
#pragma once

#include <com/unknown.h>

#include <filesystem>

namespace remotingtest {

// Marshals `object` as `iid` into the file (written whole, then renamed into place).
HRESULT MarshalToFile(const std::filesystem::path& file, REFIID iid, IUnknown* object, DWORD flags);
HRESULT UnmarshalFromFile(const std::filesystem::path& file, REFIID iid, void** object);
HRESULT ReleaseFromFile(const std::filesystem::path& file);

}  // namespace remotingtest
