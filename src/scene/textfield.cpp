/*
 * Edits one line of UTF-8 text from two sources: the keyboard, and a grid of letters steered with
 * menu keys. Typed, pasted and grid characters alike go through TextField::Type, which holds the
 * checks on what a field takes and how long it grows, so a new way of entering text belongs there
 * too. The grid keeps its own cursor and letter case between ticks but no text: Update changes the
 * field it is handed and tells the caller whether to stay, finish or leave.
 */
#include "scene/textfield.h"

#include <algorithm>
#include <vector>

#include "input/input.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "platform/window.h"
#include "scene/menu.h"
#include "scene/resources.h"

namespace quelar::scene {

namespace {

using platform::Key;

// Backspace held: one erase, then after a third of a second one every third tick.
constexpr int kRepeatAfter = 20, kRepeatEvery = 3;

// CellChar indexes these strings without a check, so each row needs kColumns characters.
constexpr std::string_view kRows[] = {"ABCDEFGHIJ", "KLMNOPQRST", "UVWXYZ0123", "456789-._:", "/@!?#+=~*&"};
constexpr int kCharRows = 5, kColumns = 10;
// The order is the order of the cells from left to right: column_ is compared with these values on
// the action row, and the labels in Draw follow it.
enum Action { CaseAction, EraseAction, DoneAction, LeaveAction, ActionCount };
constexpr int kRowCount = kCharRows + 1;
constexpr int kCellPitch = 56, kGridX = (ScreenWidth - kColumns * kCellPitch) / 2;
constexpr int kFirstY = 360, kRowPitch = 38, kActionY = 560;
constexpr int kActionCell = 150, kActionGap = 14;
constexpr int kActionsX = (ScreenWidth - ActionCount * kActionCell - (ActionCount - 1) * kActionGap) / 2;

int RowLength(int row) { return row < kCharRows ? static_cast<int>(kRows[row].size()) : ActionCount; }

char CellChar(int row, int column, bool small) {
  char c = kRows[row][static_cast<size_t>(column)];
  return small && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads one code point at text[*i], moving *i past it; U+FFFD for a byte that starts none.
char32_t NextCodePoint(std::string_view text, size_t* i) {
  const auto b = static_cast<unsigned char>(text[*i]);
  // -1 marks a byte that cannot lead: a continuation byte (10xxxxxx) or one from 0xF8 up.
  const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  (*i)++;
  if (extra < 0) return 0xFFFD;
  // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 bytes to follow. E2 82 AC
  // starts as 2, becomes 0x82, then 0x20AC.
  char32_t c = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 0; k < extra; k++, (*i)++) {
    // The byte that breaks the sequence is not consumed, so the next call reads it as a start of
    // its own.
    if (*i >= text.size() || (static_cast<unsigned char>(text[*i]) & 0xC0) != 0x80) return 0xFFFD;
    c = c << 6 | (static_cast<unsigned char>(text[*i]) & 0x3F);
  }
  return c;
}

}  // namespace

// Does not check the code point; Type turns away surrogates and values above 0x10FFFF first. 0xE9
// becomes C3 A9.
void AppendUTF8(std::string* s, char32_t c) {
  if (c < 0x80) {
    s->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (c >> 6)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s->push_back(static_cast<char>(0xE0 | (c >> 12)));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xF0 | (c >> 18)));
    s->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Removes the last whole character: its lead byte and the continuation bytes after it.
void RemoveLastCharacter(std::string* s) {
  if (s->empty()) return;
  size_t i = s->size() - 1;
  // A character has at most four bytes, so the search for its lead byte goes no further back.
  size_t stop = s->size() >= 4 ? s->size() - 4 : 0;
  while (i > stop && (static_cast<unsigned char>((*s)[i]) & 0xC0) == 0x80) i--;
  // A run of stray continuation bytes without a lead byte goes one byte at a time.
  if ((static_cast<unsigned char>((*s)[i]) & 0xC0) == 0x80) i = s->size() - 1;
  s->erase(i);
}

size_t TextField::Characters() const {
  return static_cast<size_t>(
      std::count_if(text_.begin(), text_.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string TextField::Shown() const { return secret_ ? std::string(Characters(), '*') : text_; }

// Without an accepts_ function every valid code point is taken. The limit counts bytes, and a
// character that does not fit whole is dropped, though a shorter one after it may still fit. Set
// passes by these checks.
void TextField::Type(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || (accepts_ && !accepts_(c))) return;
  std::string more;
  AppendUTF8(&more, c);
  if (text_.size() + more.size() <= maxBytes_) text_ += more;
}

void TextField::Paste(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\n' || text[i] == '\r') break;
    Type(NextCodePoint(text, &i));
  }
}

void TextField::UpdateFromKeyboard() {
  std::vector<char32_t> typed;
  platform::AppendInputChars(&typed);
  for (char32_t c : typed) Type(c);
  const int held = platform::KeyPressDuration(Key::Backspace);
  // Erases on ticks 1, 21, 24, 27 and so on.
  if (held == 1 || (held > kRepeatAfter && held % kRepeatEvery == 0)) Erase();
  const int v = platform::KeyPressDuration(Key::V), ctrl = platform::KeyPressDuration(Key::Control);
  // Pastes once, on the tick the second of the two keys goes down, whichever came first; holding
  // both does not repeat it.
  if (v > 0 && ctrl > 0 && (v == 1 || ctrl == 1)) Paste(platform::ClipboardText());
}

LetterGrid::Result LetterGrid::Update(const input::Input& in, TextField* field) {
  using input::MenuKey;
  if (in.IsMenuJustPressed(MenuKey::Up) || in.IsMenuJustPressed(MenuKey::Down)) {
    const int from = row_;
    // Adding kRowCount - 1 steps up without a negative remainder: row 0 goes to 5, the action row.
    row_ = (row_ + (in.IsMenuJustPressed(MenuKey::Up) ? kRowCount - 1 : 1)) % kRowCount;
    // The action row is four wide cells under ten narrow ones: keep to what stands above or below.
    if (from == kCharRows) column_ = column_ * kColumns / ActionCount;
    // Column 7 lands on 7 * 4 / 10 = 2, DONE; moving off again gives 2 * 10 / 4 = 5, so a round
    // trip can shift the column.
    if (row_ == kCharRows) column_ = column_ * ActionCount / kColumns;
    column_ = std::min(column_, RowLength(row_) - 1);
  }
  if (in.IsMenuJustPressed(MenuKey::Left)) column_ = (column_ + RowLength(row_) - 1) % RowLength(row_);
  if (in.IsMenuJustPressed(MenuKey::Right)) column_ = (column_ + 1) % RowLength(row_);
  if (in.IsMenuJustPressed(MenuKey::Back)) field->Erase();
  if (in.IsMenuJustPressed(MenuKey::Select)) return Leave;
  if (in.IsMenuJustPressed(MenuKey::Start)) return Done;
  if (!in.IsMenuJustPressed(MenuKey::Accept)) return Stay;
  if (row_ < kCharRows) {
    // The field may refuse the character; the grid shows the same cells for every field.
    field->Type(static_cast<unsigned char>(CellChar(row_, column_, small_)));
    return Stay;
  }
  switch (column_) {
    case CaseAction:
      small_ = !small_;
      return Stay;
    case EraseAction:
      field->Erase();
      return Stay;
    case DoneAction:
      return Done;
    default:
      return Leave;
  }
}

void LetterGrid::Draw(platform::Image& screen) const {
  const platform::RGBA chosenCell{128, 0, 0, 255};
  for (int row = 0; row < kCharRows; row++) {
    const int y = kFirstY + row * kRowPitch;
    for (int c = 0; c < RowLength(row); c++) {
      const int x = kGridX + c * kCellPitch;
      const bool chosen = row == row_ && c == column_;
      if (chosen) fillRect(screen, x + 4, y - fontSize - 2, kCellPitch - 8, fontSize + 8, chosenCell);
      const char cell[2] = {CellChar(row, c, small_), 0};
      platform::DrawText(screen, cell, arcadeFont, x + (kCellPitch - fontSize) / 2, y, chosen ? menuChosen : menuOther);
    }
  }
  // The first label names the case a press switches to, not the one shown.
  const std::string_view names[ActionCount] = {small_ ? "ABC" : "abc", "ERASE", "DONE", "LEAVE"};
  for (int a = 0; a < ActionCount; a++) {
    const int x = kActionsX + a * (kActionCell + kActionGap);
    const bool chosen = row_ == kCharRows && a == column_;
    if (chosen) fillRect(screen, x, kActionY - fontSize - 2, kActionCell, fontSize + 8, chosenCell);
    platform::DrawText(screen, names[a], arcadeFont,
                       x + (kActionCell - static_cast<int>(names[a].size()) * fontSize) / 2, kActionY,
                       chosen ? menuChosen : menuOther);
  }
}

// Row, column and case are all the state Draw reads, as in "3,7a"; anything new that it shows must
// be added here.
std::string LetterGrid::Key() const {
  return std::to_string(row_) + "," + std::to_string(column_) + (small_ ? "a" : "A");
}

}  // namespace quelar::scene
