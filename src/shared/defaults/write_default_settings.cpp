// PtxDefaultSettings: writes the default settings file that ships in the product's install
// folder ("ptx.dat" in "Halvex\PTX" under the program files of the machine root $PTX_ROOT):
// the built-in settings, as a read finds them where no settings file exists (every change
// bit set, so that whoever takes the file pushes all of it), enciphered as every settings
// file is. The build runs it on an empty machine root of its own; the installer places the
// file. Exit code 0 once the file is written.
#include "shared/settings/ptx_settings.h"
#include "shared/settings/ptx_settings_defs.h"

#include <cstdio>

int main() {
  CPTXSettings defaults(FALSE, PTX_SETTINGS_DEFAULT, FALSE);
  HRESULT hr = defaults.Read();
  if (SUCCEEDED(hr)) hr = defaults.Save(PTX_SETTINGS_DIRTY_ALL, 0, FALSE);
  if (FAILED(hr)) std::fprintf(stderr, "PtxDefaultSettings: the default settings file was not written: 0x%08X\n",
                               static_cast<unsigned>(hr));
  return FAILED(hr) ? 1 : 0;
}
