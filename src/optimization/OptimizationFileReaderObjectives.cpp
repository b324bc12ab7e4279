// Objective and constraint keywords: OPTFUNC, OPTCONS, OPTMCDM.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/OptimizationFileReader.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

// Builds the objective functions, the constraints of production optimization and the rule that
// weighs several objectives. OPTFUNC adds one objective per keyword and, if the optimization type
// is still open, fixes it from its first row; OPTCONS needs that type and so has to come later.
// Rows are translated through the word tables into parallel lists in OptimizationSettings, where
// one index describes one objective, term or constraint. OPTMCDM only picks the decision rule and
// stores its parameters.
struct HistoryTerm {
  const char* word;
  const char* quantity;
  bool injection;
  bool fieldOnly;
};

// The injection flag separates words that share a quantity: HMWP and HMWI are both WATER. Where
// fieldOnly is set, a location given in the row is replaced with FIELD.
constexpr HistoryTerm kHistoryTerms[] = {
    {"HMOP", "OIL", false, false},      {"HMWP", "WATER", false, false},   {"HMGP", "GAS", false, false},
    {"HMWI", "WATER", true, false},     {"HMGI", "GAS", true, false},      {"HMPP", "PRESSURE", false, false},
    {"HMPI", "PRESSURE", true, false},  {"HMSG", "SATGAS", false, true},   {"HMSO", "SATOIL", false, true},
    {"HMSW", "SATWATER", false, true},
};

// Quantities that OPTCONS can bound. SLCK is left out because it sets the slack weight and is
// handled when this lookup fails.
const char* const kConstraintQuantities[] = {
    "WOPR", "WWPR", "WGPR", "WLPR", "WWIR", "WGIR", "WWCT", "WGOR", "WBHP", "GOPR", "GWPR", "GGPR", "GLPR", "GWIR",
    "GGIR", "GWCT", "GGOR", "FOPR", "FWPR", "FGPR", "FLPR", "FWIR", "FGIR", "FWCT", "FGOR", "FOPT", "FWPT", "FGPT",
    "FWIT", "FGIT", "RBHP", "ROPR", "RWPR", "RWIR", "RGPR", "RGIR", "RTKH", "GLBR", "FLBR",
};

bool isConstraintQuantity(const std::string& word) {
  for (const char* q : kConstraintQuantities) {
    if (word == q) return true;
  }
  return false;
}

}  // namespace

