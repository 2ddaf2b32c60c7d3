// A small scanner of assembler text for the unit tests, so that statements
// can be written as text in test tables.  The program reads sources through
// the front end's tokenizer and preprocessor.
#pragma once

#include <cctype>
#include <cstring>
#include <string>

#include "dorasm/asm/kinds.h"
#include "dorasm/asm/token.h"

namespace dorasm::assembler::testing {

inline TokenVector lex(const std::string& text, const std::string& file = "t.asm") {
  using namespace asmkind;
  TokenVector out;
  int line = 1;
  size_t lineStart = 0;
  size_t i = 0;
  static const char* ops[] = {">>>", ">>", "<<", ">=", "<=", "==", "!=", "&&", "||", "[", "]", ";", "(", ")",
                              "+", "-", "*", "/", "%", "&", "|", "^", "~", "!", ":", ",", "?", ">", "<", "="};
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') { ++line; lineStart = ++i; continue; }
    if (std::isspace((unsigned char)c)) { ++i; continue; }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    Tok t;
    t.pos.file = intern(file);
    std::string contents;
    t.pos.line = line;
    t.pos.column = int(i - lineStart) + 1;
    size_t start = i;
    if (std::isalpha((unsigned char)c) || c == '_' || c == '.' || c == '$' || c == '#') {
      ++i;
      while (i < text.size() && (std::isalnum((unsigned char)text[i]) || text[i] == '_' || text[i] == '.' || text[i] == '#')) ++i;
      t.text = intern(text.substr(start, i - start));
      t.kind = kindOf(t.text);
      if (t.kind == None) {
        t.kind = Ident;
        t.valueType = 202;
        t.sval = t.text;
      }
    } else if (std::isdigit((unsigned char)c)) {
      int radix = 10;
      if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) radix = 16, i += 2;
      else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'b' || text[i + 1] == 'B')) radix = 2, i += 2;
      size_t digits = i;
      while (i < text.size() && std::isxdigit((unsigned char)text[i]) && (radix == 16 || std::isdigit((unsigned char)text[i]))) ++i;
      bool isFloat = false, half = false;
      if (radix == 10 && i + 1 < text.size() && text[i] == '.' && std::isdigit((unsigned char)text[i + 1])) {
        isFloat = true;
        ++i;
        while (i < text.size() && std::isdigit((unsigned char)text[i])) ++i;
      }
      if (radix == 10 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        isFloat = true;
        ++i;
        if (text[i] == '+' || text[i] == '-') ++i;
        while (i < text.size() && std::isdigit((unsigned char)text[i])) ++i;
      }
      std::string num = text.substr(digits, i - digits);
      if (isFloat && i < text.size() && (text[i] == 's' || text[i] == 'S')) half = true, ++i;
      t.text = intern(text.substr(start, i - start));
      if (isFloat) {
        t.kind = FloatLit;
        t.valueType = half ? 214 : 205;
        t.fval = std::stod(num);
      } else {
        if (radix == 10 && num.size() > 1 && num[0] == '0') radix = 8;
        uint64_t v = 0;
        for (char d : num) v = v * radix + uint64_t(std::isdigit((unsigned char)d) ? d - '0' : std::tolower(d) - 'a' + 10);
        t.kind = IntLit;
        t.valueType = 206;
        t.ival = int64_t(v);
      }
    } else if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) {
          char e = text[++i];
          contents += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
        } else {
          contents += text[i];
        }
        ++i;
      }
      ++i;
      t.text = intern(text.substr(start, i - start));
      t.sval = intern(contents);
      t.kind = StringLit;
      t.valueType = 207;
    } else {
      for (const char* op : ops)
        if (text.compare(i, std::strlen(op), op) == 0) {
          t.text = intern(op);
          i += std::strlen(op);
          t.kind = kindOf(t.text);
          break;
        }
      if (t.text.empty()) { t.text = intern(std::string(1, c)); t.kind = None; ++i; }
    }
    t.pos.length = int(t.text.size());
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace dorasm::assembler::testing
