// A line of text the player types into (the ONLINE screen's address, name and password fields):
// typed characters, Backspace, Ctrl+V from the desktop's clipboard, and the letter grid a pad types
// on. M types the letter: the screen says it takes typing while a field is chosen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/graphics.h"

namespace quelar::input {
class Input;
}

namespace quelar::scene {

// UTF-8 by hand, for typed code points; the last whole character removed from text.
void AppendUTF8(std::string* s, char32_t c);
void RemoveLastCharacter(std::string* s);

class TextField {
 public:
  using Accepts = bool (*)(char32_t);
  TextField() = default;
  TextField(size_t maxBytes, Accepts accepts, bool secret = false)
      : maxBytes_(maxBytes), accepts_(accepts), secret_(secret) {}
  TextField(const TextField&) = default;
  TextField& operator=(const TextField&) = default;
  ~TextField() { Clear(); }

  const std::string& Text() const { return text_; }
  void Set(std::string text) { text_ = std::move(text); }
  // The old text is overwritten before it goes: a typed password does not linger in the heap.
  void Clear() {
    text_.assign(text_.size(), '\0');
    text_.clear();
  }
  // Characters, not bytes.
  size_t Characters() const;
  // What the screen shows: the text, or one * per character of a secret.
  std::string Shown() const;

  // A character the field does not take, or one past its length, is dropped.
  void Type(char32_t c);
  // Clipboard text: up to its first line break, each character as if typed.
  void Paste(std::string_view text);
  void Erase() { RemoveLastCharacter(&text_); }
  // This tick's typed characters, Backspace (repeating when held) and Ctrl+V.
  void UpdateFromKeyboard();

 private:
  std::string text_;
  size_t maxBytes_ = 0;
  Accepts accepts_ = nullptr;
  bool secret_ = false;
};

// The pad's letter grid under a field: capitals or small letters, digits and the signs addresses
// and passwords use, and a row of actions. The d-pad moves, A types, B erases, Start is done.
class LetterGrid {
 public:
  enum Result { Stay, Done, Leave };
  Result Update(const input::Input& in, TextField* field);
  void Draw(platform::Image& screen) const;
  // Changes whenever the drawn grid would.
  std::string Key() const;

 private:
  int row_ = 0, column_ = 0;
  bool small_ = false;
};

}  // namespace quelar::scene
