/*
 * Runs the account screen as three pages of rows: the server settings, the sign-in form and the
 * form for a new account. Update first copies the account's state, then picks up the answer to an
 * earlier request, and only then handles input, since an answer can change the page and its rows.
 * Requests go out through the scene manager's account and are answered on a later tick. If a score
 * waits for the sign-in, both success and leaving lead back to it. Draw and PictureKey use just
 * what Update stored.
 */
#include "scene/onlinescene.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "input/input.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "platform/window.h"
#include "scene/menu.h"
#include "scene/resources.h"
#include "scene/textfield.h"

namespace quelar::scene {

namespace {

using input::MenuKey;

enum Page { MainPage, SignInPage, CreatePage };

enum RowId {
  // Text fields first: their values live in the screen's array of fields.
  ServerRow,
  CARow,
  NameRow,
  PasswordRow,
  AgainRow,
  InviteRow,
  // A row id below this is also an index into the array of fields, so a new text field belongs
  // above this line. FieldCount and SignInRow are both 6, which makes "id < FieldCount" the test
  // for a text field.
  FieldCount,
  SignInRow = FieldCount,
  CreateRow,
  SignOutRow,
  SendSignInRow,
  SendCreateRow,
  BackRow
};

constexpr std::string_view RowLabel(RowId id) {
  switch (id) {
    case ServerRow:
      return "SERVER";
    case CARow:
      return "CA FILE";
    case NameRow:
      return "NAME";
    case PasswordRow:
      return "PASSWORD";
    case AgainRow:
      return "AGAIN";
    case InviteRow:
      return "INVITE";
    case SignInRow:
      return "SIGN IN";
    case CreateRow:
      return "CREATE ACCOUNT";
    case SignOutRow:
      return "SIGN OUT";
    case SendSignInRow:
      return "SIGN IN";
    case SendCreateRow:
      return "CREATE";
    case BackRow:
      return "BACK";
    default:
      return "";
  }
}

constexpr int kFirstRowY = 290;
constexpr int kRowPitch = 50;
constexpr int kLabelX = 150;
constexpr int kFieldX = 450, kFieldWidth = 520;
// The longest pages have six rows, the last with its baseline at 290 + 5 * 50 = 540, which leaves
// the message clear below them.
constexpr int kMessageY = 595;
// Characters of the small face a field shows; longer text scrolls to its end.
constexpr size_t kFieldChars = (kFieldWidth - 24) / scoreFontSize;

constexpr const char* kNameRule = "A name is 3 to 24 letters, digits, '.', '_' or '-'";
constexpr size_t kMinNameLength = 3, kMaxNameLength = 24, kMinPasswordCharacters = 10;

bool IsNameCharacter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}
// Leaves out the space (0x20) as well as the control codes, unlike the two tests below.
bool IsPrintableASCII(char32_t c) { return c > 0x20 && c < 0x7f; }
// Spaces and letters beyond ASCII are allowed; the control codes below 0x20 and from 0x7f to 0x9f
// are not.
bool IsPasswordCharacter(char32_t c) { return c >= 0x20 && c != 0x7f && (c < 0x80 || c >= 0xa0); }
bool IsPathCharacter(char32_t c) { return c >= 0x20 && c != 0x7f; }

}  // namespace

