#pragma once
// The downloaded directory digest in the user's folder: "OrgDigest.csv.gz",
// inflated to "OrgDigest.csv" and read as UTF-8 text. Blocks; any thread.

#include <cstddef>
#include <string>

#include "platform/base/CString.h"

inline constexpr char16_t kOrgDigestGzName[] = u"OrgDigest.csv.gz";
inline constexpr char16_t kOrgDigestCsvName[] = u"OrgDigest.csv";
// The digest is inflated whole into memory: one longer than this (far above any
// directory's) is taken as corrupt, whatever its compressed size.
inline constexpr size_t kOrgDigestMaxBytes = size_t{256} << 20;

enum class OrgDigestStatus {
  kOk,
  kMissing,     // no "OrgDigest.csv.gz"
  kCorrupt,     // not whole gzip data, or inflating past kOrgDigestMaxBytes
  kUnreadable,  // "OrgDigest.csv" could not be written or read back
  kEmpty,       // inflated to nothing: not even the header
  kCancelled,   // the import was called off (a logout) before its commit
};

// A short English name of the status for the log.
const char16_t* OrgDigestStatusText(OrgDigestStatus status);

// The folder text joined with a file name; the folder may end with "/" or not.
CString OrgFolderPath(const CString& folder, const char16_t* name);

// Inflates the digest in the folder and reads it whole into text (emptied first).
// Anything but kOk leaves text empty: there is no directory to load.
OrgDigestStatus ReadOrgDigestFile(const CString& folder, CString& text);
// The same without turning the text into UTF-16: the inflated bytes (also written to
// "OrgDigest.csv").
OrgDigestStatus ReadOrgDigestBytes(const CString& folder, std::string& bytes);
