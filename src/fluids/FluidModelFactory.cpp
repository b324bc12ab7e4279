// The one place that names every fluid model class.
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "fluids/BlackOilFluidModel.hpp"
#include "fluids/CompositionalFluidModel.hpp"
#include "fluids/FlashFluidModel.hpp"
#include "fluids/FluidModel.hpp"
#include "fluids/GammaFlashFluidModel.hpp"
#include "fluids/ReactiveCompositionalFluidModel.hpp"

namespace kova {

namespace {

// The table is matched on code; word is used only in the message for a row whose make is null.
struct FluidEntry {
  std::int32_t code;
  const char* word;
  std::unique_ptr<FluidModel> (*make)(const FluidModelInputs&);  // null: not in this build
};

std::unique_ptr<FluidModel> makeBlackOil(const FluidModelInputs& inputs) {
  return std::make_unique<BlackOilFluidModel>(inputs);
}

// Declared noreturn because both callers go on to call through the pointer they have just found to
// be null.
[[noreturn]] void notInThisBuild(const std::string& what) {
  fatal("Unsupported fluid model " + what + ": not available in this build\n", 1);
}

// One reaction of either sort is enough: nkr 0 with neqr 2 gives true, and both zero gives false.
bool hasReactions(const CellPropertyLayout& layout) { return layout.nkr + layout.neqr > 0; }

// Codes 0, 4, 5: the reactive model when the run has kinetic or equilibrium
// reactions.
std::unique_ptr<FluidModel> makeCompositional(const FluidModelInputs& inputs) {
  if (hasReactions(inputs.layout)) return std::make_unique<ReactiveCompositionalFluidModel>(inputs);
  return std::make_unique<CompositionalFluidModel>(inputs);
}

std::unique_ptr<FluidModel> makeFlash(const FluidModelInputs& inputs) {
  return std::make_unique<FlashFluidModel>(inputs);
}

// Code 3: runs of fewer than three phases take the compositional model with
// the K-value flash; three or more phases the flash fluid model.
std::unique_ptr<FluidModel> makeKValue(const FluidModelInputs& inputs) {
  // A two-phase run passes through makeCompositional, so it still becomes the reactive model when
  // the layout has reactions; with numPhases 3 reactions are not looked at.
  if (inputs.layout.numPhases < 3) return makeCompositional(inputs);
  return makeFlash(inputs);
}

std::unique_ptr<FluidModel> makeGammaFlash(const FluidModelInputs& inputs) {
  return std::make_unique<GammaFlashFluidModel>(inputs);
}

// Rows are found by comparing code, not by position, so their order is free, but a repeated code
// would never reach its second row.
constexpr FluidEntry kFluids[] = {
    {0, "COMPOSITIONAL", &makeCompositional}, {1, "BLACKOIL", &makeBlackOil}, {2, "DEADOIL", &makeBlackOil},
    {3, "KVALUE", &makeKValue},              {4, "CVFLASH", &makeCompositional},
    {5, "RVFLASH", &makeCompositional},       {6, "MFLASH", &makeFlash},
    {7, "GHCFLASH", &makeFlash},              {8, "GAMMAFLASH", &makeGammaFlash},
};

struct CopyEntry {
  std::int32_t kind;
  const char* name;
  std::unique_ptr<FluidModel> (*copy)(const FluidModel&, std::int32_t count);
};

// Uses the copy constructor and drops the count. The static_cast is unchecked and relies on the
// kind in kCopies having selected this function.
std::unique_ptr<FluidModel> copyBlackOil(const FluidModel& source, std::int32_t) {
  return std::make_unique<BlackOilFluidModel>(static_cast<const BlackOilFluidModel&>(source));
}

std::unique_ptr<FluidModel> copyCompositional(const FluidModel& source, std::int32_t count) {
  // The reactive model has no row of its own in kCopies, so the run-time type decides here.
  // Without this test a reactive source would be copied as a plain CompositionalFluidModel.
  if (const auto* reactive = dynamic_cast<const ReactiveCompositionalFluidModel*>(&source))
    return std::make_unique<ReactiveCompositionalFluidModel>(*reactive, count);
  return std::make_unique<CompositionalFluidModel>(static_cast<const CompositionalFluidModel&>(source), count);
}

std::unique_ptr<FluidModel> copyFlash(const FluidModel& source, std::int32_t count) {
  return std::make_unique<FlashFluidModel>(static_cast<const FlashFluidModel&>(source), count);
}

std::unique_ptr<FluidModel> copyGammaFlash(const FluidModel& source, std::int32_t count) {
  return std::make_unique<GammaFlashFluidModel>(static_cast<const GammaFlashFluidModel&>(source), count);
}

// Two kinds lead to copyBlackOil, so a source that reports kBlackOilCopy can be copied as well.
constexpr CopyEntry kCopies[] = {
    {FluidModel::kBlackOil, "black-oil", &copyBlackOil},
    {FluidModel::kCompositional, "compositional", &copyCompositional},
    {FluidModel::kFlash, "flash", &copyFlash},
    {FluidModel::kGammaFlash, "gamma-flash", &copyGammaFlash},
    {FluidModel::kBlackOilCopy, "black-oil", &copyBlackOil},
};

}  // namespace

// The caller owns the result. Code 2, for example, stops at the DEADOIL row and returns a
// BlackOilFluidModel.
std::unique_ptr<FluidModel> createFluid(std::int32_t fluidCode, const FluidModelInputs& inputs) {
  for (const FluidEntry& e : kFluids) {
    if (e.code != fluidCode) continue;
    if (e.make == nullptr) notInThisBuild(std::to_string(fluidCode) + " (" + e.word + ")");
    return e.make(inputs);
  }
  // Reached when no row has the code. std::endl flushes the message before fatalExit ends the run.
  Logger::instance().channel(0) << "Wrong fluid model in createFluid()!" << std::endl;
  fatalExit(-1);
}

// source.modelKind() must agree with the object's real class, since the copy functions cast on the
// strength of it. A new model class needs a row in kCopies as well as in kFluids.
std::unique_ptr<FluidModel> createFluidCopy(const FluidModel& source, std::int32_t count) {
  for (const CopyEntry& e : kCopies) {
    if (e.kind != source.modelKind()) continue;
    if (e.copy == nullptr) notInThisBuild(std::string("copy of a ") + e.name + " model");
    return e.copy(source, count);
  }
  Logger::instance().channel(0) << "Wrong fluid model in createFluidCopy()!" << std::endl;
  fatalExit(-1);
}

}  // namespace kova