// What a server's refusal tells the player, one line in the game's words.
std::string AccountAnswerText(const scores::Outcome& o) {
  // The order of the tests on the reason matters. The reasons for a missing and a used-up invite
  // code both contain "invite code", so they are tested before the general search for those words,
  // which would otherwise call both of them not valid.
  switch (o.failure) {
    case scores::ScoreFailure::LoginRefused:
      return o.reason.find("disabled") != std::string::npos ? "This account is disabled :("
                                                            : "Wrong name or password :(";
    case scores::ScoreFailure::Unreachable:
      return "Cannot reach the score server :(";
    case scores::ScoreFailure::Busy:
      return "The score server is busy, try again later :(";
    case scores::ScoreFailure::AccountRefused:
      if (o.reason == "registration is closed") return "This server takes no new accounts :(";
      if (o.reason == "an invite code is needed") return "This server asks for an invite code";
      if (o.reason.find("invite code is used up") != std::string::npos) {
        return "That invite code is used up :(";
      }
      if (o.reason.find("invite code") != std::string::npos) return "That invite code is not valid :(";
      // The server's reasons come cut to a short length; the known ones are told whole.
      if (o.reason.starts_with("the password needs at least")) {
        return "The password needs at least 10 characters";
      }
      if (o.reason.starts_with("a name is 3 to 24")) return kNameRule;
      return scores::ErrorText(o);
    default:
      return scores::ErrorText(o);
  }
}

namespace {

// Text cut to at most n bytes at its end, with a mark that more stands before.
std::string Tail(const std::string& text, size_t n) {
  if (text.size() <= n) return text;
  // The mark takes one of the n places, so n must be at least 1. With n = 5, "abcdefgh" becomes
  // "<efgh".
  return "<" + text.substr(text.size() - (n - 1));
}

class OnlineScene : public Scene {
 public:
  // Also sets what each field accepts, which is why send checks a name for its least length only.
  // The rows are built last; until then rows_ is empty and chosenField would read past its end.
  OnlineScene(Page page, std::string message, std::optional<next::Score> after)
      : page_(page), message_(std::move(message)), after_(std::move(after)) {
    fields_[ServerRow] = TextField(kMaxFieldBytes, IsPrintableASCII);
    fields_[CARow] = TextField(kMaxFieldBytes, IsPathCharacter);
    fields_[NameRow] = TextField(kMaxNameLength, IsNameCharacter);
    fields_[PasswordRow] = TextField(kMaxFieldBytes, IsPasswordCharacter, true);
    fields_[AgainRow] = TextField(kMaxFieldBytes, IsPasswordCharacter, true);
    fields_[InviteRow] = TextField(kMaxNameLength * 3, IsPrintableASCII);
    rebuildRows();
  }
  Error Update(GameState& state) override;
  void Draw(platform::Image& screen) override;
  bool TakesTyping() const override { return chosenField() != nullptr; }
  std::optional<uint64_t> PictureKey() const override;

 private:
  static constexpr size_t kMaxFieldBytes = 512;

  void rebuildRows();
  void goToPage(Page p);
  // Null on a row that is a button. The result belongs to the row chosen now, so fetch it again
  // after anything that changes the page or the row.
  TextField* chosenField() { return rows_[chosen_] < FieldCount ? &fields_[rows_[chosen_]] : nullptr; }
  const TextField* chosenField() const { return rows_[chosen_] < FieldCount ? &fields_[rows_[chosen_]] : nullptr; }
  bool active(RowId id) const;
  void move(int step);
  void accept(GameState& state);
  void leave(GameState& state);
  void applyServer(GameState& state);
  void send(GameState& state);
  void pickUpAnswer(GameState& state);
  void say(std::string text, bool trouble) {
    message_ = std::move(text);
    trouble_ = trouble;
  }
  void drawRow(platform::Image& screen, RowId id, int y, bool isChosen) const;

