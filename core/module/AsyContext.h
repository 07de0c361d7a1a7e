#pragma once
// Base of every request context: owned by the request table entry that holds it and
// deleted after its callback has run.

#include <cstdint>

class AsyContext {
 public:
  explicit AsyContext(int32_t value = 0) : value(value) {}
  virtual ~AsyContext() = default;
  AsyContext(const AsyContext&) = delete;
  AsyContext& operator=(const AsyContext&) = delete;

  int32_t value;
};

// One process-wide request id counter: take the value, then increment. First id 1000.
int32_t NextRequestId();
