/*
 * Cuts tokens off the front of rest_: each call copies characters into a local string, stores them
 * in token_ and shortens rest_ past the delimiter. The returned pointer refers to token_, so the
 * next call overwrites what it shows. end_ becomes 1 once a token has reached the end of the text.
 */
#include "classes/vqtokenizer.h"

#include <string>

// The caller must have seen a quote at offset 0. For 'it''s',x the token is it's and the result 7,
// the offset of the comma.
uint32_t VQtokenizer::readquoted(std::string& token, bool& closed) const {
  const char* r = rest_.text();
  uint32_t len = rest_.length();
  char quote = r[0];
  uint32_t i = 1;
  closed = false;
  while (i < len) {
    char c = r[i];
    if ((c == quote || c == '\\') && i + 1 < len && r[i + 1] == quote) {
      token += quote;
      i += 2;
      continue;
    }
    ++i;
    if (c == quote) {
      closed = true;
      break;
    }
    token += c;
  }
  return i;
}

// Text "a," gives a, then one empty token, then null; text "a" gives a, then null, because its
// token already set end_.
const VQstring* VQtokenizer::finish() {
  if (end_ != 0) return nullptr;
  end_ = 1;
  token_ = rest_;
  return &token_;
}

namespace {

bool isquote(char c) { return c == '"' || c == '\''; }

}  // namespace

const VQstring* VQtokenizer::next(char delimiter) {
  if (rest_.length() == 0) return finish();
  token_.free();
  const char* r = rest_.text();
  uint32_t len = rest_.length();
  std::string token;
  bool closed = false;
  uint32_t i = isquote(r[0]) ? readquoted(token, closed) : 0;
  for (; i < len && r[i] != delimiter; ++i) {
    if (!closed) token += r[i];
  }
  token_.set(static_cast<uint32_t>(token.size()), token.data());
  if (i < len) {
    rest_ = rest_.substr(i + 1, len);
    rest_.trimleading();
    end_ = 0;
  } else {
    rest_.free();
    end_ = 1;
  }
  // This trims quoted content too, while nextany keeps the blanks inside closed quotes.
  token_.trimtrailing();
  return &token_;
}

const VQstring* VQtokenizer::nextany(const VQstring& set, VQstring& delimiters) {
  delimiters.free();
  if (rest_.length() == 0) return finish();
  token_.free();
  const char* r = rest_.text();
  uint32_t len = rest_.length();
  std::string token;
  bool closed = false;
  uint32_t i = isquote(r[0]) ? readquoted(token, closed) : 0;
  for (; i < len && set.findchar(r[i]) < 0; ++i) {
    if (!closed) token += r[i];
  }
  token_.set(static_cast<uint32_t>(token.size()), token.data());
  if (i < len) {
    if (!closed) token_.trimtrailing();
    uint32_t j = i;
    while (j < len && set.findchar(r[j]) >= 0) ++j;
    // The whole run goes at once: "a;;b" split at ";" yields no empty token between a and b.
    delimiters = rest_.substr(i, j - i);
    rest_ = rest_.substr(j, len);
    rest_.trimleading();
    end_ = 0;
  } else {
    rest_.free();
    end_ = 1;
  }
  return &token_;
}

int VQtokenizer::nextbool(char delimiter) {
  const VQstring* t = next(delimiter);
  if (t == nullptr) return nomore;
  int value = 0;
  (void)t->tobool(value);  // a token that is no boolean gives 0
  return value;
}

const VQstring* VQtokenizer::rest() {
  if (rest_.length() > 0 && isquote(rest_.text()[0])) {
    std::string token;
    bool closed = false;
    readquoted(token, closed);
    token_.set(static_cast<uint32_t>(token.size()), token.data());
  } else {
    token_ = rest_;
    token_.trimtrailing();
  }
  rest_.free();
  return &token_;
}

char VQtokenizer::peek() const { return end_ < rest_.length() ? rest_.text()[end_] : '\0'; }

uint32_t VQtokenizer::advance() {
  if (end_ < rest_.length()) ++end_;
  return end_;
}
