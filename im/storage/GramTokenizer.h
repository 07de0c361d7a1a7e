#pragma once
// An FTS5 tokenizer for texts of one or two characters, which the trigram tokenizer
// cannot look up: a document gives every character and every pair of neighbouring
// characters as a token; a query gives its whole text as one token. ASCII letters are
// folded to lower case, as the store's LIKE search folds them (and only them), so the
// rows holding a token are exactly the rows whose text LIKE-matches it.
//
// Threads: registered per connection; the tokenizer itself keeps no state.

struct sqlite3;

// Registers the tokenizer "zalvo_grams" with the connection. False when FTS5 is missing.
bool RegisterGramTokenizer(sqlite3* db);
