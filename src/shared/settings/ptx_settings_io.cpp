// Reading the settings from their file (with the backup and the default file to fall
// back on) or from an XML text, and saving them to their file.
#include "shared/settings/ptx_settings.h"

#include "shared/settings/enciphered_xml_file.h"
#include "shared/os/file_system.h"
#include "shared/logging/logging.h"
#include "shared/settings/ptx_settings_log.h"
#include "shared/settings/settings_file_access.h"
#include "shared/settings/settings_file_path.h"
#include "shared/settings/settings_file_replace.h"

#include <win32/text/utf.h>

#include <comdef.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The document used when no settings could be read; SettingsToXml then writes the in-memory model
// into its root.
constexpr char kEmptySettings[] = "<ptx></ptx>";

HRESULT FromCode(DWORD code) { return HRESULT_FROM_WIN32(code); }
// The number a log line gives for a failure: a system error code as itself, another
// HRESULT whole.
LONG CodeOf(HRESULT hr) { return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : hr; }

bool FileExists(const std::u16string& path) { return Fennrock::IsFile(path.c_str()); }

// GetSettingsFilePath fills a MAX_PATH buffer for the given file type, which is returned as a
// string.
std::u16string SettingsPath(DWORD type) {
  WCHAR path[MAX_PATH];
  GetSettingsFilePath(path, type);
  return path;
}

// Loads an enciphered settings file into the document: 0 or the code of the step that
// failed (a file too small to hold settings is invalid data, and not even read).
DWORD LoadSettingsFile(CSettingsDocument& document, const std::u16string& path) {
  // Each step runs only if the one before it succeeded, so the code returned is the first failure:
  // reading the image, deciphering it, or loading the body.
  std::vector<BYTE> image;
  std::string body;
  DWORD code = ReadXmlFileImage(path.c_str(), image);
  if (code == ERROR_SUCCESS) code = DecipherXmlFileImage(image.data(), static_cast<DWORD>(image.size()), body);
  if (code == ERROR_SUCCESS) code = document.LoadFileBody(std::move(body));
  return code;
}

}  // namespace

// The service is tried only when pushToService is set, and the file is read otherwise or when the
// service fails. If both fail, the dirty mask becomes every bit and the current model is written
// into an empty document. Example: a runtime read with neither the runtime nor the default file
// present fails with file-not-found, names no damaged file, and returns FromCode(ERROR_SUCCESS),
// which is S_OK.
HRESULT CPTXSettings::Read() {
  CSettingsDocument document;
  // Cleared so that a file name left by an earlier failed Read is not copied to .BAD again.
  damagedFile_.clear();

  HRESULT hr = E_FAIL;
  if (pushToService) hr = TakeDocument(document, ReadFromService(document));
  if (!pushToService || FAILED(hr)) hr = ReadFromFile(document);
  if (SUCCEEDED(hr)) return hr;

  // Nothing could be read: the settings go on with what they hold.
  dirtyMask = PTX_SETTINGS_DIRTY_ALL;
  const DWORD loaded = document.Load(std::string_view(kEmptySettings));
  if (loaded == ERROR_SUCCESS) {
    SettingsToXml(document.Root());
    KeepDocument(document);
    ETW_LOG(1, kSettingsLogFile, u"CPTXSettings::Read", u"Settings initialized to default in memory");
  } else {
    ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::Read", u"Failed to load default xml (%s): %d", u"<ptx></ptx>", loaded);
  }
  if (!damagedFile_.empty()) {
    // A file that cannot be read is not taken for a fresh installation: its rules would
    // be replaced by the defaults at the next save without anybody knowing.
    KeepDamagedFile();
    return hr;
  }
  // The post-scan type reports the read failure even though the in-memory settings were set up.
  if (settingsType == PTX_SETTINGS_POSTSCAN) return hr;
  return FromCode(loaded);
}

// A load failure passes through unchanged. Only a successful load is parsed into the model, and
// the result of that load is returned when the parse also succeeds.
HRESULT CPTXSettings::TakeDocument(CSettingsDocument& document, HRESULT loaded) {
  if (FAILED(loaded)) return loaded;
  if (const HRESULT hr = TakeXml(document, false, u"CPTXSettings::Read"); FAILED(hr)) {
    // Half-read settings would be saved as they are: start again from the defaults.
    Init();
    return hr;
  }
  return loaded;
}

HRESULT CPTXSettings::TakeSettingsFile(CSettingsDocument& document, const std::u16string& path) {
  const DWORD code = LoadSettingsFile(document, path);
  return TakeDocument(document, code == ERROR_SUCCESS ? S_OK : FromCode(code));
}

