/*
 * Reads the archive's headers once, then unpacks each entry that is not a directory into a map
 * from entry name to content.
 */
#pragma once
// Names and contents of the entries of a zip archive held in memory.

#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <map>
#include <sstream>
#include <string>

inline std::map<std::string, std::string> ZipEntries(const std::string& zip) {
  std::map<std::string, std::string> entries;
  std::istringstream in(zip);
  Poco::Zip::ZipArchive archive(in);
  for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
    if (it->second.isDirectory()) continue;
    // A fresh stream per entry, so unpacking does not depend on where the header pass left the
    // first one.
    std::istringstream again(zip);
    Poco::Zip::ZipInputStream entry(again, it->second);
    std::string content;
    Poco::StreamCopier::copyToString(entry, content);
    entries[it->first] = content;
  }
  return entries;
}
