#pragma once
// Reader of the simulator deck.
//
// The deck is a keyword file (InputDeckReader). Its content lands in a
// sequence of input regions, one per schedule segment: every keyword fills the
// current region, and TSTEP closes the segment, opens the next region and makes
// it current. SEQ and WITHGEOMECHANICS write the run-wide SimulationData.
//
// processKeyword hands each keyword to eight keyword groups, tried in this
// order; each group compares the keyword with its own keywords by exact
// equality and runs the matching handler:
//   1 gridKeyword           grid, initial state, connections, thermal conductivities
//   2 cellGeometryKeyword   DX DY DZ PERMX PERMY PERMZ MULTPERM
//   3 fluidKeyword          fluid, rock-fluid, property and K-value tables
//   4 wellKeyword           wells
//   5 runControlKeyword     MODEL ... TERMINATION, TSTEP among them
//   6 thermalKeyword        thermal properties
//   7 geomechanicsKeyword   geomechanics
//   8 reactionKeyword       chemical reactions
// Each group lives in its own source file (KeywordsGrid.cpp, KeywordsCellGeometry.cpp,
// KeywordsFluid.cpp, KeywordsWells.cpp, KeywordsRunControl.cpp, KeywordsThermal.cpp,
// KeywordsGeomechanics.cpp, KeywordsReactions.cpp).
//
// Handlers read their data from stream() and write the current region. Input
// errors are written at message level 0 and end the process with status 1
// (opening failures with -1).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Fatal.hpp"
#include "common/InputDeckReader.hpp"

namespace tanglo {
class ADScalar;
}

namespace kova {

class InputRegionData;
class SimulationData;

class Keywords : public InputDeckReader {
 public:
  // The region list of SimulationData (SimulationData::inputRegions); the list owns its regions.
  using RegionList = std::vector<std::unique_ptr<InputRegionData>>;

  // Creates region 0 (every block at its defaults), appends it to the list and
  // opens the deck ("Could not open file ... for input!", status -1). The
  // run-wide switches of the deck (SEQ, WITHGEOMECHANICS, COMPONENTTABLE, the
  // result switches of OUTPUT) go
  // to a simulation data object of the reader's own and end with it.
  Keywords(const char* deckPath, RegionList& regions);
  // The same over deck text held in memory; name is the deck's name in
  // messages and its folder is the base folder of INCLUDE (tests, generated decks).
  struct DeckText {
    std::string_view text;
    std::string name;
  };
  Keywords(const DeckText& deck, RegionList& regions);
  // Reads into data: its region list and its run-wide switches.
  Keywords(const char* deckPath, SimulationData& data);
  Keywords(const DeckText& deck, SimulationData& data);
  ~Keywords() override;

  // Reads the whole deck, then removes the last region (the one opened by the
  // last TSTEP). A deck without any TSTEP ends with a message and status 1.
  void parse() override;
  // Tries the eight keyword groups in order; false when none knows the keyword.
  bool processKeyword(const std::string& keyword) override;
  // True for a name one of the groups takes: while the data of an unknown
  // keyword is skipped, a line starting with such a name is a keyword line.
  bool knowsKeyword(const std::string& word) const override;
  // All names the groups take, sorted.
  static std::vector<std::string_view> keywordNames();

  InputRegionData& currentRegion() { return *m_current; }
  // Number of regions in the list (1 while the first segment is read).
  std::size_t regionCount() const { return m_regions->size(); }
  // Region 0 (ACTNUMBOX takes the grid size from it).
  InputRegionData& firstRegion() { return *m_regions->front(); }

