// The drop files a BBS writes, read as a door reads them.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/caller/drop_file.hpp"

namespace {

using host::caller::check_socket;
using host::caller::DoorCall;
using host::caller::DoorConnection;
using host::caller::drop_file_kind;
using host::caller::DropFileError;
using host::caller::DropFileKind;
using host::caller::parse_drop_file;
using host::caller::read_drop_file;

// The ending follows the last line too, so a text of n lines ends in a terminator. Tests that want
// an unterminated last line cut the final two characters off again, which fits only the default CR
// LF ending. An empty list gives an empty text.
std::string joined(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const std::string& line : lines)
    text += line + end;
  return text;
}

// A DOOR32.SYS as Mystic or Synchronet writes it, its lines to change.
std::vector<std::string> door32(const std::string& comm_type, const std::string& socket,
                                const std::string& minutes, const std::string& emulation) {
  return {comm_type, socket, "38400", "Grimwold BBS 1.0", "7", "Ada Marsh",
          "Ada",     "20",   minutes, emulation,          "1"};
}

std::vector<std::string> door_sys(const std::string& minutes, const std::string& graphics) {
  std::vector<std::string> lines = {"COM0:",
                                    "38400",
                                    "8",
                                    "1",
                                    "38400",
                                    "Y",
                                    "N",
                                    "Y",
                                    "Y",
                                    "ADA MARSH",
                                    "Lantern Falls, OR",
                                    "555-0143",
                                    "555-0178",
                                    "",
                                    "20",
                                    "42",
                                    "12/23/26",
                                    "1800",
                                    minutes,
                                    graphics};
  for (int i = 0; i < 32; ++i)
    lines.push_back("0");
  return lines;
}

std::vector<std::string> dorinfo(const std::string& graphics, const std::string& minutes) {
  return {"GRIMWOLD BBS",
          "VEXOR",
          "",
          "COM0",
          "38400 BAUD,N,8,1",
          " 0",
          "ADA",
          "MARSH",
          "Lantern Falls, OR",
          graphics,
          "20",
          minutes,
          "-1"};
}