// All rows of one table become terms of a single objective. Its step range is shared too, so step
// words in one row affect the other terms.
void OptimizationFileReader::OPTFUNCKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const std::vector<Row> rows = readTable_();
  if (rows.empty()) fatal("Error: parameters for OPTFUNC keyword are not defined!\n", 1);
  if (s.optimizationType == 0) {
    // Only the first row decides, and only while the type is open: "HMOP" starts history matching,
    // "FOPT" production optimization.
    if (rows[0][1].compare(0, 2, "HM") == 0) {
      enterHistoryMatching_("OPTFUNC");
    } else {
      s.optimizationType = 1;
      message_() << "\nPerforming Production Optimization . . . \n"
                 << "--------------------------------------------------\n";
    }
  }
  s.termQuantities.emplace_back();
  s.termInjection.emplace_back();
  s.termLocations.emplace_back();
  s.termWeights.emplace_back();
  s.objectiveFirstSteps.push_back(0);
  s.objectiveLastSteps.push_back(kLastControlStep);
  // These references point into the outer lists, so nothing may be appended to those lists while
  // the references are in use; only the inner lists grow below.
  std::vector<std::string>& quantities = s.termQuantities.back();
  std::vector<bool>& injection = s.termInjection.back();
  std::vector<std::string>& locations = s.termLocations.back();
  std::vector<double>& weights = s.termWeights.back();
  std::int32_t& firstStep = s.objectiveFirstSteps.back();
  std::int32_t& lastStep = s.objectiveLastSteps.back();

  // Step words: "*" leaves the step as it is; the last step only shrinks.
  auto readSteps = [&](const Row& row, std::size_t firstPosition) {
    if (row.has(firstPosition)) rowNumber_(row, firstPosition, firstStep, true);
    if (row.has(firstPosition + 1)) {
      // Read into a copy so it can be compared first: last steps 50 and then 80 leave 50. The
      // first step is instead overwritten by each row that gives one.
      std::int32_t last = lastStep;
      rowNumber_(row, firstPosition + 1, last, true);
      if (last < lastStep) lastStep = last;
    }
  };

  if (s.optimizationType == 2) {
    s.objectiveNames.push_back("FLSM");
    s.objectiveLocations.push_back("FIELD");
    for (const Row& row : rows) {
      stream().markLine(row.line);
      double weight = 1.0;
      if (row.has(3)) rowNumber_(row, 3, weight, false);
      std::string location = row.has(2) && row[2] != "*" ? row[2] : "FIELD";
      const HistoryTerm* term = nullptr;
      for (const HistoryTerm& t : kHistoryTerms) {
        if (row[1] == t.word) term = &t;
      }
      // An unknown word is skipped before the term lists are touched, which keeps them equally
      // long.
      if (term == nullptr) {
        message_() << "Wrong parameter " << row[1]
            << " in OPTFUNC found and ignored. Performing History Matching . . . \n";
        continue;
      }
      if (term->fieldOnly) location = "FIELD";
      quantities.push_back(term->quantity);
      injection.push_back(term->injection);
      locations.push_back(location);
      weights.push_back(weight);
      readSteps(row, 4);
    }
  } else {
    s.objectiveNames.push_back("FNPV");
    s.objectiveLocations.push_back("FIELD");
    s.termDiscounts.emplace_back();
    std::vector<double>& discounts = s.termDiscounts.back();
    for (const Row& row : rows) {
      stream().markLine(row.line);
      const std::string& word = row[1];
      // The length test comes first so that the fourth character exists. "FOPT" passes and is a
      // term, while a word without F in front and T in fourth place is a formula kept in the
      // objective name.
      if (word.size() < 4 || word[0] != 'F' || word[3] != 'T') {
        // A custom formula (items hold no blanks).
        s.objectiveNames.back() += " CUSTOM " + word;
        continue;
      }
      double price = 1.0;
      double discount = 0.0;
      if (row.has(3)) rowNumber_(row, 3, price, false);
      if (row.has(4)) rowNumber_(row, 4, discount, false);
      const std::string location = row.has(2) && row[2] != "*" ? row[2] : "FIELD";
      // The two middle letters select phase and direction: "FWIT" gives "WI", which is WATER with
      // injection set.
      const std::string code = word.substr(1, 2);
      const char* quantity = nullptr;
      bool isInjection = false;
      if (code == "OP") {
        quantity = "OIL";
      } else if (code == "WP") {
        quantity = "WATER";
      } else if (code == "WI") {
        quantity = "WATER";
        isInjection = true;
      } else if (code == "GP") {
        quantity = "GAS";
      } else if (code == "GI") {
        quantity = "GAS";
        isInjection = true;
      } else {
        message_() << "Wrong parameter " << word << " in OPTFUNC found and ignored. Performing Production Optimization . . . \n";
        continue;
      }
      quantities.push_back(quantity);
      injection.push_back(isInjection);
      locations.push_back(location);
      weights.push_back(price);
      discounts.push_back(discount);
      readSteps(row, 5);
    }
  }
  double sum = 0.0;
  // Absolute values keep weights of opposite sign from cancelling: 1 and -1 give 2, not 0. A sum
  // of 0 means no term was added or all weights are zero.
  for (double w : weights) sum += std::fabs(w);
  if (sum == 0.0) fatal("Error: components for NPV or LSM objective function are not defined!\n", 1);
}