  Page page_;
  std::vector<RowId> rows_;
  int chosen_ = 0;
  std::array<TextField, FieldCount> fields_;
  std::string message_;
  bool trouble_ = true;
  bool inviteAsked_ = false;
  std::optional<next::Score> after_;  // the score that waits for the sign-in
  LetterGrid grid_;
  bool gridShown_ = false;
  // What the screen shows of the account, as of the last tick (Draw has no state to ask).
  std::string address_, signedInAs_, serverSetting_, caSetting_;
  bool fromEnvironment_ = false, busy_ = false, shown_ = false;
  // A request of this screen is on its way and its answer is this screen's to show.
  bool waiting_ = false;
};

// Must run after each change of page_ or inviteAsked_, as the rows are worked out from these two
// alone.
void OnlineScene::rebuildRows() {
  switch (page_) {
    case MainPage:
      rows_ = {ServerRow, CARow, SignInRow, CreateRow, SignOutRow, BackRow};
      break;
    case SignInPage:
      rows_ = {NameRow, PasswordRow, SendSignInRow, BackRow};
      break;
    case CreatePage:
      rows_ = {NameRow, PasswordRow, AgainRow};
      if (inviteAsked_) rows_.push_back(InviteRow);
      rows_.push_back(SendCreateRow);
      rows_.push_back(BackRow);
      break;
  }
  // Keeps the index inside the new list: 5 on a page of four rows becomes 3.
  chosen_ = std::min(chosen_, static_cast<int>(rows_.size()) - 1);
}

// The name field is not cleared, so a name typed on one form is still there on the other unless
// the caller sets it. The message is left to the caller too.
void OnlineScene::goToPage(Page p) {
  page_ = p;
  chosen_ = 0;
  inviteAsked_ = false;
  // A password is typed for one request and never kept longer than the page that asked for it.
  for (RowId id : {PasswordRow, AgainRow, InviteRow}) fields_[id].Clear();
  rebuildRows();
}

// The environment's server, or this computer, leaves nothing to sign in to.
bool OnlineScene::active(RowId id) const {
  switch (id) {
    case ServerRow:
    case CARow:
      return !fromEnvironment_;
    case SignInRow:
    case CreateRow:
      return !fromEnvironment_ && !address_.empty();
    case SignOutRow:
      return !fromEnvironment_ && !signedInAs_.empty();
    default:
      return true;
  }
}

void OnlineScene::move(int step) {
  // A server or CA file typed and not applied goes back to what it was.
  if (page_ == MainPage) {
    fields_[ServerRow].Set(serverSetting_);
    fields_[CARow].Set(caSetting_);
  }
  // Steps by 1 or -1, wrapping at both ends and passing over inactive rows. From row 0 of 6, a
  // step of -1 gives (0 - 1 + 6) % 6 = 5. BACK is on every page and always active, so the search
  // finds a row within one round.
  const int n = static_cast<int>(rows_.size());
  for (int i = 0; i < n; i++) {
    chosen_ = (chosen_ + step + n) % n;
    if (active(rows_[chosen_])) return;
  }
}

// Without a waiting score, the two forms go back to the main page, and the main page goes to the
// options. With one, leaving goes straight to the score.
void OnlineScene::leave(GameState& state) {
  if (page_ != MainPage && !after_) {
    goToPage(MainPage);
    return;
  }
  if (after_) {
    state.SceneManager->GoTo(*after_);
  } else {
    state.SceneManager->GoTo(next::Options{});
  }
}

// Enter on either the server or the CA row applies both fields. As move puts back what was typed
// and not applied, the field of the other row still holds its saved value.
void OnlineScene::applyServer(GameState& state) {
  std::string address = fields_[ServerRow].Text();
  if (address.empty() || address == "none") address = "none";
  if (address != "none" && !settings::IsScoreServerSetting(address)) {
    // Nothing has been stored yet, so the typed address stays in the field to be corrected.
    say("An address starts with https://", true);
    return;
  }
  Account& account = state.SceneManager->Account();
  // No server is "" in serverSetting_ but "none" in address, so the empty setting is translated
  // before the two are compared. Otherwise a server left empty would count as changed.
  const bool changed = address != (serverSetting_.empty() ? "none" : serverSetting_);
  account.ChangeServer(address == "none" ? "" : address, fields_[CARow].Text());
  if (address == "none") {
    say("Scores stay on this computer", false);
  } else if (changed) {
    say("Now sign in, or create an account", false);
  } else {
    say("CA file kept", false);
  }
}

// Checks the form first and sends nothing until it passes; the first rule broken is the one
// reported. While another request is on its way the press is ignored.
void OnlineScene::send(GameState& state) {
  Account& account = state.SceneManager->Account();
  if (account.Busy()) return;
  const std::string& name = fields_[NameRow].Text();
  const std::string& password = fields_[PasswordRow].Text();
  if (page_ == SignInPage) {
    if (name.empty()) return say("Type your name", true);
    if (password.empty()) return say("Type your password", true);
    account.SignIn(name, password);
  } else {
    if (name.size() < kMinNameLength) {
      return say(kNameRule, true);
    }
    // Counted in characters because a password may hold letters of several bytes. A name's length
    // can be taken in bytes, as its letters are all ASCII.
    if (fields_[PasswordRow].Characters() < kMinPasswordCharacters) {
      return say("The password needs at least 10 characters", true);
    }
    if (password != fields_[AgainRow].Text()) return say("The two passwords differ", true);
    // The invite field goes along even while its row is hidden; goToPage has emptied it, so it is
    // then sent blank.
    account.Create(name, password, fields_[InviteRow].Text());
  }
  // Set only once a request has gone out. A form that fails a check returns earlier and leaves the
  // screen expecting nothing new.
  waiting_ = true;
  say(page_ == SignInPage ? "Signing in..." : "Creating the account...", false);
}

void OnlineScene::accept(GameState& state) {
  // Copied, not referenced, because goToPage below replaces the list of rows.
  const RowId id = rows_[chosen_];
  if (!active(id)) return;
  switch (id) {
    case ServerRow:
    case CARow:
      applyServer(state);
      break;
    case SignInRow:
      goToPage(SignInPage);
      fields_[NameRow].Set(state.SceneManager->Settings().ScoreAccount);
      // With the name already filled in, the highlight starts on row 1, the password.
      if (!fields_[NameRow].Text().empty()) chosen_ = 1;
      message_.clear();
      break;
    case CreateRow:
      goToPage(CreatePage);
      message_.clear();
      break;
    case SignOutRow:
      state.SceneManager->Account().SignOut();
      waiting_ = true;
      say("Signing out...", false);
      break;
    case SendSignInRow:
    case SendCreateRow:
      send(state);
      break;
    case BackRow:
      leave(state);
      break;
    default:
      // Enter in a field of a form goes on to the next row.
      move(1);
      break;
  }
}

void OnlineScene::pickUpAnswer(GameState& state) {
  Account& account = state.SceneManager->Account();
  // Taken before waiting_ is looked at, so an answer this screen did not ask for is passed over
  // without a message.
  auto answer = account.TakeAnswer();
  if (!answer || !waiting_) return;
  waiting_ = false;
  if (page_ == MainPage) {
    say(answer->ok() ? "Signed out" : "Signed out here; the server was not told", !answer->ok());
    return;
  }
  if (answer->ok()) {
    // Read before goToPage, which sets page_ to the main page; afterwards the two messages could
    // no longer be told apart.
    const bool made = page_ == CreatePage;
    const std::string who = account.SignedInAs();
    if (after_) {
      state.SceneManager->GoTo(*after_);
      return;
    }
    goToPage(MainPage);
    chosen_ = static_cast<int>(rows_.size()) - 1;  // BACK: what a player does next
    say((made ? "Account made, signed in as " : "Signed in as ") + who, false);
    return;
  }
  if (page_ == CreatePage && answer->failure == scores::ScoreFailure::AccountRefused &&
      answer->reason == "an invite code is needed" && !inviteAsked_) {
    // The server has asked for a code, so the form gains the row for it and the highlight moves
    // there, to index 3 after the name and the two passwords. What was typed stays, and only the
    // code is left to add.
    inviteAsked_ = true;
    rebuildRows();
    chosen_ = static_cast<int>(std::find(rows_.begin(), rows_.end(), InviteRow) - rows_.begin());
  }
  say(AccountAnswerText(*answer), true);
}

// The account's state is copied first because active, move and the drawing rely on the copies.
// With an outdated address, for one, the SIGN IN row could be skipped or offered wrongly.
Error OnlineScene::Update(GameState& state) {
  input::Input& in = *state.Input;
  Account& account = state.SceneManager->Account();
  fromEnvironment_ = scores::ServerFromEnvironment();
  address_ = account.Address();
  signedInAs_ = account.SignedInAs();
  busy_ = account.Busy();
  // The fields follow the settings when those change (or on the first tick), not on every tick.
  const std::string server = account.AddressSetting() == "none" ? "" : account.AddressSetting();
  // On the first tick shown_ is still false, which fills the fields whatever the settings hold.
  // Later the saved values are compared, not the fields, so that typing is not overwritten while
  // the settings stay the same.
  if (serverSetting_ != server || caSetting_ != account.CAFile() || !shown_) {
    serverSetting_ = server;
    caSetting_ = account.CAFile();
    fields_[ServerRow].Set(serverSetting_);
    fields_[CARow].Set(caSetting_);
  }
  if (!shown_) {
    // A reason given when the screen was made goes before the account's own.
    if (message_.empty()) message_ = account.SignInReason();
    if (page_ == SignInPage) {
      fields_[NameRow].Set(state.SceneManager->Settings().ScoreAccount);
      if (!fields_[NameRow].Text().empty()) chosen_ = 1;
    }
    // The first row can be inactive. With the server set by the environment, the main page's first
    // five rows are, so the highlight goes from row 0 to BACK at row 5.
    if (!active(rows_[chosen_])) move(1);
  }
  shown_ = true;
  pickUpAnswer(state);

  // Fetched after pickUpAnswer, which may have changed the page or moved the highlight to the
  // invite row.
  TextField* field = chosenField();
  gridShown_ = field && in.LastDevice() == input::Mode::GamePad;
  if (gridShown_) {
    switch (grid_.Update(in, field)) {
      case LetterGrid::Done:
        accept(state);
        break;
      case LetterGrid::Leave:
        leave(state);
        break;
      case LetterGrid::Stay:
        break;
    }
    // The grid has used this tick's input. Going on would let the same press act a second time as
    // a menu key.
    return Error();
  }
  if (in.IsMenuJustPressed(MenuKey::Back)) {
    leave(state);
  } else if (in.IsMenuJustPressed(MenuKey::Up)) {
    move(-1);
  } else if (in.IsMenuJustPressed(MenuKey::Down)) {
    move(1);
  } else if (in.IsMenuJustPressed(MenuKey::Accept)) {
    accept(state);
  } else if (field) {
    // Comes last, so a tick on which Enter, Escape, Up or Down is pressed acts on the menu and
    // types nothing.
    field->UpdateFromKeyboard();
  }
  return Error();
}

void OnlineScene::drawRow(platform::Image& screen, RowId id, int y, bool isChosen) const {
  const bool on = active(id);
  const platform::RGBA colour = !on ? platform::RGBA{80, 80, 80, 255} : isChosen ? menuChosen : menuOther;
  if (isChosen) platform::DrawText(screen, ">", arcadeFont, kLabelX - 48, y, menuMark);
  platform::DrawText(screen, RowLabel(id), arcadeFont, kLabelX, y, colour);
  // Buttons end here: their ids lie beyond the array of fields.
  if (id >= FieldCount) return;
  const TextField& f = fields_[id];
  fillRect(screen, kFieldX, y - fontSize + 2, kFieldWidth, fontSize + 4,
           isChosen && on ? platform::RGBA{70, 0, 0, 255} : platform::RGBA{30, 30, 30, 255});
  // A chosen field gives up one character to the "_" added below, so text and cursor together
  // still fit in kFieldChars.
  std::string shown = Tail(f.Shown(), kFieldChars - (isChosen ? 1 : 0));
  if (isChosen && on) shown += "_";
  if (f.Text().empty() && !isChosen && (id == CARow || id == ServerRow)) shown = "(none)";
  platform::DrawText(screen, shown, scoreFont, kFieldX + 10, y - 6, colour);
}

void OnlineScene::Draw(platform::Image& screen) {
  drawMenuBackdrop(screen);
  drawMenuHeading(screen, page_ == MainPage ? "ONLINE" : page_ == SignInPage ? "SIGN IN" : "NEW ACCOUNT", 120);
  const platform::RGBA status{200, 200, 200, 255};
  const std::string where = address_.empty() ? "SCORES STAY ON THIS COMPUTER" : "SCORES GO TO " + Tail(address_, 38);
  drawHintLine(screen, where, 180, status);
  if (!address_.empty()) {
    drawHintLine(screen, signedInAs_.empty() ? "NOT SIGNED IN" : "SIGNED IN AS " + signedInAs_, 210, status);
  }
  if (fromEnvironment_) {
    drawHintLine(screen, "SET BY QUELAR_SCORE_URL: NOT CHANGED HERE", 240, menuHint);
  }
  if (gridShown_) {
    // The field being typed stays in view above the grid.
    drawRow(screen, rows_[chosen_], kFirstRowY, true);
    grid_.Draw(screen);
  } else {
    for (size_t i = 0; i < rows_.size(); i++) {
      drawRow(screen, rows_[i], kFirstRowY + static_cast<int>(i) * kRowPitch, static_cast<int>(i) == chosen_);
    }
  }
  if (!message_.empty()) {
    drawHintLine(screen, message_, kMessageY,
                 trouble_ ? platform::RGBA{255, 90, 90, 255} : platform::RGBA{255, 255, 255, 255});
  }
  if (gridShown_) {
    drawHintLine(screen, "A TYPES   B ERASES   START: DONE   BACK LEAVES", 660);
  } else if (chosenField()) {
    drawHintLine(screen,
                 "TYPE, CTRL+V PASTES   ENTER: " + std::string(page_ == MainPage ? "KEEP" : "NEXT") + "   ESC: BACK",
                 645);
  } else {
    drawHintLine(screen, "ARROWS: CHOOSE   ENTER: OPEN   ESC: BACK", 645);
  }
}

std::optional<uint64_t> OnlineScene::PictureKey() const {
  // Covers what Draw depends on. The rows follow from the page and inviteAsked_, and which of them
  // are active from the address, the name signed in and fromEnvironment_, so neither needs an
  // entry of its own. New state that changes the picture must be added.
  std::string drawn = std::to_string(page_) + "|" + std::to_string(chosen_) + "|" + message_ + "|" + address_ + "|" +
                      signedInAs_ + "|" + std::to_string(gridShown_) + "|" + std::to_string(trouble_) +
                      std::to_string(inviteAsked_) + std::to_string(fromEnvironment_) + "|" + grid_.Key() + "|";
  for (const TextField& f : fields_) drawn += f.Shown() + "|";
  // Before the first tick the rows are not yet what the next tick shows.
  if (!shown_) drawn += "unshown";
  return std::hash<std::string>{}(drawn);
}

}  // namespace

// The empty message lets the first tick show the account's own reason for signing in, if it has
// one.
std::unique_ptr<Scene> NewOnlineScene() { return std::make_unique<OnlineScene>(MainPage, "", std::nullopt); }

std::unique_ptr<Scene> NewSignInScene(std::string reason, std::optional<next::Score> after) {
  // Opens on the form itself. The score handed over here is what leave and a successful sign-in go
  // on to; without one, both lead to the main page.
  return std::make_unique<OnlineScene>(SignInPage, std::move(reason), std::move(after));
}

}  // namespace quelar::scene
