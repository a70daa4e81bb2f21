// One XML document of the system's parser with what the product needs of it: creation,
// loading from text, a path or an enciphered file, saving enciphered, and typed
// attributes. Selections on the root are XPath.
//
// Results are Win32 error codes (0 success; 13 invalid data, 14 out of memory, 87
// invalid parameter, 6001 deciphering failed) or HRESULTs where a step of the parser
// fails; nothing throws.
//
// An enciphered file is read whole only up to kXmlFileMaxBody bytes of body (larger
// files are invalid data), and saved by writing a flushed temporary file next to the
// target and renaming it over the target: a save that fails leaves the old file whole.
// The parser never reads a document type declaration or expands an entity.
#pragma once

#include "shared/base/hv_ref_count.h"

#include <atlbase.h>
#include <msxml6.h>
#include <windows.h>

#include <memory>

class CHvXMLBase : public CHvRefCount {
 public:
  // A new document holding one reference, which the caller owns; false (nothing left
  // allocated) when it cannot be made.
  static bool Create(CHvXMLBase** document);

  // Joins a single-threaded apartment (a thread already in the other kind goes on in
  // it), then takes `node` as the root and its owner document as the document, or, with
  // no node, creates a new document (DOMDocument 6.0, 4.0, 3.0, then the
  // version-independent class).
  bool Init(IXMLDOMNode* node);

  // `text` is XML, or with `fromPath` a file path or URL. 0, or 13 without a document,
  // 87 for a null text or a failed parse. A failed load leaves the root as it was.
  DWORD Load(const WCHAR* text, bool fromPath);
  // An enciphered file image: 87 when null or shorter than its header; 13 when its
  // header or digest is wrong (before deciphering); 14, 6001, or the parser's HRESULT.
  DWORD LoadEncipheredBuffer(const BYTE* buffer, DWORD size);
  // 87 for a null path; the system's error when the file cannot be opened or read; 13
  // for a file of 32 bytes or less; otherwise as LoadEncipheredBuffer.
  DWORD LoadEncipheredFile(const WCHAR* path);
  // Writes the document enciphered: 0, 13 without a document, 87 for a null path,
  // E_FAIL for an empty document or a folder at the path, the parser's HRESULT, or the
  // system's error of writing the file.
  DWORD SaveEncipheredFile(const WCHAR* path);

  // E_INVALIDARG for a null or empty path; S_OK when nothing is there; E_FAIL for a
  // folder or when the attributes cannot be read or set.
  static HRESULT ClearReadOnly(const WCHAR* path);

  // The attribute's value coerced to the type: 0; the HRESULT of a failing read; E_FAIL
  // when it cannot be coerced (a missing attribute cannot).
  static HRESULT GetAttrByte(IXMLDOMElement* element, const WCHAR* name, BYTE* value);
  static HRESULT GetAttrUShort(IXMLDOMElement* element, const WCHAR* name, USHORT* value);
  static HRESULT GetAttrInt(IXMLDOMElement* element, const WCHAR* name, INT* value);
  static HRESULT GetAttrInt64(IXMLDOMElement* element, const WCHAR* name, INT64* value);
  static HRESULT GetAttrBool(IXMLDOMElement* element, const WCHAR* name, bool* value);
  static DWORD ToUIntOrDefault(const VARIANT& value, DWORD defaultValue);

  // Borrowed: null until Init (document) or a load (root) succeeds.
  IXMLDOMDocument* GetDocument() const { return document_; }
  IXMLDOMNode* GetRoot() const { return root_; }

 protected:
  CHvXMLBase() = default;
  ~CHvXMLBase() override;

 private:
  // Makes the parsed document's element the root: 0, or `failure` without one.
  DWORD TakeDocumentElement(DWORD failure);

  bool comInitialised_ = false;
  CComPtr<IXMLDOMDocument> document_;
  CComPtr<IXMLDOMNode> root_;
};

// Owns one reference to a document: releases it when the owner goes.
struct CHvXMLBaseRelease {
  void operator()(CHvXMLBase* document) const { document->Release(); }
};
using CHvXMLBasePtr = std::unique_ptr<CHvXMLBase, CHvXMLBaseRelease>;
