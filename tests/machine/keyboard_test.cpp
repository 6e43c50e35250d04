/*
 * Checks how keys become the codes a program reads, first on a bare keyboard queue and then
 * through a whole machine. A key goes in as one entry, but an extended key comes out as two codes,
 * 0 and then its scan code, on successive reads. The machine adds requests to end the program,
 * which come from a break key or from a read that no key will ever answer. Once such a request
 * stands, reads give nothing, even with keys still queued.
 */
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

// The 0 announces that the next code is a scan code. If `b` slipped in between, a reader would
// take its 98 for one and then see 72 as the letter H.
TEST(Keyboard, KeyWithoutCharacterGivesZeroThenScanCodeBeforeLaterKeys) {
  Keyboard k;
  ASSERT_TRUE(k.push(Key::single('a')));
  ASSERT_TRUE(k.push(Key::extended(ScanCode::up)));
  ASSERT_TRUE(k.push(Key::single('b')));
  EXPECT_EQ(drain(k), (std::vector<int>{'a', 0, 72, 'b'}));
}

TEST(Keyboard, HoldsFifteenKeysAndDropsTheSixteenth) {
  Keyboard k;
  for (int i = 0; i < 15; ++i)
    ASSERT_TRUE(k.push(Key::extended(function_key(1 + i))));
  EXPECT_FALSE(k.push(Key::single('x')));
  // A two-code key takes one slot: its first read frees room for one more.
  ASSERT_EQ(k.take()->code, 0);
  EXPECT_TRUE(k.push(Key::single('y')));
  EXPECT_EQ(k.take()->code, 59);
  // F1's scan code 59 was still owed after its slot was freed. With it read, fourteen function
  // keys and `y` remain, which fills the queue again.
  EXPECT_EQ(k.size(), 15u);
}

// Ctrl-@ has scan code 3, the same number as a typed Ctrl-C, so this flag is what tells the two
// apart.
TEST(Keyboard, SecondCodeIsMarkedAsSuch) {
  Keyboard k;
  k.push(Key::extended(ScanCode::ctrl_at));
  EXPECT_FALSE(k.take()->second_code);
  EXPECT_TRUE(k.take()->second_code);
  EXPECT_FALSE(k.take().has_value());
}

// Ctrl-C and Ctrl-Break stop the program at once, ahead of the keys typed
// before them, and whatever queue they find.
TEST(MachineKeyRead, TheBreakKeyStopsTheProgramAheadOfWaitingKeys) {
  struct Case {
    const char* name;
    int keys_before;
    bool ctrl_break;  // else Ctrl-C typed as its code
  };
  const Case cases[] = {
      {"Ctrl-C after a key", 1, false},
      {"Ctrl-Break after a key", 1, true},
      {"Ctrl-C into a full queue", 15, false},
      {"Ctrl-C alone", 0, false},
  };
  for (const Case& c : cases) {
    // Each case needs a new machine, because the first end request stays in force.
    Machine m;
    for (int i = 0; i < c.keys_before; ++i)
      ASSERT_TRUE(m.type(Key::single('1'))) << c.name;
    if (c.ctrl_break) {
      m.press_break();
    } else {
      EXPECT_TRUE(m.type(Key::single(ctrl_c))) << c.name;
    }
    EXPECT_FALSE(m.read_code(false).has_value()) << c.name;
    EXPECT_EQ(m.end_request(), (ProgramEnd{EndReason::break_key, 130})) << c.name;
    // The size is unchanged, so the break key took no slot. That is why Ctrl-C is accepted even
    // with 15 keys waiting, where an ordinary key is refused.
    EXPECT_EQ(m.keyboard().size(), static_cast<std::size_t>(c.keys_before)) << c.name;
  }
}

TEST(MachineKeyRead, AKeyIntoAFullQueueIsLost) {
  Machine m;
  for (std::size_t i = 0; i < Keyboard::capacity; ++i)
    ASSERT_TRUE(m.type(Key::single('a')));
  EXPECT_FALSE(m.type(Key::single('b')));
  EXPECT_FALSE(m.end_request().has_value());
}

TEST(MachineKeyRead, ScanCodeThreeIsNotABreak) {
  Machine m;
  m.type(Key::extended(ScanCode::ctrl_at));
  EXPECT_EQ(m.read_code(false), std::optional<std::uint8_t>(0));
  EXPECT_EQ(m.read_code(false), std::optional<std::uint8_t>(3));
  EXPECT_FALSE(m.end_request().has_value());
}

TEST(MachineKeyRead, NoKeyEverComingEndsTheRun) {
  Machine m;
  EXPECT_FALSE(m.read_code(true).has_value());
  EXPECT_EQ(m.end_request(), (ProgramEnd{EndReason::keys_exhausted, 130}));
}

// The `1` typed afterwards stays unread, since a standing request comes before waiting keys.
TEST(MachineKeyRead, FirstEndRequestStands) {
  Machine m;
  m.request_end({EndReason::break_key, 130});
  m.request_end({EndReason::exit, 1});
  m.type(Key::single('1'));
  EXPECT_FALSE(m.read_code(false).has_value());
  EXPECT_EQ(m.end_request(), (ProgramEnd{EndReason::break_key, 130}));
}

}  // namespace
}  // namespace machine
