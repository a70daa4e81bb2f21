// The file calls of the bus library, one virtual operation per call, so that tests can
// put a fake in their place. Calls the platform does not offer, and that nothing here
// makes, answer failure with ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include <shlwapi.h>
#include <windows.h>

#include <string>

namespace Tavin {

class PathAPI {
 public:
  virtual ~PathAPI();
  // The core library's file tests and folder operations.
  virtual bool fileExists(const std::u16string& path);
  virtual bool folderExists(const std::u16string& path);
  virtual bool fileType(const std::u16string& path);
  virtual bool deleteMatchingFiles(const std::u16string& pattern, bool recurse);
  virtual bool createFolderTree(const std::u16string& path);
  virtual bool deleteFolderTree(const std::u16string& path);
  virtual HANDLE createFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                            DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
  virtual BOOL moveFile(LPCWSTR existingFileName, LPCWSTR newFileName);
  virtual BOOL deleteFile(LPCWSTR fileName);
  // Not offered.
  virtual BOOL watchFolder(HANDLE folder, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree, DWORD notifyFilter,
                           LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine);
  virtual LPWSTR fileNamePart(LPCWSTR path);
  virtual DWORD longPath(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength);
  virtual DWORD sleep(DWORD milliseconds, BOOL alertable);
  virtual BOOL cancelIo(HANDLE file, LPOVERLAPPED overlapped);
  virtual BOOL closeHandle(HANDLE handle);
  virtual HANDLE findFirstFile(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
  virtual BOOL findNextFile(HANDLE find, LPWIN32_FIND_DATAW findData);
  virtual BOOL findClose(HANDLE find);
  virtual DWORD getLastError();
  // The file's bytes, one character each; false (the text untouched) when it cannot be
  // opened.
  virtual bool readTextFile(const std::u16string& path, std::u16string& text);
  // The text's characters, one byte each, into the file (made or emptied); false when it
  // cannot be opened. A failing write still answers true.
  virtual bool writeTextFile(const std::u16string& path, const std::u16string& text);
};

}  // namespace Tavin
