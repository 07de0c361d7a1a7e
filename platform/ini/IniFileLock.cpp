/*
 * Hands out the shared lock that belongs to a path, creating it under tableLock on the first
 * request.
 */
#include "platform/ini/IniFileLock.h"

#include <filesystem>
#include <mutex>
#include <unordered_map>

std::shared_ptr<std::shared_mutex> IniFileLock(const std::string& utf8Path) {
  static std::mutex tableLock;
  // Allocated and not freed, so that static destruction at exit does not take the table from
  // threads still running.
  static auto* table = new std::unordered_map<std::string, std::shared_ptr<std::shared_mutex>>;

  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(utf8Path), ec);
  const std::string key = ec ? utf8Path : p.lexically_normal().string();

  std::lock_guard<std::mutex> guard(tableLock);
  auto& slot = (*table)[key];
  if (!slot) slot = std::make_shared<std::shared_mutex>();
  return slot;
}
