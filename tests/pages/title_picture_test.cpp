/*
 * Checks that the title picture built into the program equals what its text source parses to, and
 * that the parser refuses damaged sources with a useful message. Both tests read the same source
 * file, and each damaged case is that text with one substring replaced, so the replacement is its
 * only difference from the source the first test parses.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "picture_source.hpp"
#include "title_picture.hpp"

namespace {

std::string read_source() {
  // Binary mode keeps the line ends as stored. A file that cannot be opened gives an empty string,
  // which both tests turn into a failure.
  std::ifstream in(TITLE_PICTURE_SOURCE, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TitlePicture, RebuiltFromItsSourceEqualsTheProgramsCopy) {
  const std::string source = read_source();
  ASSERT_FALSE(source.empty()) << "cannot read " << TITLE_PICTURE_SOURCE;
  const picture::ScreenImage rebuilt = picture::parse_source(source);
  EXPECT_TRUE(rebuilt == assets::title_picture)
      << "assets/title_picture.cpp is stale: rebuild it with the title_picture_source target";
}

// The same picture with one line changed; the tool must refuse it and say where.
struct BrokenSource {
  std::string_view name;
  std::string_view what;
  // Only the first occurrence in the source is replaced, so this text must be specific enough to
  // land on the intended spot.
  std::string_view find;
  std::string_view replace_with;
  std::string_view message;
};

void PrintTo(const BrokenSource& c, std::ostream* os) {
  *os << c.name;
}

class TitlePictureSource : public ::testing::TestWithParam<BrokenSource> {};

TEST_P(TitlePictureSource, RefusesAMalformedSource) {
  const BrokenSource c = GetParam();
  std::string source = read_source();
  const std::size_t at = source.find(c.find);
  // Without this a case whose text has gone from the picture would have nothing to damage.
  ASSERT_NE(at, std::string::npos);
  source.replace(at, c.find.size(), c.replace_with);
  try {
    picture::parse_source(source);
    FAIL() << c.what << " was taken";
  } catch (const std::runtime_error& e) {
    // The message has to name the fault as well as the line, so a refusal for some other reason
    // does not pass.
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line "), std::string::npos) << e.what();
  }
}

// The line breaks around the layer names tie those cases to whole lines. "\nforeground\n|7"
// reaches the first cell of that layer's first row.
INSTANTIATE_TEST_SUITE_P(
    Cases, TitlePictureSource,
    ::testing::Values(BrokenSource{"ShortRow", "a row one cell short", "┌Q┐  ", "┌Q┐ ", "80 cells"},
                      BrokenSource{"GlyphOutsideTheCodePage", "a glyph with no code page 437 form",
                                   "┌Q┐", "┌€┐", "no code page 437"},
                      BrokenSource{"ColourNotAHexDigit", "a colour that is not a hex digit",
                                   "\nforeground\n|7", "\nforeground\n|G", "hex digits"},
                      BrokenSource{"MissingLayer", "a missing layer", "\nbackground\n",
                                   "\nbackgrounds\n", "layer name"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