// The kind comes from the name alone, without regard to case. For DORINFO exactly one character
// must stand before the extension, digit or letter: DORINFO1 and DORINFOA match, while DORINFO
// with none and DORINFO12 with two do not.
TEST(DropFile, KindsByName) {
  const std::vector<std::pair<const char*, std::optional<DropFileKind>>> cases = {
      {"DOOR32.SYS", DropFileKind::door32},
      {"door32.sys", DropFileKind::door32},
      {"DOOR.SYS", DropFileKind::door_sys},
      {"Door.Sys", DropFileKind::door_sys},
      {"DORINFO1.DEF", DropFileKind::dorinfo},
      {"dorinfo2.def", DropFileKind::dorinfo},
      {"DORINFOA.DEF", DropFileKind::dorinfo},
      {"DORINFO.DEF", std::nullopt},
      {"DORINFO12.DEF", std::nullopt},
      {"DOOR32.TXT", std::nullopt},
      {"CHAIN.TXT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, kind] : cases)
    EXPECT_EQ(drop_file_kind(name), kind) << name;
}

TEST(DropFile, WhatADoorNeedsFromEachKind) {
  struct Case {
    const char* name;
    DropFileKind kind;
    std::string text;
    DoorConnection connection;
    int socket;
    int minutes;
  };
  const std::vector<Case> cases = {
      {"door32 telnet", DropFileKind::door32, joined(door32("2", "5", "47", "1")),
       DoorConnection::telnet_socket, 5, 47},
      {"door32 local, LF endings", DropFileKind::door32, joined(door32("0", "0", "60", "1"), "\n"),
       DoorConnection::local, -1, 60},
      {"door32 ASCII caller", DropFileKind::door32, joined(door32("2", "12", "5", "0")),
       DoorConnection::telnet_socket, 12, 5},
      {"door32 without its last newline", DropFileKind::door32,
       joined(door32("2", "7", "30", "4"))
           .substr(0, joined(door32("2", "7", "30", "4")).size() - 2),
       DoorConnection::telnet_socket, 7, 30},
      {"door.sys cut at its graphics line by a Ctrl-Z", DropFileKind::door_sys,
       [] {
         std::vector<std::string> lines = door_sys("8", "NG");
         lines.resize(20);
         return joined(lines).substr(0, joined(lines).size() - 2) + "\x1a";
       }(),
       DoorConnection::stdio, -1, 8},
      {"door32 padded numbers", DropFileKind::door32, joined(door32(" 2 ", "\t9", "15 ", "1")),
       DoorConnection::telnet_socket, 9, 15},
      {"door.sys GR", DropFileKind::door_sys, joined(door_sys("25", "GR")), DoorConnection::stdio,
       -1, 25},
      {"door.sys NG", DropFileKind::door_sys, joined(door_sys("3", "NG")), DoorConnection::stdio,
       -1, 3},
      {"dorinfo ANSI", DropFileKind::dorinfo, joined(dorinfo("1", "33")), DoorConnection::stdio, -1,
       33},
      {"dorinfo ASCII", DropFileKind::dorinfo, joined(dorinfo("0", "33")), DoorConnection::stdio,
       -1, 33},
  };
  for (const Case& c : cases) {
    // Only text is parsed here, so the descriptors in the table are plain numbers that need not be
    // open. "DROP" is the name the parser is to use for the file in its messages.
    const DoorCall call = parse_drop_file(c.kind, c.text, "DROP");
    EXPECT_EQ(call.kind, c.kind) << c.name;
    EXPECT_EQ(call.connection, c.connection) << c.name;
    EXPECT_EQ(call.socket, c.socket) << c.name;
    EXPECT_EQ(call.minutes_left, c.minutes) << c.name;
  }
}

TEST(DropFile, UnusableFilesAreRefusedWithWhatIsWrong) {
  std::vector<std::string> cut = door32("2", "5", "47", "1");
  cut.resize(8);
  std::vector<std::string> cut_door_sys = door_sys("25", "GR");
  cut_door_sys.resize(18);
  struct Case {
    DropFileKind kind;
    std::string text;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {DropFileKind::door32, "", "cut short: DOOR32.SYS has 11 lines, this one 0"},
      {DropFileKind::door32, joined(cut), "cut short: DOOR32.SYS has 11 lines, this one 8"},
      {DropFileKind::door_sys, joined(cut_door_sys), "DOOR.SYS has 20 lines, this one 18"},
      {DropFileKind::dorinfo, joined(dorinfo("1", "5")).substr(0, 40), "DORINFO1.DEF has 13"},
      {DropFileKind::door32, joined(door32("1", "5", "47", "1")), "serial line (comm type 1)"},
      {DropFileKind::door32, joined(door32("3", "5", "47", "1")), "line 1 of DROP (comm type)"},
      {DropFileKind::door32, joined(door32("x", "5", "47", "1")), "line 1 of DROP (comm type)"},
      {DropFileKind::door32, joined(door32("2", "", "47", "1")),
       "line 2 of DROP (socket descriptor) is not a number of 0 or more: \"\""},
      {DropFileKind::door32, joined(door32("2", "-4", "47", "1")), "line 2 of DROP"},
      {DropFileKind::door32, joined(door32("2", "5x", "47", "1")), "line 2 of DROP"},
      {DropFileKind::door32, joined(door32("2", "5", "lots", "1")),
       "line 9 of DROP (minutes left)"},
      {DropFileKind::door32, joined(door32("2", "5", "99999999999", "1")), "line 9 of DROP"},
      {DropFileKind::door_sys, joined(door_sys("-1", "GR")), "line 19 of DROP (minutes left)"},
      {DropFileKind::door32, joined(door32("2", "5", "47", "ANSI")), "line 10 of DROP (emulation)"},
      {DropFileKind::dorinfo, joined(dorinfo("ANSI", "5")), "line 10 of DROP (graphics)"},
  };
  for (const Case& c : cases) {
    try {
      parse_drop_file(c.kind, c.text, "DROP");
      // Reached only when nothing was thrown. It records a failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted: " << testing::PrintToString(c.text);
    } catch (const DropFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << e.what() << "\n  wanted: " << c.message_part;
    }
  }
}

// Gives each test an empty folder of its own, named by process id and test name so that tests
// running in parallel do not share files. The folder goes in TearDown, which runs even after a
// failed ASSERT.
class DropFileOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("bmd_drop_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned. Binary mode keeps the line endings as given, and writing a name again
    // replaces the earlier content.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Turns the outcome into text to search. "accepted" contains none of the wanted fragments, so a
  // file taken by mistake fails the check and shows up plainly in the output.
  std::string refusal(const std::filesystem::path& path) {
    try {
      read_drop_file(path);
    } catch (const DropFileError& e) {
      return e.what();
    }
    return "accepted";
  }
  std::filesystem::path dir_;
};

TEST_F(DropFileOnDisk, ATelnetSocketMustBeAnOpenSocket) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Duplicating and closing yields a number that was valid and is now free. It stays free only
  // while nothing keeps a new descriptor open, because the system hands out the lowest free
  // number, which may be this one.
  const int closed = ::dup(pipe_fds[0]);
  ::close(closed);

  const auto good = write("DOOR32.SYS", joined(door32("2", std::to_string(pair[0]), "9", "1")));
  EXPECT_EQ(read_drop_file(good).socket, pair[0]);
  // The lower-case name is still taken as a DOOR32.SYS, so the refusal comes from the descriptor
  // and not from the name.
  const auto pipe_file =
      write("door32.sys", joined(door32("2", std::to_string(pipe_fds[0]), "9", "1")));
  EXPECT_NE(refusal(pipe_file).find("which is open but not a socket"), std::string::npos);
  std::filesystem::remove(pipe_file);
  const auto closed_file =
      write("DOOR32.SYS", joined(door32("2", std::to_string(closed), "9", "1")));
  EXPECT_NE(refusal(closed_file).find("which is not open"), std::string::npos);
  // Local calls name no socket.
  const auto local = write("DOOR32.SYS", joined(door32("0", "999", "9", "1")));
  EXPECT_EQ(read_drop_file(local).connection, DoorConnection::local);

  for (const int fd : {pair[0], pair[1], pipe_fds[0], pipe_fds[1]})
    ::close(fd);
}

// The caller's connection is a connected stream: a socket that listens, a
// datagram socket or one connected to no one is none, and is said so.
TEST_F(DropFileOnDisk, ATelnetSocketMustBeACallersConnection) {
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &loopback.sin_addr);
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, so the kernel picks a free one and parallel runs do
  // not collide.
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A stream that neither listens nor has a peer, so it gets past the other two refusals and
  // reaches the check for a connection.
  const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const struct {
    int fd;
    const char* says;
  } cases[] = {
      {listening, "a listening socket"},
      {datagram, "not a stream"},
      {unconnected, "connected to no caller"},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case. The sockets stay open until after the loop, since
    // a closed one would be refused for that instead.
    const auto file = write("DOOR32.SYS", joined(door32("2", std::to_string(c.fd), "9", "1")));
    EXPECT_NE(refusal(file).find(c.says), std::string::npos) << refusal(file);
  }
  for (const int fd : {listening, datagram, unconnected})
    ::close(fd);
}

TEST_F(DropFileOnDisk, MissingUnreadableAndUnknownFiles) {
  EXPECT_NE(refusal(dir_ / "DOOR32.SYS").find("cannot be read: No such file"), std::string::npos);
  // A directory under a valid drop file name: it exists and its kind is known, so only the reading
  // can fail.
  std::filesystem::create_directory(dir_ / "DOOR.SYS");
  EXPECT_NE(refusal(dir_ / "DOOR.SYS").find("cannot be read"), std::string::npos);
  // This file is readable, so the refusal rests on its name alone.
  const auto other = write("CHAIN.TXT", "anything\n");
  EXPECT_NE(refusal(other).find("not a drop file"), std::string::npos);
  const auto stdio = write("DORINFO1.DEF", joined(dorinfo("1", "12")));
  // A stdio door names no descriptor, so the file is accepted with no socket set up.
  EXPECT_EQ(read_drop_file(stdio).connection, DoorConnection::stdio);
}

}  // namespace
