// SHA-1 (FIPS 180-1) of a buffer or of a whole file, and its text forms.
//
// Order of calls: Reset (or a fresh object), Update and/or HashFile, Final, then GetHash
// and/or ReportHash. After Final the object holds only the digest; another message
// needs Reset.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>

namespace Fennrock {

class CSHA1 {
 public:
  static constexpr std::size_t kDigestLength = 20;
  // Report types of ReportHash.
  static constexpr int kReportHex = 0;
  static constexpr int kReportDigits = 1;

  CSHA1();
  ~CSHA1();
  CSHA1(const CSHA1&) = delete;
  CSHA1& operator=(const CSHA1&) = delete;

  void Reset();
  // Appends bytes; every completed 64-byte block is compressed at once.
  void Update(const BYTE* data, UINT32 length);
  // Hashes the whole file. False for a null path, a file that cannot be opened, sized or
  // read to its end; the system's last error then tells why.
  bool HashFile(const WCHAR* path);
  void Final();
  void GetHash(BYTE* hash) const;
  // Appends the digest to the text in `report` (`size` characters with the terminator):
  // type 0 as 40 upper-case hexadecimal digits, type 1 as each byte's decimal value run
  // together; any other type overwrites the text with "Error: Unknown report type!".
  void ReportHash(WCHAR* report, std::size_t size, int type) const;

 private:
  void Transform(const BYTE* block);

  std::array<UINT32, 5> state_{};
  UINT32 countLow_ = 0;   // message length in bits, low half
  UINT32 countHigh_ = 0;  // and high half
  std::array<BYTE, 64> buffer_{};
  std::array<BYTE, kDigestLength> digest_{};
  std::array<UINT32, 16> work_{};
};

}  // namespace Fennrock
