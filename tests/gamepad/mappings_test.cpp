// Pad mappings that players and launchers put in SDL_GAMECONTROLLERCONFIG, as GLFW is given them
// at start. With no joystick on the test machines, what can be seen is whether GLFW took each
// line, which the game reports in its log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gamepad.h"
#include "platform/window.h"

namespace quelar::platform {
namespace {

// Adds the mappings of text as at GLFW's start and answers what the game logged meanwhile.
std::string addMappings(const std::string& text) {
  setenv("SDL_GAMECONTROLLERCONFIG", text.c_str(), 1);
  ::testing::internal::CaptureStderr();
  gamepad_internal::OnGLFWReady();
  std::string log = ::testing::internal::GetCapturedStderr();
  unsetenv("SDL_GAMECONTROLLERCONFIG");
  return log;
}

TEST(UserMappings, LinesGLFWCannotReadAreLoggedAndGoodOnesAreQuiet) {
  ASSERT_FALSE(EnsureGLContext());  // GLFW is up, as in the game
  const std::string linux360 =
      "030000005e0400008e02000014010000,Xbox 360 Controller,a:b0,b:b1,x:b2,y:b3,back:b6,"
      "guide:b8,start:b7,leftstick:b9,rightstick:b10,leftshoulder:b4,rightshoulder:b5,"
      "dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,righty:a4,"
      "lefttrigger:a2,righttrigger:a5,platform:Linux,";
  // A launcher's list holds lines for every system; those for another one are skipped quietly.
  const std::string windows360 =
      "78696e70757401000000000000000000,XInput Gamepad,a:b0,b:b1,x:b2,y:b3,back:b6,start:b7,"
      "leftshoulder:b4,rightshoulder:b5,leftx:a0,lefty:a1,platform:Windows,";
  struct Case {
    const char* what;
    std::string text;
    bool logged;
  };
  const Case cases[] = {
      {"a mapping for this system", linux360, false},
      {"several lines, one for another system", windows360 + "\n" + linux360 + "\n", false},
      {"a broken GUID", "03000000zz,Broken Pad,a:b0,platform:Linux,", true},
      {"a broken line among good ones", linux360 + "\n0300,Short,a:b0,\n", true},
  };
  for (const Case& c : cases) {
    std::string log = addMappings(c.text);
    if (c.logged) {
      EXPECT_NE(log.find("SDL_GAMECONTROLLERCONFIG"), std::string::npos) << c.what << ": " << log;
      EXPECT_EQ(log.find('\n'), log.size() - 1) << c.what << ": one line: " << log;
    } else {
      EXPECT_EQ(log, "") << c.what;
    }
  }
}

}  // namespace
}  // namespace quelar::platform