// The document's text becomes the held XML before parsing. A _com_error thrown while reading
// values becomes the returned HRESULT. Only after a successful read is a section-free copy kept
// for later writes.
HRESULT CPTXSettings::TakeXml(CSettingsDocument& document, bool merge, const WCHAR* function) {
  SetHeldXml(document.TakeText());
  try {
    XmlToSettings(document.Root(), merge);
  } catch (const _com_error& e) {
    ETW_LOG(4, kSettingsLogFile, function, u"Failed to read settings: 0x%x [%s]", e.Error(), e.ErrorMessage());
    return e.Error();
  }
  KeepDocument(document);
  return S_OK;
}

// Copies the damaged file next to itself with ".BAD" appended, so "x.dat" becomes "x.dat.BAD".
// Either way a log line is the only outcome; Read returns its failure regardless.
void CPTXSettings::KeepDamagedFile() {
  const std::u16string kept = damagedFile_ + u".BAD";
  if (ReplaceSettingsFileWithCopy(damagedFile_.c_str(), kept.c_str()))
    ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::Read",
            u"Settings file %s cannot be read, settings are the defaults; the file is kept as %s", damagedFile_, kept);
  else
    ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::Read",
            u"Settings file %s cannot be read, settings are the defaults; failed to keep it as %s: %d", damagedFile_,
            kept, GetLastError());
}

// A missing runtime file falls back to the default file. A missing file of any other type fails at
// once, with no default tried. The not-found log names the last path tried.
HRESULT CPTXSettings::ReadFromFile(CSettingsDocument& document) {
  std::u16string path = SettingsPath(settingsType);
  if (!FileExists(path)) {
    if (settingsType == PTX_SETTINGS_RUNTIME) {
      ETW_LOG(3, kSettingsLogFile, u"CPTXSettings::ReadFromFile",
              u"Couldn't find runtime settings file, trying to load default settings");
      path = SettingsPath(PTX_SETTINGS_DEFAULT);
    }
    if (settingsType != PTX_SETTINGS_RUNTIME || !FileExists(path)) {
      ETW_LOG(1, kSettingsLogFile, u"CPTXSettings::ReadFromFile", u"Setting file (%s) doesn't exist.", path);
      return FromCode(ERROR_FILE_NOT_FOUND);
    }
  }
  return LoadFileOrBackup(document, path);
}

// Tries the main file first, then its backup. While the main file is damaged its path stays in
// damagedFile_, so if the backup also fails, Read keeps the main file as .BAD.
HRESULT CPTXSettings::LoadFileOrBackup(CSettingsDocument& document, const std::u16string& path) {
  const HRESULT taken = TakeSettingsFile(document, path);
  if (SUCCEEDED(taken)) {
    ETW_LOG(1, kSettingsLogFile, u"CPTXSettings::ReadFromFile", u"Load settings from %s successfully", path);
    return S_OK;
  }
  // A file that cannot be loaded, or whose values cannot be read, is damaged alike.
  damagedFile_ = path;
  const std::u16string backup = SettingsBackupPath(path);
  if (!FileExists(backup)) {
    ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::ReadFromFile", u"Failed to load settings from %s: %d", path,
            CodeOf(taken));
    return taken;
  }
  ETW_LOG(3, kSettingsLogFile, u"CPTXSettings::ReadFromFile",
          u"Failed to load settings from %s: %d, trying to load from temp file %s", path, CodeOf(taken), backup);
  const HRESULT recovered = TakeSettingsFile(document, backup);
  if (FAILED(recovered)) {
    ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::ReadFromFile", u"Failed to recover settings from temp file %s: %d", backup,
            CodeOf(recovered));
    return recovered;
  }
  ETW_LOG(3, kSettingsLogFile, u"CPTXSettings::ReadFromFile", u"Recover settings from temp file %s successfully", backup);
  // The backup has replaced the damaged data, so nothing is kept as .BAD. A failed copy of the
  // backup over the main file is not logged and does not change the result.
  damagedFile_.clear();
  if (ReplaceSettingsFileWithCopy(backup.c_str(), path.c_str()))
    ETW_LOG(3, kSettingsLogFile, u"CPTXSettings::ReadFromFile", u"Settings file %s is replaced with %s", path, backup);
  return S_OK;
}

