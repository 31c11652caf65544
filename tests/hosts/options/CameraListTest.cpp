#include "hosts/options/CameraList.h"
#include "hosts/options/FirstLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace Orva {
namespace Host {
namespace {

class CameraListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder =
        std::filesystem::temp_directory_path() /
        ("orva-camera-list-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path folder;
};

TEST_F(CameraListTest, AListNamesItsCamerasTheirStreamsAndTheLayout) {
  Write("lobby.pw", "s3cret:/@\r\nsecond line\n");
  const std::string list = Write("cameras.toml", R"(
layout = "1+7"
[[camera]]
name = "LOBBY"
url = "rtsp://10.0.0.5:554/main"
sub = "rtsp://10.0.0.5:554/sub"
user = "viewer"
password_file = "lobby.pw"

[[camera]]
url = "rtsps://gate.example/streams/gate1/"
)");
  CameraList cameras;
  std::string error;
  ASSERT_TRUE(ReadCameraList(list, cameras, error)) << error;
  EXPECT_EQ(cameras.layout.kind, WallLayout::Kind::kOnePlusSeven);
  ASSERT_EQ(cameras.cameras.size(), 2u);
  const ListedCamera& lobby = cameras.cameras[0];
  EXPECT_EQ(lobby.name, "LOBBY");
  EXPECT_EQ(lobby.url, "rtsp://10.0.0.5:554/main");
  EXPECT_EQ(lobby.sub, "rtsp://10.0.0.5:554/sub");
  EXPECT_EQ(lobby.user, "viewer");
  // The first line, found beside the list, without its line end.
  EXPECT_EQ(lobby.password, "s3cret:/@");
  // Unnamed: after the last part of its path.
  EXPECT_EQ(cameras.cameras[1].name, "streams/gate1");
  EXPECT_TRUE(cameras.cameras[1].sub.empty());
}

TEST_F(CameraListTest, WhatThePlayerCannotUseIsRefusedWithItsReason) {
  Write("empty.pw", "\n");
  Write("long.pw", std::string(kSecretLineMaxBytes + 1, 'p') + "\n");
  Write("edge.pw", std::string(kSecretLineMaxBytes, 'p'));
  const std::string camera = "[[camera]]\nurl = \"rtsp://h/a\"\n";
  struct Case {
    std::string text;
    std::string said;  // empty: accepted
  } cases[] = {
      {"", "no [[camera]]"},
      {"layout = \"grid\"\n", "no [[camera]]"},
      {"layout = \"2+2\"\n" + camera, "unknown layout '2+2'"},
      {"layout = \"9x1\"\n" + camera, "unknown layout '9x1'"},
      {"layout = \"3x2\"\n" + camera, ""},
      {"layout = 4\n" + camera, "layout is not a string"},
      {"cameras = 1\n" + camera, "unknown key 'cameras'"},
      {"[[camera]]\nname = \"A\"\n", "camera 1: no url"},
      {camera + "[[camera]]\nurl = \"http://h/b\"\n", "camera 2: url is not an rtsp://"},
      {"[[camera]]\nurl = \"rtsp://h/a\"\nsub = \"file:///x\"\n", "camera 1: sub is not"},
      {"[[camera]]\nurl = \"rtsp://h/a\"\nport = 5\n", "camera 1: unknown key 'port'"},
      {"[[camera]]\nurl = \"rtsp://u@h/a\"\nuser = \"v\"\n", "user is given twice"},
      {"[[camera]]\nurl = \"rtsp://h/a\"\npassword_file = \"edge.pw\"\n", "without a user"},
      {"[[camera]]\nurl = \"rtsp://h/a\"\nuser = \"v\"\npassword_file = \"none.pw\"\n",
       "o such file"},
      {"[[camera]]\nurl = \"rtsp://h/a\"\nuser = \"v\"\npassword_file = \"empty.pw\"\n",
       "its first line is empty"},
      {"[[camera]]\nurl = \"rtsp://h/a\"\nuser = \"v\"\npassword_file = \"long.pw\"\n",
       "longer than 4096 bytes"},
      {"[[camera]]\nurl = \"rtsp://h/a\"\nuser = \"v\"\npassword_file = \"edge.pw\"\n", ""},
      {camera + camera, "the name 'a' is taken"},
      {"[[camera]]\nurl = \"rtsp://h/a\"\nname = \"x\"\n[[camera]]\nurl = \"rtsp://h/a\"\n", ""},
      {"[[camera]\nurl = 1", "--cameras"},
      {"x = " + std::string(40, '[') + std::string(40, ']') + "\n" + camera, "nested more than"},
      {"x = \"" + std::string(40, '[') + "\"\n" + camera, "unknown key 'x'"},
      {"x = 1\ny = '\xfa'\n" + camera, "line 2: not UTF-8 text"},
      {"y = '\xed\xa0\x80'\n" + camera, "line 1: not UTF-8 text"},  // a surrogate
      {"y = '\xc0\xaf'\n" + camera, "line 1: not UTF-8 text"},      // overlong
      {"[[camera]]\nurl = \"rtsp://h/a\"\nname = \"K\xc3\xbc"
       "che \xe2\x82\xac\"\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CameraList cameras;
    std::string error;
    const bool read = ReadCameraList(Write("list.toml", c.text), cameras, error);
    if (c.said.empty()) {
      EXPECT_TRUE(read) << error;
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
}

TEST_F(CameraListTest, APasswordIsNeverInAMessage) {
  Write("pw", "hunter2\n");
  CameraList cameras;
  std::string error;
  EXPECT_FALSE(ReadCameraList(Write("list.toml",
                                    "[[camera]]\nurl = \"rtsp://h/a\"\nuser = \"v\"\n"
                                    "password_file = \"pw\"\n[[camera]]\nurl = 5\n"),
                              cameras, error));
  EXPECT_NE(error.find("camera 2: url is not a string"), std::string::npos) << error;
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

TEST_F(CameraListTest, AListFileIsBoundedAndMustBeAFile) {
  CameraList cameras;
  std::string error;
  EXPECT_FALSE(ReadCameraList(Write("big.toml", std::string(kMostCameraListBytes + 1, '#')),
                              cameras, error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
  EXPECT_FALSE(ReadCameraList(folder.string(), cameras, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_FALSE(ReadCameraList((folder / "none.toml").string(), cameras, error));
  EXPECT_NE(error.find("o such file"), std::string::npos) << error;
}

TEST(CameraUserTest, TheUserGoesIntoTheAddressEncoded) {
  std::string out;
  ASSERT_TRUE(WithCameraUser("rtsp://h:554/a?b", "view er@x", out));
  EXPECT_EQ(out, "rtsp://view%20er%40x@h:554/a?b");
  ASSERT_TRUE(WithCameraUser("rtsp://u@h/a", "", out));
  EXPECT_EQ(out, "rtsp://u@h/a");
  EXPECT_FALSE(WithCameraUser("rtsp://u@h/a", "v", out));
}

}  // namespace
}  // namespace Host
}  // namespace Orva
