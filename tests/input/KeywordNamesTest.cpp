// The list of keyword names the deck reader knows, which decides where the data
// of an unknown keyword ends: it must hold exactly the names the keyword groups
// compare against, and a known keyword written with a trailing slash after an
// unknown keyword is read as a keyword.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "KovaTestPaths.hpp"
#include "input/DeckTestSupport.hpp"

namespace kova {
namespace {

// Names compared in the group functions ("k == "NAME"", "keyword == "NAME"")
// and rows of the geomechanics table ("{"NAME", Way::..."), read from the
// reader's sources.
std::string quotedNameAt(const std::string& line, std::size_t open) {
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return {};
  std::string name = line.substr(open + 1, close - open - 1);
  const bool keywordLike = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return keywordLike ? name : std::string();
}

std::set<std::string> namesInSources() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KOVA_SOURCE_DIR) + "/src/input")) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("Keywords", 0) != 0 || entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      for (const char* lhs : {"k == \"", "keyword == \""}) {
        for (std::size_t at = line.find(lhs); at != std::string::npos; at = line.find(lhs, at + 1)) {
          const bool wholeWord = at == 0 || !(std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_');
          const std::string name = quotedNameAt(line, at + std::string(lhs).size() - 1);
          if (wholeWord && !name.empty()) names.insert(name);
        }
      }
      const std::size_t first = line.find_first_not_of(" \t");
      if (first != std::string::npos && line.compare(first, 2, "{\"") == 0 && line.find("\", Way::") != std::string::npos) {
        const std::string name = quotedNameAt(line, first + 1);
        if (!name.empty()) names.insert(name);
      }
    }
  }
  return names;
}

TEST(KeywordNamesTest, ListHoldsExactlyTheNamesTheGroupsTake) {
  const auto list = Keywords::keywordNames();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
  const std::set<std::string> listed(list.begin(), list.end());
  const std::set<std::string> inSources = namesInSources();
  EXPECT_GT(inSources.size(), 200u);  // the scan found the groups
  std::vector<std::string> missing, extra;
  std::set_difference(inSources.begin(), inSources.end(), listed.begin(), listed.end(), std::back_inserter(missing));
  std::set_difference(listed.begin(), listed.end(), inSources.begin(), inSources.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "taken by a group but not listed: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "listed but taken by no group: " << ::testing::PrintToString(extra);
}

// "STONEII /" after an unknown keyword's record used to be swallowed as its
// data: the deck then ran with Stone I without a word.
TEST(KeywordNamesTest, KnownKeywordWithSlashEndsAnUnknownKeywordsData) {
  std::unique_ptr<InputRegionData> region;
  const std::string out = testing::captureDeckOutput("MYSTERY\n1 2 /\nSTONEII /\n", &region);
  EXPECT_NE(out.find("Keyword not found ******MYSTERY"), std::string::npos) << out;
  EXPECT_FALSE(region->fluid.stoneOne);
  // An unknown word with a slash stays data of the unknown keyword.
  const std::string other = testing::captureDeckOutput("MYSTERY\n1 2 /\nNOTAKEYWORD /\nSTONEII\n", &region);
  EXPECT_FALSE(region->fluid.stoneOne);
  EXPECT_EQ(other.find("Keyword not found ******NOTAKEYWORD"), std::string::npos) << other;
}

}  // namespace
}  // namespace kova
