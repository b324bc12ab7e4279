#include "common/LineCountingStream.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kova {
namespace {

std::unique_ptr<LineCountingStream> over(const std::string& text) {
  return std::make_unique<LineCountingStream>(std::make_unique<std::istringstream>(text));
}

// Line of every offset of the text (and of its end), counted the plain way:
// "\r\n", "\n" and a lone "\r" each end a line.
std::vector<std::size_t> referenceLines(const std::string& text) {
  std::vector<std::size_t> lines{1};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ends = text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
    lines.push_back(lines.back() + (ends ? 1 : 0));
  }
  return lines;
}

struct LineCase {
  const char* name;
  std::string text;
  std::vector<std::size_t> lines;  // after taking 0, 1, 2, ... characters
};

class LineCountingCaseTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineCountingCaseTest, CountsEveryKindOfLineEnd) {
  const LineCase& c = GetParam();
  auto in = over(c.text);
  std::vector<std::size_t> seen{in->line()};
  while (in->get() != std::char_traits<char>::eof()) seen.push_back(in->line());
  EXPECT_EQ(seen, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineCountingCaseTest,
                         ::testing::Values(LineCase{"Empty", "", {1}},
                                           LineCase{"LineFeeds", "a\n\nb\n", {1, 1, 2, 3, 3, 4}},
                                           LineCase{"CrLf", "a\r\nb\r\n", {1, 1, 2, 2, 2, 3, 3}},
                                           LineCase{"LoneCarriageReturns", "a\rb\r\r", {1, 1, 2, 2, 3, 4}},
                                           LineCase{"LfThenCrThenCrLf", "\n\r\r\n", {1, 2, 3, 4, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineCountingStreamTest, PutbackAndSeekWithinTheBufferGoBack) {
  auto in = over("K\n12 34\r\n56\n");
  std::string word;
  *in >> word >> word;
  EXPECT_EQ(word, "12");
  EXPECT_EQ(in->line(), 2u);
  const std::streampos second = in->tellg();
  *in >> word >> word;
  EXPECT_EQ(word, "56");
  EXPECT_EQ(in->line(), 3u);
  in->putback('6');
  in->putback('5');
  in->putback('\n');
  EXPECT_EQ(in->line(), 3u);  // the "\r" in front has ended line 2
  in->putback('\r');
  EXPECT_EQ(in->line(), 2u);
  in->seekg(second);
  EXPECT_EQ(in->line(), 2u);
  *in >> word;
  EXPECT_EQ(word, "34");
  in->seekg(0);
  EXPECT_EQ(in->line(), 1u);
  in->seekg(0, std::ios_base::end);
  EXPECT_EQ(in->line(), 4u);
  EXPECT_EQ(in->get(), std::char_traits<char>::eof());
}

// A text several buffers long with every kind of line end, a "\r\n" split
// by the first buffer boundary among them: the count agrees with the plain
// count after every character and after seeks anywhere, backwards over
// buffer boundaries included.
TEST(LineCountingStreamTest, AgreesWithAPlainCountAcrossBuffersAndSeeks) {
  std::string text(65535, 'x');
  text += "\r\n";
  std::mt19937 random(7);
  const char pieces[] = {'a', ' ', '\n', '\r'};
  while (text.size() < 300'000) text += pieces[random() % 4];
  const std::vector<std::size_t> expected = referenceLines(text);

  auto in = over(text);
  for (std::size_t i = 0; i <= text.size(); ++i) {
    ASSERT_EQ(in->line(), expected[i]) << "offset " << i;
    in->get();
  }
  EXPECT_EQ(expected[65537], 2u);
  in->clear();
  for (int k = 0; k < 200; ++k) {
    const std::size_t target = k % 50 == 0 ? 65536 : random() % (text.size() + 1);
    in->seekg(static_cast<std::streamoff>(target));
    ASSERT_EQ(static_cast<std::size_t>(in->tellg()), target);
    ASSERT_EQ(in->line(), expected[target]) << "seek to " << target;
    // A few characters on from there.
    for (std::size_t i = target; i < text.size() && i < target + 3; ++i) {
      ASSERT_EQ(in->get(), static_cast<unsigned char>(text[i]));
      ASSERT_EQ(in->line(), expected[i + 1]);
    }
  }
}

}  // namespace
}  // namespace kova
