// Both ends of the report channel: a call in the caller's process, and the
// server's reader of what it says, on one socket pair.

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "host/server/admission.hpp"

namespace {

using host::server::AdmitRequest;
using host::server::Call;
using host::server::EndReason;
using host::server::Report;
using host::server::ReportReader;
using host::server::SessionStart;

constexpr const char* not_answering = "Blackmarrowdelve is not answering. Please call again later.";

// A channel's two ends: the server's reader, and the call's descriptor.
struct Channel {
  Channel() {
    const auto ends = host::server::open_report_channel();
    if (!ends)
      throw std::runtime_error("no socket pair");
    reader = ReportReader(ends->first);
    call_end = ends->second;
  }
  ~Channel() {
    if (call_end >= 0)
      ::close(call_end);
  }
  // What the reader has been told, read now.
  std::vector<Report> read() {
    std::vector<Report> reports;
    reader.read([&](const Report& r) { reports.push_back(r); });
    return reports;
  }
  // Waits, a bounded while, for the call to say something.
  bool call_spoke() {
    pollfd p{reader.fd(), POLLIN, 0};
    return ::poll(&p, 1, 10'000) == 1;
  }
  void call_says(std::string_view bytes) {
    ASSERT_EQ(::write(call_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  ReportReader reader;
  int call_end = -1;
};

TEST(Admission, TheServersAnswerIsWhatTheCallTakesIt) {
  struct Case {
    const char* name;
    // What the server sends back; nullopt: its end closes unanswered.
    std::optional<std::string> answer;
    // The refusal the call returns; nullopt: admitted, as `id`.
    std::optional<std::string> refusal;
    int id = 0;
  };
  const std::vector<Case> cases = {
      {"admitted", "+7\n", std::nullopt, 7},
      {"admitted, more after the line", "+12\nwhatever", std::nullopt, 12},
      {"refused", "-Blackmarrowdelve is full.\n", "Blackmarrowdelve is full."},
      {"refused, no message", "-\n", ""},
      {"a number that is not one", "+7x\n", not_answering},
      {"no number", "+\n", not_answering},
      {"neither + nor -", "7\n", not_answering},
      {"an empty line", "\n", not_answering},
      {"a line never ended", "+7", not_answering},
      {"no answer", std::nullopt, not_answering},
  };
  for (const Case& c : cases) {
    Channel channel;
    Call call(-1, 0, "127.0.0.1:1", channel.call_end, false);
    auto asked = std::async(std::launch::async, [&call] { return call.admit(); });
    ASSERT_TRUE(channel.call_spoke()) << c.name;
    const auto reports = channel.read();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_TRUE(std::holds_alternative<AdmitRequest>(reports[0])) << c.name;
    if (c.answer) {
      ASSERT_EQ(::write(channel.reader.fd(), c.answer->data(), c.answer->size()),
                static_cast<ssize_t>(c.answer->size()));
    }
    // Its end closed, the call waits no longer for an answer never ended.
    channel.reader.close();
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
    EXPECT_EQ(asked.get(), c.refusal) << c.name;
    EXPECT_EQ(call.id(), c.refusal ? 0 : c.id) << c.name;
    // Admitted once, a call asks no more.
    if (!c.refusal) {
      EXPECT_EQ(call.admit(), std::nullopt) << c.name;
    }
  }
}

TEST(Admission, TheReadersAnswerReachesTheCall) {
  for (const std::optional<int> caller : {std::optional<int>(3), std::optional<int>()}) {
    Channel channel;
    Call call(-1, 0, "127.0.0.1:1", channel.call_end, false);
    auto asked = std::async(std::launch::async, [&call] { return call.admit(); });
    ASSERT_TRUE(channel.call_spoke());
    ASSERT_EQ(channel.read().size(), 1u);
    EXPECT_TRUE(channel.reader.answer(caller, "Too many calls from your address at once (4)."));
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto refusal = asked.get();
    if (caller) {
      EXPECT_EQ(refusal, std::nullopt);
      EXPECT_EQ(call.id(), 3);
    } else {
      EXPECT_EQ(refusal, "Too many calls from your address at once (4).");
    }
  }
  // A call that is gone never hears it, and the reader says so.
  Channel gone;
  ::close(gone.call_end);
  gone.call_end = -1;
  EXPECT_FALSE(gone.reader.answer(1, ""));
}

TEST(Admission, ACallsReportsAreReadAsTheSessionSaidThem) {
  Channel channel;
  Call call(-1, 1, "127.0.0.1:1", channel.call_end);
  call.started("xterm-256color", "utf8", 132, 43);
  call.ending("stalled");
  const auto reports = channel.read();
  ASSERT_EQ(reports.size(), 2u);
  const auto* start = std::get_if<SessionStart>(&reports[0]);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->terminal, "xterm-256color");
  EXPECT_EQ(start->encoding, "utf8");
  EXPECT_EQ(start->size, (std::array<std::int64_t, 2>{132, 43}));
  const auto* end = std::get_if<EndReason>(&reports[1]);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->reason, "stalled");
}

// What does not fit is left out: the log never writes what a session could
// not have said.
TEST(Admission, AStartsFieldsAreTakenOnlyInTheFormASessionGivesThem) {
  struct Case {
    const char* line;
    SessionStart start;
  };
  const std::string long_name(70, 'a');
  const std::vector<Case> cases = {
      {R"({"terminal":"ansi","encoding":"cp437","size":[80,25]})",
       {"ansi", "cp437", {{80, 25}}, {}, {}, {}}},
      // An SSH caller's client says more of itself.
      {R"({"terminal":"ansi","client":"SSH-2.0-Term_1","user":"bbs","key":"SHA256:x"})",
       {"ansi", {}, {}, "SSH-2.0-Term_1", "bbs", "SHA256:x"}},
      {R"({"client":1,"user":["bbs"],"key":{}})", {}},
      {R"({})", {}},
      {R"({"encoding":"latin1"})", {}},
      {R"({"encoding":7})", {}},
      {R"({"terminal":5})", {}},
      {R"({"size":[80]})", {}},
      {R"({"size":["80","25"]})", {}},
      {R"({"size":[80,25,1]})", {}},
      {R"({"size":[80.5,25]})", {}},
  };
  for (const Case& c : cases) {
    Channel channel;
    channel.call_says(std::string(c.line) + "\n");
    const auto reports = channel.read();
    ASSERT_EQ(reports.size(), 1u) << c.line;
    const auto* start = std::get_if<SessionStart>(&reports[0]);
    ASSERT_TRUE(start) << c.line;
    EXPECT_EQ(start->terminal, c.start.terminal) << c.line;
    EXPECT_EQ(start->encoding, c.start.encoding) << c.line;
    EXPECT_EQ(start->size, c.start.size) << c.line;
    EXPECT_EQ(start->client, c.start.client) << c.line;
    EXPECT_EQ(start->user, c.start.user) << c.line;
    EXPECT_EQ(start->key, c.start.key) << c.line;
  }
  // The caller's own name for their terminal is cut to 64 bytes.
  Channel channel;
  channel.call_says(R"({"terminal":")" + long_name + "\"}\n");
  const auto reports = channel.read();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(std::get<SessionStart>(reports[0]).terminal, long_name.substr(0, 64));
  // A client's version string and the user's name, to 256.
  const std::string longer(300, 'b');
  channel.call_says(R"({"client":")" + longer + R"(","user":")" + longer + "\"}\n");
  const auto more = channel.read();
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(std::get<SessionStart>(more[0]).client, longer.substr(0, 256));
  EXPECT_EQ(std::get<SessionStart>(more[0]).user, longer.substr(0, 256));
}

// Lines come in pieces, or not at all as lines: only whole objects are
// reports, and a line too long to be one is dropped without losing the next.
TEST(Admission, OnlyWholeLinesOfObjectsAreReports) {
  Channel channel;
  channel.call_says(R"({"rea)");
  EXPECT_TRUE(channel.read().empty());
  channel.call_says("son\":\"idle\"}\n[1,2]\nnot json\n{\"admit\":true}\n");
  auto reports = channel.read();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(std::get<EndReason>(reports[0]).reason, "idle");
  EXPECT_TRUE(std::holds_alternative<AdmitRequest>(reports[1]));

  channel.call_says(std::string(5000, ' '));
  EXPECT_TRUE(channel.read().empty());
  channel.call_says("{\"reason\":\"hangup\"}\n");
  reports = channel.read();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(std::get<EndReason>(reports[0]).reason, "hangup");

  // The call's end closed: the reader closes its own.
  ::close(channel.call_end);
  channel.call_end = -1;
  EXPECT_TRUE(channel.read().empty());
  EXPECT_EQ(channel.reader.fd(), -1);
}

}  // namespace