// A null pointer is not parsed; it is reported as ERROR_INVALID_PARAMETER, with an empty text in
// the log.
HRESULT CPTXSettings::ReadFromXml(const WCHAR* xml, bool merge) {
  CSettingsDocument document;
  const std::u16string_view text = xml != nullptr ? std::u16string_view(xml) : std::u16string_view();
  const DWORD code = xml != nullptr ? document.Load(text) : static_cast<DWORD>(ERROR_INVALID_PARAMETER);
  return TakeLoadedXml(document, code, text, merge);
}

HRESULT CPTXSettings::ReadFromXmlText(std::string xml, bool merge) {
  CSettingsDocument document;
  // The log excerpt is copied before LoadOwned takes the string. It is converted to UTF-16 only
  // when the load failed and the excerpt will be logged.
  const std::string logged = xml.substr(0, kLoggedSettingsText);
  const DWORD code = document.LoadOwned(std::move(xml));
  return TakeLoadedXml(document, code, code == ERROR_SUCCESS ? std::u16string() : plat::Utf8ToUtf16(logged), merge);
}

HRESULT CPTXSettings::TakeLoadedXml(CSettingsDocument& document, DWORD code, std::u16string_view text, bool merge) {
  if (code != ERROR_SUCCESS) {
    ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::ReadFromXml", u"Failed to load xml: %d (%s)", code,
            text.substr(0, kLoggedSettingsText));
    return FromCode(code);
  }
  if (const HRESULT hr = TakeXml(document, merge, u"CPTXSettings::ReadFromXml"); FAILED(hr)) return hr;
  ETW_LOG(1, kSettingsLogFile, u"CPTXSettings::ReadFromXml", u"Settings initialized from xml in memory");
  return S_OK;
}

// Gets the kept document, or one rebuilt from the held text, and writes the model into its root,
// which replaces the held text.
HRESULT CPTXSettings::UpdateSettingsXml() {
  DWORD code = ERROR_SUCCESS;
  CSettingsDocument* document = WritableDocument(code);
  if (document == nullptr) {
    ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::UpdateSettingsXml", u"Failed to load xml: %d", code);
    return FromCode(code);
  }
  SettingsToXml(document->Root());
  return S_OK;
}

HRESULT CPTXSettings::Save(DWORD dirtyBits, LONG serviceValue, BOOL forcePush) {
  // A dirtyBits of 0 clears the mask; otherwise the bits are added, so a mask of 0x02 saved with
  // 0x04 becomes 0x06. This happens before the document is written, so the saved text carries the
  // new mask.
  dirtyMask = dirtyBits == 0 ? 0 : dirtyMask | dirtyBits;
  savedThroughService_ = false;
  if (const HRESULT hr = UpdateSettingsXml(); FAILED(hr)) return hr;
  // A successful push ends the save. A failed push falls through to writing the file, and
  // savedThroughService_ stays false.
  if (pushToService || forcePush) {
    const HRESULT pushed = PushToService(serviceValue);
    savedThroughService_ = SUCCEEDED(pushed);
    if (savedThroughService_) return pushed;
  }
  return SaveToFile();
}

// The current file is first copied to its backup path, which LoadFileOrBackup recovers from if the
// new file later cannot be read.
HRESULT CPTXSettings::SaveToFile() {
  const std::u16string path = SettingsPath(settingsType);
  const std::u16string backup = SettingsBackupPath(path);
  if (FileExists(path)) {
    ETW_LOG(3, kSettingsLogFile, u"CPTXSettings::Save", u"Copying settings from %s to %s", path, backup);
    if (!ReplaceSettingsFileWithCopy(path.c_str(), backup.c_str())) {
      // Without a backup a damaged save could not be recovered: nothing is written.
      const DWORD error = GetLastError();
      ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::Save", u"Failed to copy settings from %s to %s: %d", path, backup, error);
      return FromCode(error);
    }
    ETW_LOG(3, kSettingsLogFile, u"CPTXSettings::Save", u"settings copied successfully from %s to %s", path, backup);
  }
  const DWORD code = WriteEncipheredXmlFile(path.c_str(), HeldXml());
  if (code == ERROR_SUCCESS)
    ETW_LOG(3, kSettingsLogFile, u"CPTXSettings::Save", u"Saved settings to %s successfully", path);
  else
    ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::Save", u"HVXML failed to save settings to %s: %d", path, code);
  // Access is restricted for the runtime and post-scan files whether or not the write succeeded.
  if (settingsType == PTX_SETTINGS_RUNTIME || settingsType == PTX_SETTINGS_POSTSCAN)
    RestrictSettingsFileAccess(path.c_str());
  // ERROR_SUCCESS maps to S_OK.
  return FromCode(code);
}