void OptimizationFileReader::OPTCONSKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const std::vector<Row> rows = readTable_();
  // History matching has no constraints, so the table is dropped and the flag cleared. With a type
  // that is still open the next test ends the run, hence OPTFUNC goes first.
  if (s.optimizationType == 2) {
    s.hasConstraints = false;
    if (!rows.empty()) message_() << "All constraints in OPTCONS ignored. Performing History Matching . . . \n";
    return;
  }
  if (s.optimizationType != 1) fatal("Error: no existing type of optimization is defined.\n", 1);
  if (rows.empty()) {
    message_() << "Warning: no constraints specified\n";
    return;
  }
  // This value marks a side without a limit; the merging below compares with it to see whether a
  // side is still free.
  const double inf = s.infiniteBound;
  for (const Row& row : rows) {
    stream().markLine(row.line);
    const std::string& quantity = row[1];
    if (!isConstraintQuantity(quantity)) {
      if (quantity == "SLCK") {
        s.useSlacks = true;
        if (row.has(2)) rowNumber_(row, 2, s.slackWeight, true, false);
      }
      continue;
    }
    std::string location = row.has(2) ? row[2] : std::string();
    if (location == "*") {
      message_() << "Warning: the wildcard character is replaced with FIELD\n";
      location = "FIELD";
    }
    if (row.size() == 1) continue;
    // Only ">" and "GE" make a lower bound; another sign, or none, makes an upper one.
    const bool lower = row.has(3) && (row[3] == ">" || row[3] == "GE");
    // These two quantities take upper bounds only, so a lower one is dropped.
    if (lower && (quantity == "GLBR" || quantity == "FLBR")) continue;
    double value = lower ? -inf : inf;
    if (row.has(4)) rowNumber_(row, 4, value, false, false);
    std::ostringstream name;
    // Quantity, side, value and location together identify a constraint, for example "WOPR < 500 @
    // P1".
    name << quantity << (lower ? " > " : " < ") << value << " @ " << location;

    // An index equal to the list size means not found. A repeated row finds its earlier
    // constraint, so its steps are added there instead of making a second one.
    std::size_t index = s.constraintNames.size();
    for (std::size_t i = 0; i < s.constraintNames.size(); ++i) {
      if (s.constraintNames[i] == name.str()) {
        index = i;
        break;
      }
    }
    if (index == s.constraintNames.size() && quantity == "RTKH") {
      // A lower and an upper bound at one location make one two-sided constraint.
      const std::string opposite = quantity + (lower ? " < " : " > ");
      const std::string at = " @ " + location;
      for (std::size_t i = 0; i < s.constraintNames.size(); ++i) {
        const std::string& n = s.constraintNames[i];
        if (n.find(opposite) != std::string::npos && n.find(at) != std::string::npos) {
          index = i;
          break;
        }
      }
    }
    if (index < s.constraintNames.size()) {
      std::vector<double>& bounds = s.constraintBounds[index];
      // Only a side still at infinity is filled, so a bound set earlier is never replaced.
      if (lower && bounds[0] == -inf) bounds[0] = value;
      if (!lower && bounds[1] == inf) bounds[1] = value;
    } else {
      s.constraintNames.push_back(name.str());
      s.constraintBounds.push_back(lower ? std::vector<double>{value, inf} : std::vector<double>{-inf, value});
      s.constraintFirstSteps.push_back(0);
      s.constraintSteps.emplace_back();
    }

    if (row.size() == 5) {
      std::int32_t step = 0;
      rowNumber_(row, 5, step, true);
      std::int32_t& first = s.constraintFirstSteps[index];
      // Step 0 sets no start. Otherwise the earliest one wins: 10 followed by 5 gives 5, and a
      // later 0 leaves 5.
      if (step != 0) first = first == 0 ? step : std::min(first, step);
    } else if (row.size() > 5) {
      // A step range needs both ends.
      std::int32_t from = 0;
      std::int32_t to = 0;
      rowNumber_(row, 5, from, true, false);
      rowNumber_(row, 6, to, true, false);
      std::size_t listed = 0;
      // Steps are counted over all constraints, so the check sees the total already stored and not
      // just this list.
      for (const std::vector<std::int32_t>& steps : s.constraintSteps) listed += steps.size();
      checkRangeLength_(row, from, to, listed, "constraint steps");
      std::vector<std::int32_t>& steps = s.constraintSteps[index];
      for (std::int64_t step = from; step <= to; ++step) {
        // Skips a step equal to the last stored one, so ranges 1 to 5 and 5 to 8 join into 1 to 8
        // with a single 5. The 64-bit counter cannot overflow at the end of the 32-bit range.
        if (steps.empty() || steps.back() != step) steps.push_back(static_cast<std::int32_t>(step));
      }
    }
  }
  // Rows such as SLCK add no constraint, so the flag follows the stored list and not the table.
  if (!s.constraintNames.empty()) s.hasConstraints = true;
}

// Reads one row: the name of the rule, then its parameters, which may not be negative.
void OptimizationFileReader::OPTMCDMKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const Row row = readRow_();
  if (row.size() == 0) fatal("Error: parameters for OPTMCDM keyword are not defined!\n", 1);
  const std::string& word = row[1];
  if (word == "WEIGHTSUM") {
    s.decisionMaker = kWeightSum;
  } else if (word == "SOFTMINMAX") {
    s.decisionMaker = kSoftMinMax;
  } else if (word == "SQPROD") {
    s.decisionMaker = kSqProd;
  } else if (word == "P-METRIC") {
    s.decisionMaker = kPMetric;
  } else if (word == "INF-METRIC") {
    s.decisionMaker = kInfMetric;
  } else {
    fatal("Undefined Decision Maker: " + word + "\n", 1);
  }
  if (row.size() >= 2) {
    // Word i goes to entry i - 2, so a row of three words fills entries 0 and 1. Resizing keeps
    // old entries, so "*" retains a parameter from an earlier keyword, or 0 for a new one. A row
    // with only the rule name leaves the parameters as they are.
    s.decisionMakerParameters.resize(row.size() - 1, 0.0);
    for (std::size_t i = 2; i <= row.size(); ++i) rowNumber_(row, i, s.decisionMakerParameters[i - 2], true);
  }
}

}  // namespace kova