  // ---- Shared checks of the handlers -------------------------------------
  // First value below -1e-9 (integers: below 0): "Input data for the current
  // keyword must be greater than zero. Exit...", status 1. When the values are
  // the items of the last record read from record, the error names the line
  // of the offending one.
  static void checkNonNegative(const std::vector<double>& values, KeywordStream* record = nullptr);
  static void checkNonNegative(const std::vector<std::int32_t>& values, KeywordStream* record = nullptr);
  // One value: n copies of it. Fewer than n: "Number of elements for the
  // current keyword must be either 1 or n. Exit...", status 1. More than n: a
  // warning, every value kept.
  static void expandValues(std::vector<double>& values, std::size_t n);
  static void expandValues(std::vector<std::int32_t>& values, std::size_t n);
  static void expandValues(std::vector<std::string>& values, std::size_t n);
  // True when values holds at least k entries; otherwise writes "<name> keyword:
  // At least k parameters have to be specified ..." and returns false.
  static bool checkMinimumCount(const std::vector<double>& values, std::string_view name, std::size_t k);
  static bool checkMinimumCount(const std::vector<std::int32_t>& values, std::string_view name, std::size_t k);
  static bool checkMinimumCount(const std::vector<std::string>& values, std::string_view name, std::size_t k);
  // checkMinimumCount, and status 1 when it fails.
  template <class T>
  static void requireMinimumCount(const std::vector<T>& values, std::string_view name, std::size_t k);
  // Standard per-cell recipe: one record of numbers, non-negative, holding
  // exactly 1 value (every entry) or n values, replaces target. The record may
  // not expand past n items (refused before expansion), any other count is
  // refused with the keyword and the count, and a target that already held
  // values of this region is told at level 0. Per-cell data need the cell
  // count: before DIMENS the keyword is refused (requireCellCount).
  void readCheckedArray(std::vector<double>& target, std::size_t n);
  void readCheckedArray(std::vector<std::int32_t>& target, std::size_t n);
  // The record part of the recipe: one record of at most n items read into a
  // fresh array, non-negative, then 1 value expanded to n or n values kept.
  std::vector<double> readCellValues(std::size_t n);
  // target := values, told at level 0 when target held values already.
  template <class T>
  void replaceArray(std::vector<T>& target, std::vector<T>&& values);
  // Ends the run when no DIMENS has given the cell count yet.
  void requireCellCount();
  // "<keyword> keyword in file <file>: <given> values given for <n> entries.
  // Number of elements for the current keyword must be either 1 or <n>.
  // Exit...", status 1, unless given is 1 or n.
  void requireOneOrAll(std::size_t given, std::size_t n);
  // Reads one record over the leading entries of target and returns the number
  // of values given; a shorter record over a longer earlier one keeps the old
  // tail, which is told at level 0 ("<keyword> keyword: n values given over m
  // earlier ones; ...").
  std::size_t readOverEarlier(std::vector<double>& target, std::string_view keyword);
  // A record value stored into an integer field, truncated toward zero; values
  // outside the 32-bit range end the process: "<keyword> keyword: <what> x is
  // out of range. Exit...", status 1.
  static std::int32_t truncatedInt(double x, std::string_view keyword, std::string_view what);
  // A count of the data blocks (nc, np, nb, nAq ...) as a size; negative counts give 0.
  static std::size_t countOf(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

  // ==== Group 1: grid, initial-state, connection, thermal-conductivity keywords (KeywordsGrid.cpp)
  bool gridKeyword(const std::string& keyword);
  void DIMENSKeyword();
  void DEPTHKeyword();
  void SEQKeyword();
  void ROCKKeyword();
  void EQUILKeyword();
  void POROKeyword();
  void VOLUMEKeyword();
  void ACTNUMKeyword();
  void ACTNUMBOXKeyword();
  void PRESSUREKeyword();
  void PBUBKeyword();
  void RSKeyword();
  void SWATKeyword();
  void SGASKeyword();
  void ZIKeyword();
  void ZMFKeyword();
  void TEMPKeyword();  // TEMP and RTEMP
  void MINPVKeyword();
  void PARTITIONKeyword();
  void WITHGEOMECHANICSKeyword();
  void FIPNUMKeyword();
  void GRIDNUMKeyword();
  void THCKeyword(std::vector<double>& target);  // THCROCK, THCOIL, THCGAS, THCWATER
  // Connections (KeywordsConnections.cpp).
  void CONNSBASEKeyword();
  void TRANKeyword(int direction);  // TRANX 0, TRANY 1, TRANZ 2
  void MULTKeyword(int direction);  // MULTX 0, MULTY 1, MULTZ 2
  void MULTXYZKeyword();
  void TPFACONNSKeyword();
  void TPFACONNSNKeyword();
  void MPFACONNSKeyword();
  void NTPFACCONNSKeyword();
  void NTPFABCONNSKeyword();
  void NTPFAACONNSKeyword();
  void NMPFABCONNSKeyword();
  void NMPFAACONNSKeyword();

  // ==== Group 2: cell sizes and permeabilities (KeywordsCellGeometry.cpp)
  bool cellGeometryKeyword(const std::string& keyword);
  void PERMCopyKeyword(std::vector<double>& target);  // PERMY, PERMZ (-999 copies PERMX)
  void MULTPERMKeyword();

  // ==== Group 3: fluid, rock-fluid, property and K-value keywords (KeywordsFluid.cpp)
  bool fluidKeyword(const std::string& keyword);
  void COMPSKeyword();
  void PROPERTIESDVEKeyword();
  void COMPIDKeyword();
  void COREYKeyword();
  void JFUNCKeyword();
  void WOSYSKeyword();
  void DENSITYKeyword();
  void ENTPVTKeyword();
  void STONEIIKeyword();
  void SGOFKeyword();
  void SWOFKeyword();
  void PVDOKeyword();
  void PVTOKeyword();
  void PVTGKeyword();
  void PVDGKeyword();
  void PVTWKeyword();
  void SCONDKeyword();
  void CSATKeyword();
  void ACSP_SIMPLEXESKeyword();
  void GASLIQKVKeyword();
  void LIQLIQKVKeyword();
  void KVTABLIMKeyword();
  void GENKVALUEKeyword();
  void EOSKeyword();
  void PCRITKeyword();
  void TCRITKeyword();
  void ACFKeyword();
  void MWKeyword();
  void ZCRITKeyword();
  void VCRITKeyword();
  void BICKeyword();
  void VOKeyword();
  void ALPHALBCKeyword();
  void DIFFUSEKeyword();
  void SSHIFTKeyword();
  void HFORMKeyword();
  void GFORMKeyword();
  void TMKeyword();
  void OILVISCKeyword();
  void GASVISCKeyword();
  void WATERVISCKeyword();
  void GASVISCCMGKeyword();
  void MOLDENCMGKeyword();
  void BYPASSKeyword();
  // Per-component EOS array (PCRIT, TCRIT, ACF, MW, VCRIT, SSHIFT, VO, HFORM,
  // GFORM, TM): read over the array, expanded to nc, EosData nc := nc.
  void componentArrayKeyword(const std::string& keyword, std::vector<double>& target);
  // Viscosity table of one phase (OILVISC, GASVISC, WATERVISC).
  void viscosityTableKeyword(const char* keyword, std::vector<double>& axis, std::vector<std::vector<double>>& rows);
  // K-value helpers (KeywordsKValues.cpp): the pressure and temperature axes
  // from nP nT pMin pMax tMin tMax (KVTABLIM, GENKVALUE), and the combined
  // table from the gas-liquid and liquid-liquid tables.
  void setKValueAxes_(const std::vector<double>& limits, const std::string& keyword);
  void readKValueTable_(const std::string& keyword, std::vector<std::vector<std::vector<double>>>& table,
                        double lowest, double highest);
  void combineKValueTables_(const std::string& keyword);

  // ==== Group 4: wells (KeywordsWells.cpp)
  bool wellKeyword(const std::string& keyword);
  void COMPDATKeyword();
  void WELSPECSKeyword();
  void PSEUDOWELLSKeyword();
  void PWELLSKeyword();
  void WCONPRODKeyword();
  void WCONINJEKeyword();
  void WELLSTREKeyword();
  void WELL_RATES_ATKeyword();
  void WELSEGSKeyword();
  void WINJTEMPKeyword();
  void HEATERKeyword();
  void WECONKeyword();
  void WECONINJKeyword();

  // ==== Group 5: run control (KeywordsRunControl.cpp; TSTEP in Keywords.cpp)
  bool runControlKeyword(const std::string& keyword);
  void MODELKeyword();
  void TUNINGKeyword();
  void LINEARKeyword();
  void NONLINEARKeyword();
  void SEQCONVKeyword();
  void IMPLICITKeyword();
  void TSTEPKeyword();
  void OUTPUTKeyword();
  void VERBOSEKeyword();
  void ACTIVEWINDOWKeyword();
  void RESTARTKeyword();
  void STREAMLINESKeyword();
  void FACILITYKeyword();
  void TERMINATIONKeyword();

  // ==== Group 6: thermal properties (KeywordsThermal.cpp)
  // ENTHA ENTHB ENTHC ENTHD ENTHE ENTHF TEMR HVR EV CPG1..CPG4 CPL1..CPL4 HVAPR TB.
  bool thermalKeyword(const std::string& keyword);
  // Every thermal keyword but TEMR: one record replacing the array, expanded
  // to nc; EosData nc := nc.
  void thermalArrayKeyword(const std::string& keyword, std::vector<double>& target);
  void TEMRKeyword();

  // ==== Group 7: geomechanics (KeywordsGeomechanics.cpp)
  // 75 names (GMNONLINEAR ... GMREFSTRESS, aliases included); most fill one
  // data array by a table of names, the handlers below do the rest.
  bool geomechanicsKeyword(const std::string& keyword);
  void GMNONLINEARKeyword();
  void GMTUNINGKeyword();
  void GMDIMENSKeyword();
  void GMDIMSKeyword();
  void GMCOLLAPSEVRTXKeyword();  // GMCOLLAPSEVRTX, GMNODE_COLLAPSE
  void GMCIJKeyword();           // GMCIJ, GMREGION_CIJ

  // ==== Group 8: chemical reactions (KeywordsReactions.cpp)
  bool reactionKeyword(const std::string& keyword);
  void RXNMODELKeyword();
  void NELEMENTSKeyword();
  void ELEMSKeyword();
  void COMPELEMMATRIXKeyword();
  void IONMOLARWEIGHTKeyword();
  void IONCHARGEKeyword();
  void IONELECTROLYTESIZEKeyword();
  void IONINITMOLALITYKeyword();
  void NKINETICSKeyword();
  void KINRXNDATAKeyword();
  void NEQUILIBRIUMKeyword();
  void EQUILRXNDATAKeyword();
  void REACTION_STOICHIOMETRIC_COEFFKeyword();
  void MINERALSKeyword();
  void MINMOLWEIGHTKeyword();
  void MINMOLVOLUMEKeyword();
  void INITMINCONCKeyword();
  void MINSPECAREAKeyword();
  void KINETICRATECUTOFFKeyword();
  void RXNPARAMSKeyword();
  void COMPONENTTABLEKeyword();
  void MODELRXNINBLOCKKeyword();
  void LOGXCPTABLEKeyword();

 private:
  void startFirstRegion_();
  // Ends the run on TUNING values the time-step control cannot run with.
  void checkTuning_(const std::vector<double>& values);
  // Connection-list helpers (KeywordsConnections.cpp).
  // Number of Cartesian connections (x, y, z blocks) of the current grid.
  std::size_t cartesianConnectionCount_() const;
  // TRAN*/MULT* address the list by position: only an empty list or one laid
  // out by TRANX/TRANY/TRANZ is accepted.
  void requireCartesianList_(std::string_view keyword);
  // actnum := the ACTNUM values with every cell outside the current segment's
  // box (its window fields) made inactive.
  void applyActiveBox_();
  // The per-cell multipliers of one direction (MULTX 0, MULTY 1, MULTZ 2).
  std::vector<tanglo::ADScalar>& multiplierArray_(int direction);
  void readNonlinearList_(int kind, std::string_view handler, std::string_view tag, int fluxType);
  void readTwoPointList_(bool withGeometric);

  RegionList* m_regions = nullptr;
  InputRegionData* m_current = nullptr;
  std::unique_ptr<SimulationData> m_ownData;  // run-wide switches of a region-only read
  SimulationData* m_data = nullptr;           // where the run-wide switches go
  bool m_cellCountGiven = false;  // DIMENS read
  // The current segment's ACTNUM values without the ACTNUMBOX box (empty
  // while the segment has no box).
  std::vector<std::int32_t> m_actnumBeforeBox;
};

template <class T>
void Keywords::requireMinimumCount(const std::vector<T>& values, std::string_view name, std::size_t k) {
  if (!checkMinimumCount(values, name, k)) fatalExit(1);
}

}  // namespace kova
