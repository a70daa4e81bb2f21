// The enciphered XML file read and written as bytes, without a document: the steps the
// XML document base and the settings share (the layout is in xml_file_image.h).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

// The whole file: 0; 87 for a null path; the system's error when it cannot be opened or
// read; 13 for a file of 32 bytes or less, or one whose body would exceed
// kXmlFileMaxBody; 14 when no memory can be had.
DWORD ReadXmlFileImage(const WCHAR* path, std::vector<BYTE>& image);

// The deciphered body of a file image: 0, the errors of CheckXmlFileImage (the header
// checked before deciphering, the digest in the same walk: the body is then empty), 14,
// or 6001 when it cannot be deciphered.
DWORD DecipherXmlFileImage(const BYTE* image, DWORD size, std::string& body);

// Writes `body` enciphered, with its header, through a flushed temporary file renamed
// over `path` (see file_replace.h): 0; 87 for a null path; E_FAIL for an empty body or
// one that cannot be enciphered; ERROR_FILE_TOO_LARGE beyond kXmlFileMaxBody; or the
// error of the step that failed, the old file then being left as it was.
DWORD WriteEncipheredXmlFile(const WCHAR* path, std::string_view body);
