#pragma once
// Process-wide phase indices set by the deck's MODEL keyword: the position of
// the gas, oil and water phase in the model's phase order, -1 for a phase the
// model does not have. Deck keywords that name phases, and the fluid code,
// read them. They stay -1 until MODEL is read.
namespace kova {

inline int gasPhaseIndex = -1;
inline int oilPhaseIndex = -1;
inline int waterPhaseIndex = -1;

// The three phase indices as one value, for classes that receive them at
// construction instead of reading the process-wide ones.
struct PhaseIndexSet {
  int gas = -1;
  int oil = -1;
  int water = -1;
};

// The process-wide phase indices as they stand now.
inline PhaseIndexSet currentPhaseIndices() { return {gasPhaseIndex, oilPhaseIndex, waterPhaseIndex}; }

// Back to "no phase known" (before MODEL; for tests).
inline void resetPhaseIndices() {
  gasPhaseIndex = -1;
  oilPhaseIndex = -1;
  waterPhaseIndex = -1;
}

}  // namespace kova
