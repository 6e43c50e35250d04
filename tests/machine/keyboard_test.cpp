#include "machine/keyboard.hpp"

#include <gtest/gtest.h>

#include "machine/machine.hpp"

namespace machine {
namespace {

std::vector<int> drain(Keyboard& k) {
  std::vector<int> codes;
  while (auto r = k.take())
    codes.push_back(r->code);
  return codes;
}

TEST(Keyboard, KeyWithoutCharacterGivesZeroThenScanCodeBeforeLaterKeys) {
  Keyboard k;
  ASSERT_TRUE(k.push(Key::single('a')));
  ASSERT_TRUE(k.push(Key::extended(72)));
  ASSERT_TRUE(k.push(Key::single('b')));
  EXPECT_EQ(drain(k), (std::vector<int>{'a', 0, 72, 'b'}));
}

TEST(Keyboard, HoldsFifteenKeysAndDropsTheSixteenth) {
  Keyboard k;
  for (int i = 0; i < 15; ++i)
    ASSERT_TRUE(k.push(Key::extended(static_cast<std::uint8_t>(59 + i))));
  EXPECT_FALSE(k.push(Key::single('x')));
  // A two-code key takes one slot: its first read frees room for one more.
  ASSERT_EQ(k.take()->code, 0);
  EXPECT_TRUE(k.push(Key::single('y')));
  EXPECT_EQ(k.take()->code, 59);
  EXPECT_EQ(k.size(), 15u);
}

TEST(Keyboard, SecondCodeIsMarkedAsSuch) {
  Keyboard k;
  k.push(Key::extended(3));
  EXPECT_FALSE(k.take()->second_code);
  EXPECT_TRUE(k.take()->second_code);
  EXPECT_FALSE(k.take().has_value());
}

TEST(MachineKeyRead, CtrlCEndsTheProgramAsTheBreakKey) {
  Machine m;
  m.keyboard.push(Key::single('1'));
  m.keyboard.push(Key::single(ctrl_c));
  EXPECT_EQ(m.read_code(false), std::optional<std::uint8_t>('1'));
  EXPECT_FALSE(m.read_code(false).has_value());
  EXPECT_EQ(m.end_request(), (ProgramEnd{EndReason::break_key, 130}));
}

TEST(MachineKeyRead, ScanCodeThreeIsNotABreak) {
  Machine m;
  m.keyboard.push(Key::extended(3));
  EXPECT_EQ(m.read_code(false), std::optional<std::uint8_t>(0));
  EXPECT_EQ(m.read_code(false), std::optional<std::uint8_t>(3));
  EXPECT_FALSE(m.end_request().has_value());
}

TEST(MachineKeyRead, NoKeyEverComingEndsTheRun) {
  Machine m;
  EXPECT_FALSE(m.read_code(true).has_value());
  EXPECT_EQ(m.end_request(), (ProgramEnd{EndReason::keys_exhausted, 130}));
}

TEST(MachineKeyRead, FirstEndRequestStands) {
  Machine m;
  m.request_end({EndReason::break_key, 130});
  m.request_end({EndReason::exit, 1});
  m.keyboard.push(Key::single('1'));
  EXPECT_FALSE(m.read_code(false).has_value());
  EXPECT_EQ(m.end_request(), (ProgramEnd{EndReason::break_key, 130}));
}

}  // namespace
}  // namespace machine
