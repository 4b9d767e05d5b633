// VQtokenizer: splits a VQstring into tokens at delimiters.
//
// A token may be quoted with double or single quotes: inside, a doubled
// quote or a backslash before the quote stands for the quote, and the token
// ends at a lone quote of the opening kind (or at the end of the text). Text
// between a closing quote and the delimiter is dropped. The text after a
// delimiter starts the rest, with its leading blanks trimmed.
//
// When the text is used up, the next call gives one empty final token, and
// the call after it null.
#pragma once

#include <cstdint>

#include "classes/vqstring.h"

class VQtokenizer {
 public:
  // The whole text is the rest; no token yet.
  explicit VQtokenizer(const VQstring& text) : rest_(text), token_(), end_(0) {}

  // The next token up to delimiter (trailing blanks trimmed), or null.
  const VQstring* next(char delimiter);
  // The next token up to any character of set; delimiters receives the run
  // of consecutive set characters that ended it (empty when none did).
  const VQstring* nextany(const VQstring& set, VQstring& delimiters);
  // tobool of the next token (its status dropped; 0 when it reads nothing),
  // or nomore when there is no further token.
  static constexpr int nomore = -99999999;
  int nextbool(char delimiter);
  // The whole rest as the token: its quoted content when it starts with a
  // quote, else the text with trailing blanks trimmed. The end is not marked,
  // so the next call gives the empty final token.
  const VQstring* rest();

  // These read the end-flag word as a character position in the rest.
  // peek: the character there (NUL at or past its end); advance: moves the
  // position on by one while it stays within the rest's length, and returns it.
  char peek() const;
  uint32_t advance();

 private:
  // Reads the quoted token at the start of the rest into token; returns the
  // offset after the closing quote (or the length when unclosed).
  uint32_t readquoted(std::string& token, bool& closed) const;
  // Handles an empty rest: the final empty token once, then null.
  const VQstring* finish();

  VQstring rest_;
  VQstring token_;
  uint32_t end_;
};
