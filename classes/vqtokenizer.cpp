#include "classes/vqtokenizer.h"

#include <string>

uint32_t VQtokenizer::readquoted(std::string& token, bool& closed) const {
  const char* r = _rest.text();
  uint32_t len = _rest.length();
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

const VQstring* VQtokenizer::finish() {
  if (_end != 0) return nullptr;
  _end = 1;
  _token = _rest;
  return &_token;
}

namespace {

bool isquote(char c) { return c == '"' || c == '\''; }

}  // namespace

const VQstring* VQtokenizer::next(char delimiter) {
  if (_rest.length() == 0) return finish();
  _token.free();
  const char* r = _rest.text();
  uint32_t len = _rest.length();
  std::string token;
  bool closed = false;
  uint32_t i = isquote(r[0]) ? readquoted(token, closed) : 0;
  for (; i < len && r[i] != delimiter; ++i) {
    if (!closed) token += r[i];
  }
  _token.set(static_cast<uint32_t>(token.size()), token.data());
  if (i < len) {
    _rest = _rest.substr(i + 1, len);
    _rest.trimleading();
    _end = 0;
  } else {
    _rest.free();
    _end = 1;
  }
  _token.trimtrailing();
  return &_token;
}

const VQstring* VQtokenizer::nextany(const VQstring& set, VQstring& delimiters) {
  delimiters.free();
  if (_rest.length() == 0) return finish();
  _token.free();
  const char* r = _rest.text();
  uint32_t len = _rest.length();
  std::string token;
  bool closed = false;
  uint32_t i = isquote(r[0]) ? readquoted(token, closed) : 0;
  for (; i < len && set.findchar(r[i]) < 0; ++i) {
    if (!closed) token += r[i];
  }
  _token.set(static_cast<uint32_t>(token.size()), token.data());
  if (i < len) {
    if (!closed) _token.trimtrailing();
    uint32_t j = i;
    while (j < len && set.findchar(r[j]) >= 0) ++j;
    delimiters = _rest.substr(i, j - i);
    _rest = _rest.substr(j, len);
    _rest.trimleading();
    _end = 0;
  } else {
    _rest.free();
    _end = 1;
  }
  return &_token;
}

int VQtokenizer::nextbool(char delimiter) {
  const VQstring* t = next(delimiter);
  if (t == nullptr) return -99999999;
  int value = 0;
  t->tobool(value);
  return value;
}

const VQstring* VQtokenizer::rest() {
  if (_rest.length() > 0 && isquote(_rest.text()[0])) {
    std::string token;
    bool closed = false;
    readquoted(token, closed);
    _token.set(static_cast<uint32_t>(token.size()), token.data());
  } else {
    _token = _rest;
    _token.trimtrailing();
  }
  _rest.free();
  return &_token;
}

char VQtokenizer::peek() const { return _end < _rest.length() ? _rest.text()[_end] : '\0'; }

uint32_t VQtokenizer::advance() {
  if (_end < _rest.length()) ++_end;
  return _end;
}
