/*
 * Adds a custom tokenizer to a connection's FTS5: Api fetches the extension interface, and
 * RegisterGramTokenizer hands it the three callbacks. FTS5 then calls Tokenize for stored texts
 * and queries alike, with the flags telling them apart. Both are folded the same way first, so
 * their tokens match byte for byte.
 */
#include "im/storage/GramTokenizer.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

using TokenCallback = int (*)(void* ctx, int flags, const char* token, int bytes, int start,
                              int end);

// No state per table, so a static int's address serves as the non-null handle.
int Create(void*, const char**, int, Fts5Tokenizer** out) {
  static int instance;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void Delete(Fts5Tokenizer*) {}

int Tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int bytes,
             TokenCallback token) {
  if (bytes <= 0) return SQLITE_OK;
  std::string folded(text, static_cast<size_t>(bytes));
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (flags & FTS5_TOKENIZE_QUERY) return token(ctx, 0, folded.data(), bytes, 0, bytes);
  // Start of each character (continuation bytes 10xxxxxx belong to the one before).
  std::vector<int> starts;
  for (int i = 0; i < bytes; ++i) {
    if ((static_cast<unsigned char>(folded[static_cast<size_t>(i)]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // Malformed text may open with continuation bytes; they count as a character from offset 0.
  if (starts.empty() || starts[0] != 0) starts.insert(starts.begin(), 0);
  starts.push_back(bytes);
  const size_t characters = starts.size() - 1;
  // "añb" has starts 0, 1, 3 and end 4, giving a, añ, ñ, ñb, b; the last character has no pair.
  for (size_t k = 0; k < characters; ++k) {
    const int a = starts[k], b = starts[k + 1];
    int rc = token(ctx, 0, folded.data() + a, b - a, a, b);
    if (rc == SQLITE_OK && k + 1 < characters) {
      rc = token(ctx, 0, folded.data() + a, starts[k + 2] - a, a, starts[k + 2]);
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

fts5_api* Api(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  // FTS5 writes its interface pointer into api during the step.
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace

bool RegisterGramTokenizer(sqlite3* db) {
  fts5_api* api = Api(db);
  if (!api || api->iVersion < 2) return false;
  static fts5_tokenizer tokenizer{&Create, &Delete, &Tokenize};
  return api->xCreateTokenizer(api, "zalvo_grams", nullptr, &tokenizer, nullptr) == SQLITE_OK;
}
